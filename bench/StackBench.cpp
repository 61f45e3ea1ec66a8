// The whole client stack over a loopback TCP connection, beside a raw loopback send/receive of
// the same bytes in the same run. A client package session (zero-run compression, as the engine
// sets it) sends packages of 200 and 2,000 bytes to the local test front, whose own session
// stack reads, unframes, decodes and parses them; the raw baseline writes the same package bytes
// on a plain socket pair over 127.0.0.1 and reads them back. Printed: packages and bytes per
// second of both, their ratio (target: at least 0.5 for 2,000-byte packages), and the heap
// allocations made by the whole process while the stack runs (target: none per package; the
// reactors' watch lists may grow once, the first time a channel waits to be written).
//
// The sender keeps to the engine's publication rule: it hands the session a package only while
// the channel has nothing waiting to be written, so the session's send buffer never grows.
//
//   stack_bench [--runs N] [--seconds-per-run S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ClientSession.h"
#include "TestFront.h"
#include "event/SelectReactor.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpNetworkFactory.h"

// Every operator new of the process is counted (g_allocations).
#include "CountingAllocator.h"

// Keeps the TCP transport's factory, which registers itself when loaded, in the program.
CNetworkFactory* g_stackBenchTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

typedef std::chrono::steady_clock TClock;

// Allocations a run may show without any on the per-package path: the reactors' watch lists
// growing once to their high-water mark.
const long long kOneTimeGrowth = 16;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

struct TResult {
    double packagesPerSecond = 0;
    double bytesPerSecond = 0;
    long long allocations = 0;  // in the whole process during the run
};

// The body of every package: record-like text without zero bytes, so that the zero-run coding
// finds little but the header's zeros and the bytes on the wire stay close to the package's.
std::vector<char> Body(int size) {
    std::vector<char> body(static_cast<size_t>(size));
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('A' + i % 26);
    return body;
}

// ---- Raw baseline: the same bytes through a plain loopback TCP connection.

TResult RunRaw(int packageSize, long long count) {
    int writer = -1, reader = -1;
    if (!MakeLoopbackPair(&writer, &reader)) {
        std::printf("raw loopback connection failed\n");
        std::exit(1);
    }
    std::vector<char> package = Body(packageSize);
    const long long total = static_cast<long long>(packageSize) * count;
    TClock::time_point start = TClock::now();
    std::thread receiving([&] {
        std::vector<char> buffer(65536);
        long long got = 0;
        while (got < total) {
            ssize_t n = recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            got += n;
        }
    });
    for (long long i = 0; i < count; i++) {
        size_t at = 0;
        while (at < package.size()) {
            ssize_t n = send(writer, package.data() + at, package.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    receiving.join();
    double seconds = SecondsSince(start);
    close(writer);
    close(reader);
    TResult result;
    result.packagesPerSecond = static_cast<double>(count) / seconds;
    result.bytesPerSecond = static_cast<double>(total) / seconds;
    return result;
}

// ---- The stack: a client package session sending to the test front.

class CStackRig {
public:
    bool Start() {
        m_front.SetRecording(false);
        if (!m_front.Start()) return false;
        if (!m_client.Connect(m_front.GetPort())) return false;
        m_pSession = m_client.Session();
        m_pPackage = m_client.Package();
        return m_front.WaitForClients(1);
    }

    void Stop() {
        m_client.Close();
        m_front.Stop();
    }

    TResult Run(int packageSize, long long count) {
        std::vector<char> body = Body(packageSize - MOXL_HEADER_LENGTH - 4);
        long long base = m_front.ReceivedCount();
        long long allocations = g_allocations.load();
        TClock::time_point start = TClock::now();
        for (long long i = 0; i < count; i++) {
            // Encoded afresh each time, as the engine encodes each request into its package.
            m_pPackage->PreparePackage(0x00001001, MOXL_CHAIN_LAST, MOXL_VERSION);
            m_pPackage->RequestId = static_cast<DWORD>(i);
            char* field = m_pPackage->AllocField(0x0400, static_cast<WORD>(body.size()));
            std::memcpy(field, body.data(), body.size());
            while (m_pSession->IsChannelWriteBusy()) sched_yield();
            if (m_pSession->SendRequestPackage(m_pPackage) != 0) {
                std::printf("send failed\n");
                std::exit(1);
            }
        }
        while (m_front.ReceivedCount() < base + count) sched_yield();
        double seconds = SecondsSince(start);
        TResult result;
        result.packagesPerSecond = static_cast<double>(count) / seconds;
        result.bytesPerSecond =
            static_cast<double>(packageSize) * static_cast<double>(count) / seconds;
        result.allocations = g_allocations.load() - allocations;
        return result;
    }

private:
    testfront::CTestFront m_front;
    testfront::CClientSession m_client;
    CMOXLSession* m_pSession = nullptr;
    CMOXLPackage* m_pPackage = nullptr;
};

TResult Best(const std::vector<TResult>& results) {
    TResult best = results[0];
    for (const TResult& r : results) {
        if (r.bytesPerSecond > best.bytesPerSecond) best = r;
    }
    // Allocations are reported at their worst: the most that any run made.
    for (const TResult& r : results) best.allocations = std::max(best.allocations, r.allocations);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double secondsPerRun = 0.5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds-per-run") == 0) secondsPerRun = std::atof(argv[i + 1]);
    }

    CStackRig rig;
    if (!rig.Start()) {
        std::printf("the test front could not be reached\n");
        return 1;
    }
    const int sizes[] = {200, 2000};
    std::printf(
        "whole stack (client session -> test front over 127.0.0.1) vs raw loopback "
        "send/receive, best of %d runs\n",
        runs);
    std::printf("%8s %14s %12s %14s %12s %8s %14s\n", "bytes", "raw pkg/s", "raw MB/s",
                "stack pkg/s", "stack MB/s", "ratio", "allocations");
    bool met = true;
    for (int size : sizes) {
        // Calibrate the count to about secondsPerRun of raw traffic; warm both paths up first.
        TResult probe = RunRaw(size, 20000);
        long long count =
            std::max(20000LL, static_cast<long long>(probe.packagesPerSecond * secondsPerRun));
        rig.Run(size, 2000);
        std::vector<TResult> raw, stack;
        for (int r = 0; r < runs; r++) {
            raw.push_back(RunRaw(size, count));
            stack.push_back(rig.Run(size, count));
        }
        TResult bestRaw = Best(raw), bestStack = Best(stack);
        double ratio = bestStack.bytesPerSecond / bestRaw.bytesPerSecond;
        std::printf("%8d %14.0f %12.1f %14.0f %12.1f %8.2f %14lld\n", size,
                    bestRaw.packagesPerSecond, bestRaw.bytesPerSecond / 1e6,
                    bestStack.packagesPerSecond, bestStack.bytesPerSecond / 1e6, ratio,
                    bestStack.allocations);
        if (size == 2000 && ratio < 0.5) met = false;
        if (bestStack.allocations > kOneTimeGrowth) met = false;
    }
    rig.Stop();
    std::printf(
        "targets (ratio >= 0.50 at 2000 bytes; allocations per run at most %lld, none per "
        "package): %s\n",
        kOneTimeGrowth, met ? "met" : "NOT met");
    return 0;
}
