// Time to a connected session through each path to the local test front (direct TCP, TLS with an
// openssl s_server in front of the test front, SOCKS5 through microsocks), and the round-trip
// ratio TLS / direct once both sessions are up. Samples of the paths are interleaved; the
// round trips run in interleaved blocks of both sessions and the ratio is taken per block.
// Printed: min / median / max of each.
//
//   transport_bench [--samples N] [--blocks N] [--round-trips-per-block N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineStandIn.h"
#include "RealServers.h"
#include "TestFront.h"
#include "event/SelectReactor.h"
#include "socksnetwork/SocksNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"

using e2e::CEngineStandIn;
using testfront::MakePackage;

CNetworkFactory* g_benchTcp = &CTcpNetworkFactory::m_instance;
CNetworkFactory* g_benchSocks = &CSocksNetworkFactory::m_instance;

namespace {

typedef std::chrono::steady_clock Clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool SpinUntil(const std::function<bool()>& condition) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void Report(const char* name, std::vector<double> values, const char* unit) {
    if (values.empty()) {
        std::printf("%-28s no samples\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-28s min %8.3f  median %8.3f  max %8.3f %s (%zu samples)\n", name, values.front(),
                values[values.size() / 2], values.back(), unit, values.size());
}

// A connector session to one location, kept up until destroyed.
class CPath {
public:
    explicit CPath(const std::string& location) : m_engine(&m_reactor) {
        m_engine.RegisterConnecter(location.c_str());
    }
    ~CPath() {
        m_engine.Stop();
        if (m_reactor.IsRunning()) m_reactor.Stop(0);
        m_reactor.Join();
    }
    // Milliseconds from Start to the connected session; negative when it never came.
    double Connect() {
        m_reactor.Create();
        auto start = Clock::now();
        m_engine.Start();
        if (!SpinUntil([&] { return m_engine.Connected() == 1; })) return -1;
        return Ms(Clock::now() - start);
    }
    // n request/reply round trips; milliseconds in all, negative on a failure.
    double RoundTrips(int n) {
        auto start = Clock::now();
        for (int i = 0; i < n; i++) {
            size_t before = m_engine.Replies().size();
            if (m_engine.Send(MakePackage(0x1001, static_cast<DWORD>(i))) != 0) return -1;
            if (!SpinUntil([&] { return m_engine.Replies().size() > before; })) return -1;
        }
        return Ms(Clock::now() - start);
    }

private:
    CSelectReactor m_reactor;
    CEngineStandIn m_engine;
};

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    int samples = Arg(argc, argv, "--samples", 10);
    int blocks = Arg(argc, argv, "--blocks", 10);
    int perBlock = Arg(argc, argv, "--round-trips-per-block", 200);

    testfront::CTestFront front;
    front.OnRequest(0x1001, {MakePackage(0x1002).Field(0x0000, std::string(85, '\0'))});
    if (!front.Start()) return 1;
    std::string error;
    testfront::TCertificates certificates;
    if (!testfront::MakeCertificates(&certificates, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    testfront::CExternalProgram proxy;
    int proxyPort = 0;
    if (!testfront::StartMicrosocks(&proxy, &proxyPort, "trader", "pa55word", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string frontAddress = "127.0.0.1:" + std::to_string(front.GetPort());
    std::string direct = "tcp://" + frontAddress;
    std::string socks =
        "socks5://" + frontAddress + "/trader:pa55word@127.0.0.1:" + std::to_string(proxyPort);

    std::vector<double> directMs, tlsMs, socksMs;
    for (int s = 0; s < samples; s++) {
        {
            CPath path(direct);
            double ms = path.Connect();
            if (ms >= 0) directMs.push_back(ms);
        }
        {
            // A TLS server of its own per sample: it relays one connection to the front.
            testfront::CTlsFrontRelay relay;
            if (!relay.Start(front.GetPort(), certificates.selfCert, certificates.selfKey,
                             &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            CPath path("ssl://127.0.0.1:" + std::to_string(relay.GetPort()));
            double ms = path.Connect();
            if (ms >= 0) tlsMs.push_back(ms);
        }
        {
            CPath path(socks);
            double ms = path.Connect();
            if (ms >= 0) socksMs.push_back(ms);
        }
    }
    std::printf("time to a connected session (test front on loopback)\n");
    Report("  direct (tcp)", directMs, "ms");
    Report("  TLS (s_server in front)", tlsMs, "ms");
    Report("  SOCKS5 (microsocks, login)", socksMs, "ms");

    testfront::CTlsFrontRelay relay;
    if (!relay.Start(front.GetPort(), certificates.selfCert, certificates.selfKey, &error))
        return 1;
    CPath plain(direct);
    CPath tls("ssl://127.0.0.1:" + std::to_string(relay.GetPort()));
    if (plain.Connect() < 0 || tls.Connect() < 0) return 1;
    plain.RoundTrips(perBlock);  // warm-up
    tls.RoundTrips(perBlock);
    std::vector<double> ratios;
    for (int b = 0; b < blocks; b++) {
        double directBlock = plain.RoundTrips(perBlock);
        double tlsBlock = tls.RoundTrips(perBlock);
        if (directBlock > 0 && tlsBlock > 0) ratios.push_back(tlsBlock / directBlock);
    }
    std::printf("round trip, %d request/reply pairs per block\n", perBlock);
    Report("  ratio TLS / direct", ratios, "");
    return 0;
}
