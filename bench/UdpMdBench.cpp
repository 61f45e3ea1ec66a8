// Depth market data over UDP and multicast through the engine, beside a raw UDP receive of the
// same datagrams in the same run. The engine logs in to the local test front (TCP), its UDP
// receiver (or, inside a network namespace of the bench's own, its multicast receiver) takes
// depth text records, completes each from the depth cache and calls OnRtnDepthMarketData. The
// raw baseline is a plain socket on loopback (or joined to a second group) read by a thread with
// recv. Blocks alternate: the same sender loop sends the same N datagrams to the engine, then to
// the raw socket. Printed per mode: records per second of both, lost datagrams of both (counted:
// a block ends when everything arrived or nothing arrived for 300 ms), and the per-block-pair
// ratio engine/raw as min / median / max (target: at least 0.5).
//
//   udp_md_bench [--blocks N] [--records N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "NetNamespace.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "TestFrontUdp.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kGroup[] = "239.255.9.1";
const char kRawGroup[] = "239.255.9.2";
const int kGroupPort = 23611;
const int kRawGroupPort = 23612;
const int kInstruments = 50;
const int kQuietMs = 300;

bool WaitFor(const std::function<bool()>& condition, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CBenchSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { connected++; }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField*, int, bool) override {
        logins++;
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField*) override {
        records.fetch_add(1, std::memory_order_relaxed);
        last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    std::atomic<int> connected{0};
    std::atomic<int> logins{0};
    std::atomic<long long> records{0};
    std::atomic<long long> last{0};
};

// A raw receiver: a socket read by a thread of its own, counting datagrams.
class CRawReceiver {
public:
    ~CRawReceiver() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    // Bound to address:port (0: any free port); joined to the group when address is one.
    bool Open(const char* address, int port, bool group) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 1048576;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(address);
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            return false;
        if (group) {
            ip_mreq membership = {};
            membership.imr_multiaddr.s_addr = inet_addr(address);
            membership.imr_interface.s_addr = htonl(INADDR_ANY);
            if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)))
                return false;
        }
        socklen_t length = sizeof(local);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] {
            char buffer[2048];
            while (!m_stop.load()) {
                pollfd watch = {m_fd, POLLIN, 0};
                if (poll(&watch, 1, 20) <= 0) continue;
                if (recv(m_fd, buffer, sizeof(buffer), 0) > 0) {
                    records.fetch_add(1, std::memory_order_relaxed);
                    last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                }
            }
        });
        return true;
    }
    int Port() const { return m_port; }
    std::atomic<long long> records{0};
    std::atomic<long long> last{0};

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct TBlock {
    double rate;
    long long lost;
};

// Sends the datagrams with send, waits for the counter to reach their number or go quiet, and
// returns the rate (arrivals per second from the first send to the last arrival) and the loss.
TBlock RunBlock(const std::vector<std::string>& datagrams,
                const std::function<bool(const std::string&)>& send,
                std::atomic<long long>& counter, std::atomic<long long>& last) {
    long long before = counter.load();
    long long expected = static_cast<long long>(datagrams.size());
    Clock::time_point start = Clock::now();
    for (const std::string& datagram : datagrams) send(datagram);
    long long seen = -1;
    while (counter.load() - before < expected) {
        long long now = counter.load();
        if (now == seen) break;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    }
    long long got = counter.load() - before;
    Clock::time_point end = Clock::time_point(Clock::duration(last.load()));
    double seconds = std::chrono::duration<double>(end - start).count();
    return TBlock{seconds > 0 && got > 0 ? got / seconds : 0.0, expected - got};
}

// Alternates engine and raw blocks of the same datagrams and prints the mode's line.
bool RunBlocks(const char* mode, int blocks, const std::vector<std::string>& datagrams,
               const std::function<bool(const std::string&)>& toEngine, CBenchSpi& spi,
               const std::function<bool(const std::string&)>& toRaw, CRawReceiver& raw) {
    std::vector<double> ratios;
    double engineSum = 0, rawSum = 0;
    long long engineLost = 0, rawLost = 0;
    for (int b = 0; b < blocks; b++) {
        TBlock viaEngine = RunBlock(datagrams, toEngine, spi.records, spi.last);
        TBlock viaRaw = RunBlock(datagrams, toRaw, raw.records, raw.last);
        if (viaRaw.rate > 0) ratios.push_back(viaEngine.rate / viaRaw.rate);
        engineSum += viaEngine.rate;
        rawSum += viaRaw.rate;
        engineLost += viaEngine.lost;
        rawLost += viaRaw.lost;
    }
    if (ratios.empty()) return false;
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-10s %14.0f %14.0f %10lld %10lld   %.3f / %.3f / %.3f\n", mode,
                engineSum / blocks, rawSum / blocks, engineLost, rawLost, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    return true;
}

struct TEngine {
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    CBenchSpi spi;
    CQometMoxlUserApi* api = nullptr;
    std::string flowDir;

    ~TEngine() {
        if (api != nullptr) api->Release();
        front.Stop();
        std::error_code ignored;
        if (!flowDir.empty()) std::filesystem::remove_all(flowDir, ignored);
    }
    bool Start(bool multicast) {
        std::string error;
        if (!keys.LoadDefault(&error)) {
            std::printf("cannot load the keys: %s\n", error.c_str());
            return false;
        }
        testfront::TConversationSettings settings;
        settings.keys = &keys;
        conversation.reset(new testfront::CFrontConversation(settings));
        front.SetConversation(conversation.get());
        if (!front.Start()) return false;
        char dir[] = "/tmp/udp_md_bench.XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        flowDir = dir;
        api = CQometMoxlUserApi::CreateMoxlUserApi((flowDir + "/").c_str(), true, multicast);
        api->RegisterSpi(&spi);
        std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
        api->RegisterFront(&location[0]);
        return true;
    }
    bool LogIn() {
        api->Init();
        if (!WaitFor([&] { return spi.connected.load() == 1; }, 10000)) return false;
        CQometMoxlReqUserLoginField req = {};
        std::strcpy(req.BrokerID, "9999");
        std::strcpy(req.UserID, "u1");
        std::strcpy(req.Password, "bench-password");
        api->ReqUserLogin(&req, 1);
        return WaitFor([&] { return spi.logins.load() == 1; }, 10000);
    }
};

std::vector<std::string> Datagrams(int count) {
    std::vector<std::string> datagrams;
    for (int i = 0; i < count; i++) {
        CMOXDepthMarketDataField record =
            testfront::MakeDepthRecord("IF" + std::to_string(2600 + i % kInstruments), i);
        datagrams.push_back(testfront::MakeUdpDepth(i, record));
    }
    return datagrams;
}

// UDP: the front's UDP side sends to the engine's receiver; the raw socket gets the same bytes
// from the same kind of sender.
bool RunUdp(int blocks, int records) {
    TEngine engine;
    testfront::CTestFrontUdp udp;
    if (!engine.Start(false)) return false;
    if (!udp.Start(engine.front.GetPort()) || !engine.LogIn() || !udp.WaitForLogins(1)) {
        std::printf("udp: the engine did not log in over UDP\n");
        return false;
    }
    CRawReceiver raw;
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (!raw.Open("127.0.0.1", 0, false) || sender < 0) return false;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(raw.Port()));
    std::vector<std::string> datagrams = Datagrams(records);
    bool ok = RunBlocks(
        "udp", blocks, datagrams, [&](const std::string& d) { return udp.SendRaw(d); }, engine.spi,
        [&](const std::string& d) {
            return sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
                          sizeof(to)) == static_cast<ssize_t>(d.size());
        },
        raw);
    close(sender);
    return ok;
}

// Multicast: the front announces the group; the engine's receiver joins it. The raw socket is
// joined to a second group and gets the same bytes from the same kind of sender.
bool RunMulticast(int blocks, int records) {
    TEngine engine;
    testfront::CTestFrontMulticast toEngine, toRaw;
    if (!toEngine.Open("127.0.0.1", kGroup, kGroupPort) ||
        !toRaw.Open("127.0.0.1", kRawGroup, kRawGroupPort) || !engine.Start(true) ||
        !engine.LogIn())
        return false;
    // Everything is of interest: subscribe every instrument sent.
    std::vector<std::string> names;
    for (int i = 0; i < kInstruments; i++) names.push_back("IF" + std::to_string(2600 + i));
    std::vector<char*> list;
    for (std::string& name : names) list.push_back(&name[0]);
    engine.api->SubscribeMarketData(list.data(), static_cast<int>(list.size()));
    CMOXMulticastGroupInfoField group = {};
    std::strcpy(group.GroupIP, kGroup);
    group.GroupPort = kGroupPort;
    std::strcpy(group.SourceIP, "127.0.0.1");
    testfront::TFrontPackage notice = testfront::MakePackage(kTidNtfMulticastGroupInfo);
    testfront::AddRecord(notice, group);
    engine.front.Send(0, notice);
    // The first datagram from the sender only makes the channel ready; probe until a record
    // arrives.
    std::vector<std::string> probe = Datagrams(1);
    if (!WaitFor(
            [&] {
                toEngine.Send(probe[0]);
                return engine.spi.records.load() > 0;
            },
            10000)) {
        std::printf("multicast: the engine did not join the group\n");
        return false;
    }
    CRawReceiver raw;
    if (!raw.Open(kRawGroup, kRawGroupPort, true)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return RunBlocks(
        "multicast", blocks, Datagrams(records),
        [&](const std::string& d) { return toEngine.Send(d); }, engine.spi,
        [&](const std::string& d) { return toRaw.Send(d); }, raw);
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 10;
    int records = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--records") == 0) records = std::max(1, std::atoi(argv[i + 1]));
    }
    // Before any thread: the bench's own namespace keeps multicast off the host's network.
    std::string why;
    bool inNamespace = testfront::EnterMulticastNamespace(&why);
    std::printf("%d blocks of %d depth records per mode; engine = OnRtnDepthMarketData calls\n",
                blocks, records);
    std::printf("%-10s %14s %14s %10s %10s   %s\n", "mode", "engine rec/s", "raw rec/s", "eng lost",
                "raw lost", "ratio min / median / max");
    bool ok = RunUdp(blocks, records);
    if (inNamespace)
        ok = RunMulticast(blocks, records) && ok;
    else
        std::printf("multicast: skipped (%s)\n", why.c_str());
    return ok ? 0 : 1;
}
