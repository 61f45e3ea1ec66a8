// The engine, logged in to the local test front over 127.0.0.1, measured beside raw baselines
// in the same run:
//
// - memory at login: the process's resident size and heap in use before the engine is created
//   (the front already listening) and once it is logged in (the front's side of the connection
//   included).
// - idle: the process's CPU time over a few seconds with the logged-in engine idle (and its
//   front, in this process), as a share of one core.
// - round trip: from a request call on an application thread to the call of its reply's
//   callback on the engine's reactor thread, for an order insert (ReqOrderInsert, dialog queue)
//   and a query (ReqQryTradingAccount, query queue, the login reply having lifted the
//   per-second limit). The raw baseline is a TCP ping-pong over 127.0.0.1 between two threads
//   with the request's and the reply's package sizes. Both run in alternating blocks so that
//   both see the same load; each block pair gives the ratio of their medians (engine / raw).
//   Printed: p50 and p99 over all round trips of each, and the block ratios as min / median /
//   max (target: median at most 1.5).
// - request call: the time of one ReqOrderInsert on the application thread (the engine's
//   reactor publishing and the front answering meanwhile, as in operation) beside one write(2)
//   of the same package bytes on a loopback socket that a thread drains, in alternating blocks
//   (target: ratio call / write at most 0.5).
// - memory under load: resident size and heap in use before and after a million order inserts
//   answered by the front, at most a window of them unanswered at a time.
//
//   engine_bench [--blocks N] [--per-block N] [--calls-per-block N] [--idle-seconds S]
//                [--requests N]
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontPackage.h"
#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "userapi_ka/QometSeries.h"

namespace {

using testfront::AddRecord;
using testfront::MakePackage;
using testfront::MakeRspInfo;
using testfront::PackageBytes;
using testfront::TFrontPackage;

// Front version of the scripted replies: passwords protected, accepted by the handshake.
const unsigned char kFrontVersion = 16;
// Unanswered order inserts allowed while a million go through.
const int kMemoryWindow = 2000;

void Fail(const char* what) {
    std::printf("engine_bench: %s\n", what);
    std::exit(1);
}

TFrontPackage Versioned(TFrontPackage package) {
    package.version = kFrontVersion;
    return package;
}

// The callback object: notes the last reply and when its callback ran (reactor thread).
class CBenchSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { m_connected.store(true); }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int,
                        bool last) override {
        if (last) m_loginError.store(info != nullptr ? info->ErrorID : 0);
    }
    void OnRspOrderInsert(CQometMoxlInputOrderField*, CQometMoxlRspInfoField*, int requestId,
                          bool last) override {
        if (last) Replied(requestId);
    }
    void OnRspQryTradingAccount(CQometMoxlTradingAccountField*, CQometMoxlRspInfoField*,
                                int requestId, bool last) override {
        if (last) Replied(requestId);
    }

    // Waits for the reply to requestId; returns when its callback ran.
    uint64_t WaitFor(int requestId) {
        while (m_lastId.load(std::memory_order_acquire) != requestId) sched_yield();
        return m_at.load(std::memory_order_relaxed);
    }
    // Waits until count replies in all have arrived.
    void WaitForReplies(long long count) {
        while (m_replies.load(std::memory_order_acquire) < count) sched_yield();
    }
    long long Replies() const { return m_replies.load(std::memory_order_acquire); }
    bool Connected() const { return m_connected.load(); }
    int LoginError() const { return m_loginError.load(); }

private:
    void Replied(int requestId) {
        m_at.store(NowNs(), std::memory_order_relaxed);
        m_lastId.store(requestId, std::memory_order_release);
        m_replies.fetch_add(1, std::memory_order_release);
    }

    std::atomic<bool> m_connected{false};
    std::atomic<int> m_loginError{-1};  // -1: no login reply yet
    std::atomic<uint64_t> m_at{0};
    std::atomic<int> m_lastId{-1};
    std::atomic<long long> m_replies{0};
};

// The test front scripted for the engine's conversation (handshake, verify, login with the
// per-second query limit lifted) and answering the order insert and the query, and the engine
// logged in to it.
class CEngineRig {
public:
    CEngineRig() {
        m_order.LimitPrice = 3650.0;
        m_order.VolumeTotalOriginal = 3;
        std::strcpy(m_order.BrokerID, "9999");
        std::strcpy(m_order.InvestorID, "00001");
        std::strcpy(m_order.InstrumentID, "rb2605");
        std::strcpy(m_query.BrokerID, "9999");
        std::strcpy(m_query.InvestorID, "00001");
    }
    ~CEngineRig() {
        if (m_api != nullptr) m_api->Release();
        m_front.Stop();
        std::error_code ignored;
        if (!m_flowDir.empty()) std::filesystem::remove_all(m_flowDir, ignored);
    }

    // Starts the front; the engine comes with LogIn.
    void StartFront() {
        std::string error;
        if (!m_keys.LoadDefault(&error)) Fail(error.c_str());
        const unsigned char sessionKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                              0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
        CMOXRspApiHandshakeField handshake = {};
        if (!MakeRspApiHandshake(m_keys, sessionKey, sizeof(sessionKey), 0, &handshake))
            Fail("no handshake reply");
        TFrontPackage handshakeReply = Versioned(MakePackage(kTidRspApiHandshake));
        AddRecord(handshakeReply, MakeRspInfo(0));
        AddRecord(handshakeReply, handshake);
        m_front.OnRequest(kTidReqApiHandshake, {handshakeReply});
        TFrontPackage verifyReply = Versioned(MakePackage(kTidRspVerifyApiKey));
        AddRecord(verifyReply, MakeRspInfo(0));
        m_front.OnRequest(kTidReqVerifyApiKey, {verifyReply});

        CMOXRspUserLoginField login = {};
        std::strcpy(login.TradingDay, "20261214");
        login.SessionID = 7;
        CMOXQueryFreqField freq = {};
        freq.QueryFreq = -1;  // no per-second limit
        TFrontPackage loginReply = Versioned(MakePackage(kTidRspUserLogin));
        AddRecord(loginReply, login);
        AddRecord(loginReply, freq);
        AddRecord(loginReply, MakeRspInfo(0));
        m_front.OnRequest(kTidReqUserLogin, {loginReply});

        m_front.OnRequest(kTidReqOrderInsert, {OrderReply()});
        m_front.OnRequest(kTidReqQryTradingAccount, {QueryReply()});
        // Received packages are only counted, so that a million requests leave nothing behind.
        m_front.SetRecording(false);
        if (!m_front.Start()) Fail("the front could not start");
    }

    // Creates the engine, connects it and logs in; returns when the login reply arrived.
    void LogIn() {
        std::string pattern = "/tmp/qomet_engine_benchXXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) Fail("no flow directory");
        m_flowDir = pattern;
        std::string flowPath = m_flowDir + "/";
        m_api = CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), false, false);
        if (m_api == nullptr) Fail("no engine");
        m_api->RegisterSpi(&m_spi);
        std::string location = "tcp://127.0.0.1:" + std::to_string(m_front.GetPort());
        m_api->RegisterFront(&location[0]);
        m_api->Init();
        WaitUntil([&] { return m_spi.Connected(); }, "no OnFrontConnected");
        CQometMoxlReqUserLoginField req = {};
        std::strcpy(req.BrokerID, "9999");
        std::strcpy(req.UserID, "00001");
        std::strcpy(req.Password, "bench-password");
        if (m_api->ReqUserLogin(&req, 1) != 0) Fail("login refused");
        WaitUntil([&] { return m_spi.LoginError() >= 0; }, "no login reply");
        if (m_spi.LoginError() != 0) Fail("login failed");
    }

    // One request, sent from this thread, to its reply's callback: nanoseconds.
    uint64_t OrderRoundTrip() {
        int id = ++m_requestId;
        uint64_t start = NowNs();
        if (m_api->ReqOrderInsert(&m_order, id) != 0) Fail("order insert refused");
        return m_spi.WaitFor(id) - start;
    }
    uint64_t QueryRoundTrip() {
        int id = ++m_requestId;
        uint64_t start = NowNs();
        if (m_api->ReqQryTradingAccount(&m_query, id) != 0) Fail("query refused");
        return m_spi.WaitFor(id) - start;
    }
    // The request call alone; its reply is counted by the callback object.
    int OrderInsert() { return m_api->ReqOrderInsert(&m_order, ++m_requestId); }
    // Waits until every request sent so far (the login excepted) is answered.
    void Drain() { m_spi.WaitForReplies(m_requestId - 1); }
    long long Unanswered() const { return m_requestId - 1 - m_spi.Replies(); }

    // The package sizes of the order insert and the query and of their replies, as sent.
    int OrderRequestBytes() const {
        TFrontPackage request = MakePackage(kTidReqOrderInsert);
        CMOXInputOrderField order = {};
        return static_cast<int>(PackageBytes(AddRecord(request, order)).size());
    }
    int QueryRequestBytes() const {
        TFrontPackage request = MakePackage(kTidReqQryTradingAccount);
        CMOXQryTradingAccountField query = {};
        return static_cast<int>(PackageBytes(AddRecord(request, query)).size());
    }
    static int OrderReplyBytes() { return static_cast<int>(PackageBytes(OrderReply()).size()); }
    static int QueryReplyBytes() { return static_cast<int>(PackageBytes(QueryReply()).size()); }

private:
    static TFrontPackage OrderReply() {
        TFrontPackage reply = MakePackage(kTidRspOrderInsert);
        reply.series = QOMET_SERIES_DIALOG;
        CMOXInputOrderField order = {};
        std::strcpy(order.InstrumentID, "rb2605");
        AddRecord(reply, MakeRspInfo(0));
        return AddRecord(reply, order);
    }
    static TFrontPackage QueryReply() {
        TFrontPackage reply = MakePackage(kTidRspQryTradingAccount);
        reply.series = QOMET_SERIES_QUERY;
        CMOXTradingAccountField account = {};
        std::strcpy(account.BrokerID, "9999");
        std::strcpy(account.AccountID, "00001");
        account.Available = 1000000.0;
        AddRecord(reply, account);
        return AddRecord(reply, MakeRspInfo(0));
    }
    template <typename TCondition>
    static void WaitUntil(TCondition condition, const char* failure) {
        for (int i = 0; i < 10000 && !condition(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!condition()) Fail(failure);
    }

    CFrontKeys m_keys;
    testfront::CTestFront m_front;
    CBenchSpi m_spi;
    CQometMoxlUserApi* m_api = nullptr;
    std::string m_flowDir;
    CQometMoxlInputOrderField m_order = {};
    CQometMoxlQryTradingAccountField m_query = {};
    int m_requestId = 1;  // 1 is the login's
};

struct TMemory {
    long resident = 0;
    long heap = 0;
};

TMemory MemoryNow() {
    return TMemory{ResidentKiB(), HeapInUseKiB()};
}

void RunIdle(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the login settle
    double cpu = ProcessCpuSeconds();
    uint64_t start = NowNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = static_cast<double>(NowNs() - start) / 1e9;
    double used = ProcessCpuSeconds() - cpu;
    std::printf(
        "idle: the logged-in engine and its front, %.1f s: process CPU %.3f ms = %.3f%% of a "
        "core (target < 0.5%%)\n",
        wall, used * 1e3, 100.0 * used / wall);
}

void RunRoundTrips(CEngineRig& rig, int blocks, int perBlock) {
    CRawPingPong raw;
    if (!raw.Start()) Fail("the raw ping-pong could not start");
    std::printf(
        "\nround trip, request call on an application thread to its reply's callback, vs raw TCP "
        "ping-pong of the same sizes (%d blocks of %d)\n",
        blocks, perBlock);
    std::printf("%-22s %9s %10s %10s %10s %10s   %s\n", "request", "bytes", "raw p50us",
                "raw p99us", "eng p50us", "eng p99us", "block p50 ratio min/median/max");
    for (int query = 0; query <= 1; query++) {
        int requestBytes = query ? rig.QueryRequestBytes() : rig.OrderRequestBytes();
        int replyBytes = query ? CEngineRig::QueryReplyBytes() : CEngineRig::OrderReplyBytes();
        auto engine = [&] { return query ? rig.QueryRoundTrip() : rig.OrderRoundTrip(); };
        for (int i = 0; i < 1000; i++) {  // warm-up
            raw.RoundTrip(requestBytes, replyBytes);
            engine();
        }
        std::vector<uint64_t> rawAll, engineAll;
        std::vector<double> ratios;
        for (int b = 0; b < blocks; b++) {
            std::vector<uint64_t> rawBlock, engineBlock;
            for (int i = 0; i < perBlock; i++)
                rawBlock.push_back(raw.RoundTrip(requestBytes, replyBytes));
            for (int i = 0; i < perBlock; i++) engineBlock.push_back(engine());
            ratios.push_back(Percentile(engineBlock, 0.5) / Percentile(rawBlock, 0.5));
            rawAll.insert(rawAll.end(), rawBlock.begin(), rawBlock.end());
            engineAll.insert(engineAll.end(), engineBlock.begin(), engineBlock.end());
        }
        TSpread spread = SpreadOf(ratios);
        char sizes[32];
        std::snprintf(sizes, sizeof(sizes), "%d/%d", requestBytes, replyBytes);
        std::printf("%-22s %9s %10.1f %10.1f %10.1f %10.1f   %.2f / %.2f / %.2f\n",
                    query ? "ReqQryTradingAccount" : "ReqOrderInsert", sizes,
                    Percentile(rawAll, 0.5) / 1e3, Percentile(rawAll, 0.99) / 1e3,
                    Percentile(engineAll, 0.5) / 1e3, Percentile(engineAll, 0.99) / 1e3, spread.min,
                    spread.median, spread.max);
    }
    std::printf("target: median block ratio <= 1.50\n");
    raw.Stop();
}

void RunRequestCalls(CEngineRig& rig, int blocks, int calls) {
    int writer = -1, reader = -1;
    if (!MakeLoopbackPair(&writer, &reader)) Fail("no loopback pair");
    std::thread drainer([reader] {
        std::vector<char> sink(1 << 16);
        while (read(reader, sink.data(), sink.size()) > 0) {
        }
    });
    TFrontPackage request = MakePackage(kTidReqOrderInsert);
    CMOXInputOrderField order = {};
    std::strcpy(order.InstrumentID, "rb2605");
    testfront::TBytes bytes = PackageBytes(AddRecord(request, order));

    std::vector<double> callNs, writeNs, ratios;
    for (int b = 0; b < blocks; b++) {
        rig.Drain();  // the previous block's replies, untimed
        uint64_t start = NowNs();
        for (int i = 0; i < calls; i++)
            if (rig.OrderInsert() != 0) Fail("order insert refused");
        double call = static_cast<double>(NowNs() - start) / calls;
        start = NowNs();
        for (int i = 0; i < calls; i++)
            if (write(writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                Fail("raw write failed");
        double raw = static_cast<double>(NowNs() - start) / calls;
        callNs.push_back(call);
        writeNs.push_back(raw);
        ratios.push_back(call / raw);
    }
    rig.Drain();
    shutdown(writer, SHUT_WR);
    drainer.join();
    close(writer);
    close(reader);
    TSpread spread = SpreadOf(ratios);
    std::printf(
        "\nrequest call (ReqOrderInsert, %zu-byte package) median %.1f ns; raw write(2) of the "
        "same bytes median %.1f ns\n",
        bytes.size(), SpreadOf(callNs).median, SpreadOf(writeNs).median);
    std::printf("ratio call/write over %d blocks of %d: %.3f / %.3f / %.3f (target <= 0.5)\n",
                blocks, calls, spread.min, spread.median, spread.max);
}

void RunMillion(CEngineRig& rig, int requests) {
    auto send = [&](int count) {
        for (int i = 0; i < count; i++) {
            while (rig.Unanswered() >= kMemoryWindow) sched_yield();
            if (rig.OrderInsert() != 0) Fail("order insert refused");
        }
        rig.Drain();
    };
    send(50000);  // the queues', the sockets' and the allocator's working set, once
    TMemory before = MemoryNow();
    std::printf(
        "\nmemory under load: %d order inserts answered, at most %d unanswered; resident and heap "
        "in use after each quarter (target: no growth)\n  start: %ld KiB, %ld KiB\n",
        requests, kMemoryWindow, before.resident, before.heap);
    uint64_t start = NowNs();
    TMemory after = before;
    for (int quarter = 1; quarter <= 4; quarter++) {
        send(requests / 4 + (quarter == 4 ? requests % 4 : 0));
        after = MemoryNow();
        std::printf("  %d/4: %ld KiB (%+ld), %ld KiB (%+ld)\n", quarter, after.resident,
                    after.resident - before.resident, after.heap, after.heap - before.heap);
    }
    double seconds = static_cast<double>(NowNs() - start) / 1e9;
    std::printf("  %.2f s, %.0f requests/s\n", seconds, requests / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 20;
    int perBlock = 500;
    int calls = 1000;
    double idleSeconds = 3;
    int requests = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--per-block") == 0)
            perBlock = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--calls-per-block") == 0)
            calls = std::min(kMemoryWindow, std::max(1, std::atoi(argv[i + 1])));
        if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::max(1, std::atoi(argv[i + 1]));
    }
    CEngineRig rig;
    rig.StartFront();
    TMemory beforeEngine = MemoryNow();
    rig.LogIn();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TMemory loggedIn = MemoryNow();
    std::printf(
        "memory at login: resident %ld -> %ld KiB (%+ld), heap in use %ld -> %ld KiB (%+ld), "
        "the front's side of the connection included; target within 16384 KiB\n",
        beforeEngine.resident, loggedIn.resident, loggedIn.resident - beforeEngine.resident,
        beforeEngine.heap, loggedIn.heap, loggedIn.heap - beforeEngine.heap);
    RunIdle(idleSeconds);
    RunRoundTrips(rig, blocks, perBlock);
    RunRequestCalls(rig, blocks, calls);
    RunMillion(rig, requests);
    return 0;
}
