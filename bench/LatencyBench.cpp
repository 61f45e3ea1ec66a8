// Round trips, the queued road, the idle cost and the memory of queued requests, each measured
// beside a raw baseline in the same run:
//
// - round trip: from a request made on an application thread to the call of the reply's handler
//   on the client's reactor thread, against the local test front over 127.0.0.1 (the front
//   answers every request with the request's TID + 1), for packages of 200 and 2,000 bytes, on
//   the direct road (SendRequestPackage) and on the queued road (a cached flow published by the
//   reactor, as the engine queues its requests). The raw baseline is a TCP ping-pong of the same
//   sizes over 127.0.0.1 between two threads. Both run in alternating blocks so that both see
//   the same load; each block pair gives the ratio of their medians (stack / raw). Printed: p50
//   and p99 over all round trips of each, and the block ratios as min / median / max.
// - queued road beside the direct road: packages per second of a long run and the time a burst
//   of 1,000 takes to reach the front, again in alternating blocks (ratios queued / direct).
// - idle: the process's CPU time over a few seconds with one connected, idle session (and its
//   front, in this process), as a share of one core, and the client reactor's passes per second.
// - memory: the process's resident size and heap in use before and after a million requests
//   went through the queued road.
//
//   latency_bench [--blocks N] [--per-block N] [--idle-seconds S]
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
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ClientSession.h"
#include "FrontPackage.h"
#include "TestFront.h"
#include "datastruct/CachedFlow.h"
#include "network/NetworkFactory.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpNetworkFactory.h"

// Keeps the TCP transport's factory, which registers itself when loaded, in the program.
CNetworkFactory* g_latencyBenchTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

const DWORD kRequestTid = 0x00001001;
const WORD kFieldId = 0x0400;
// The engine's request queues: at most 10,000 records in blocks of 10,000 bytes.
const int kQueueRecords = 10000;
const int kQueueBlock = 10000;
// Offset of the request identifier in the package header.
const int kRequestIdOffset = 16;

// The package of one request in wire form: header and one field, size bytes in all.
testfront::TBytes RequestBytes(int size) {
    testfront::TFrontPackage package = testfront::MakePackage(kRequestTid, 0);
    testfront::TBytes body(static_cast<size_t>(size - MOXL_HEADER_LENGTH - 4));
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<unsigned char>('A' + i % 26);
    package.Field(kFieldId, body);
    return testfront::PackageBytes(package);
}

void PutRequestId(testfront::TBytes& wire, DWORD id) {
    for (int i = 0; i < 4; i++)
        wire[static_cast<size_t>(kRequestIdOffset + i)] =
            static_cast<unsigned char>(id >> (24 - 8 * i));
}

// ---- The stack: a client session against a test front that answers each request.

// The client's package handler: notes when the reply to which request arrived (reactor thread).
class CReplyWaiter : public CMOXLSessionCallback {
public:
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override {
        (void)session;
        m_nAt.store(NowNs(), std::memory_order_relaxed);
        m_nId.store(package->RequestId, std::memory_order_release);
        return 0;
    }
    // Waits for the reply to id and returns when its handler ran.
    uint64_t WaitFor(DWORD id) {
        while (m_nId.load(std::memory_order_acquire) != id) sched_yield();
        return m_nAt.load(std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> m_nAt{0};
    std::atomic<DWORD> m_nId{0xFFFFFFFFu};
};

class CRoundTripRig {
public:
    CRoundTripRig() : m_queue(false, kQueueRecords, kQueueBlock) {
        m_queue.SetReleaseConsumed(true);
    }
    bool Start() {
        m_front.SetRecording(false);
        m_front.SetScript([](int, const testfront::TFrontPackage& request) {
            testfront::TFrontPackage reply = request;
            reply.tid = request.tid + 1;
            reply.series = 0;
            reply.sequence = 0;
            return std::vector<testfront::TFrontPackage>{reply};
        });
        if (!m_front.Start()) return false;
        if (!m_client.Connect(m_front.GetPort(), nullptr, &m_waiter, &m_queue)) return false;
        return m_front.WaitForClients(1);
    }
    void Stop() {
        m_client.Close();
        m_front.Stop();
    }
    // A request sent directly from this thread, encoded afresh as the engine encodes it.
    uint64_t Direct(int size, DWORD id) {
        CMOXLPackage* package = m_client.Package();
        uint64_t start = NowNs();
        package->PreparePackage(kRequestTid, MOXL_CHAIN_LAST, MOXL_VERSION);
        package->RequestId = id;
        int body = size - MOXL_HEADER_LENGTH - 4;
        char* field = package->AllocField(kFieldId, static_cast<WORD>(body));
        std::memset(field, 'A', static_cast<size_t>(body));
        if (m_client.Session()->SendRequestPackage(package) != 0) std::exit(1);
        return m_waiter.WaitFor(id) - start;
    }
    // A request queued on the published flow, which the reactor sends.
    uint64_t Queued(testfront::TBytes& wire, DWORD id) {
        uint64_t start = NowNs();
        PutRequestId(wire, id);
        while (m_queue.Append(wire.data(), static_cast<int>(wire.size())) < 0) sched_yield();
        return m_waiter.WaitFor(id) - start;
    }

private:
    testfront::CTestFront m_front;
    CCachedFlow m_queue;
    CReplyWaiter m_waiter;
    testfront::CClientSession m_client;
};

void RunRoundTrips(int blocks, int perBlock) {
    CRawPingPong raw;
    CRoundTripRig rig;
    if (!raw.Start() || !rig.Start()) {
        std::printf("round-trip rig could not start\n");
        std::exit(1);
    }
    std::printf(
        "round trip, request on an application thread to the reply's handler, vs raw TCP "
        "ping-pong (%d blocks of %d)\n",
        blocks, perBlock);
    std::printf("%6s %7s %10s %10s %10s %10s   %s\n", "bytes", "road", "raw p50us", "raw p99us",
                "stk p50us", "stk p99us", "block p50 ratio min/median/max");
    DWORD id = 0;
    for (int size : {200, 2000}) {
        testfront::TBytes wire = RequestBytes(size);
        for (int queued = 0; queued <= 1; queued++) {
            for (int i = 0; i < 1000; i++) {  // warm-up
                raw.RoundTrip(size);
                if (queued)
                    rig.Queued(wire, ++id);
                else
                    rig.Direct(size, ++id);
            }
            std::vector<uint64_t> rawAll, stackAll;
            std::vector<double> ratios;
            for (int b = 0; b < blocks; b++) {
                std::vector<uint64_t> rawBlock, stackBlock;
                for (int i = 0; i < perBlock; i++) rawBlock.push_back(raw.RoundTrip(size));
                for (int i = 0; i < perBlock; i++)
                    stackBlock.push_back(queued ? rig.Queued(wire, ++id) : rig.Direct(size, ++id));
                ratios.push_back(Percentile(stackBlock, 0.5) / Percentile(rawBlock, 0.5));
                rawAll.insert(rawAll.end(), rawBlock.begin(), rawBlock.end());
                stackAll.insert(stackAll.end(), stackBlock.begin(), stackBlock.end());
            }
            TSpread spread = SpreadOf(ratios);
            std::printf("%6d %7s %10.1f %10.1f %10.1f %10.1f   %.2f / %.2f / %.2f\n", size,
                        queued ? "queued" : "direct", Percentile(rawAll, 0.5) / 1e3,
                        Percentile(rawAll, 0.99) / 1e3, Percentile(stackAll, 0.5) / 1e3,
                        Percentile(stackAll, 0.99) / 1e3, spread.min, spread.median, spread.max);
        }
    }
    rig.Stop();
    raw.Stop();
}

// ---- The queued road beside the direct road, to a front that only counts.

class CThroughputRig {
public:
    CThroughputRig() : m_queue(false, kQueueRecords, kQueueBlock) {
        m_queue.SetReleaseConsumed(true);
    }
    bool Start() {
        m_front.SetRecording(false);
        if (!m_front.Start()) return false;
        if (!m_client.Connect(m_front.GetPort(), nullptr, nullptr, &m_queue)) return false;
        return m_front.WaitForClients(1);
    }
    void Stop() {
        m_client.Close();
        m_front.Stop();
    }
    // Seconds until count packages sent directly (each only once the channel has nothing
    // waiting, as the engine's publication does) have reached the front.
    double Direct(int size, int count) {
        long long base = m_front.ReceivedCount();
        CMOXLPackage* package = m_client.Package();
        CMOXLSession* session = m_client.Session();
        int body = size - MOXL_HEADER_LENGTH - 4;
        uint64_t start = NowNs();
        for (int i = 0; i < count; i++) {
            package->PreparePackage(kRequestTid, MOXL_CHAIN_LAST, MOXL_VERSION);
            package->RequestId = static_cast<DWORD>(i);
            char* field = package->AllocField(kFieldId, static_cast<WORD>(body));
            std::memset(field, 'A', static_cast<size_t>(body));
            while (session->IsChannelWriteBusy()) sched_yield();
            if (session->SendRequestPackage(package) != 0) std::exit(1);
        }
        while (m_front.ReceivedCount() < base + count) sched_yield();
        return static_cast<double>(NowNs() - start) / 1e9;
    }
    // Seconds until count packages appended to the queue have reached the front.
    double Queued(testfront::TBytes& wire, int count) {
        long long base = m_front.ReceivedCount();
        uint64_t start = NowNs();
        for (int i = 0; i < count; i++) {
            PutRequestId(wire, static_cast<DWORD>(i));
            while (m_queue.Append(wire.data(), static_cast<int>(wire.size())) < 0) sched_yield();
        }
        while (m_front.ReceivedCount() < base + count) sched_yield();
        return static_cast<double>(NowNs() - start) / 1e9;
    }
    CSelectReactor* ClientReactor() { return m_client.Reactor(); }

private:
    testfront::CTestFront m_front;
    CCachedFlow m_queue;
    testfront::CClientSession m_client;
};

void RunQueuedRoad(CThroughputRig& rig, int blocks) {
    const int kRun = 20000;
    const int kBurst = 1000;
    std::printf("\nqueued road beside the direct road (%d blocks; ratios queued / direct)\n",
                blocks);
    std::printf("%6s %12s %12s %18s %10s %10s %18s\n", "bytes", "direct pkg/s", "queued pkg/s",
                "rate min/med/max", "direct ms", "queued ms", "burst min/med/max");
    for (int size : {200, 2000}) {
        testfront::TBytes wire = RequestBytes(size);
        rig.Direct(size, kRun / 4);  // warm-up
        rig.Queued(wire, kRun / 4);
        std::vector<double> rateRatios, burstRatios, directRates, queuedRates, directBursts,
            queuedBursts;
        for (int b = 0; b < blocks; b++) {
            double direct = rig.Direct(size, kRun);
            double queued = rig.Queued(wire, kRun);
            directRates.push_back(kRun / direct);
            queuedRates.push_back(kRun / queued);
            rateRatios.push_back(direct / queued);
            double directBurst = rig.Direct(size, kBurst);
            double queuedBurst = rig.Queued(wire, kBurst);
            directBursts.push_back(directBurst * 1e3);
            queuedBursts.push_back(queuedBurst * 1e3);
            burstRatios.push_back(queuedBurst / directBurst);
        }
        TSpread rate = SpreadOf(rateRatios), burst = SpreadOf(burstRatios);
        std::printf("%6d %12.0f %12.0f %6.2f/%5.2f/%5.2f %10.2f %10.2f %6.2f/%5.2f/%5.2f\n", size,
                    SpreadOf(directRates).median, SpreadOf(queuedRates).median, rate.min,
                    rate.median, rate.max, SpreadOf(directBursts).median,
                    SpreadOf(queuedBursts).median, burst.min, burst.median, burst.max);
    }
    std::printf("targets: rate ratio >= 0.80, burst ratio <= 1.50\n");
}

void RunIdle(CThroughputRig& rig, double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last traffic settle
    unsigned long passes = rig.ClientReactor()->GetPassCount();
    double cpu = ProcessCpuSeconds();
    uint64_t start = NowNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = static_cast<double>(NowNs() - start) / 1e9;
    double used = ProcessCpuSeconds() - cpu;
    passes = rig.ClientReactor()->GetPassCount() - passes;
    std::printf(
        "\nidle: one connected session and its front, %.1f s: process CPU %.3f ms = %.3f%% of a "
        "core (target < 0.2%%); client reactor %.1f passes/s\n",
        wall, used * 1e3, 100.0 * used / wall, static_cast<double>(passes) / wall);
}

void RunMemory(CThroughputRig& rig) {
    const int kRequests = 1000000;
    testfront::TBytes wire = RequestBytes(200);
    rig.Queued(wire, 50000);  // the queue's and the sockets' working set, once
    long rssBefore = ResidentKiB(), heapBefore = HeapInUseKiB();
    double seconds = rig.Queued(wire, kRequests);
    long rssAfter = ResidentKiB(), heapAfter = HeapInUseKiB();
    std::printf(
        "\nmemory: %d queued requests of 200 bytes in %.2f s: resident %ld -> %ld KiB (%+ld), "
        "heap in use %ld -> %ld KiB (%+ld); target within 1024 KiB\n",
        kRequests, seconds, rssBefore, rssAfter, rssAfter - rssBefore, heapBefore, heapAfter,
        heapAfter - heapBefore);
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 20;
    int perBlock = 500;
    double idleSeconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--per-block") == 0)
            perBlock = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atof(argv[i + 1]);
    }
    RunRoundTrips(blocks, perBlock);
    CThroughputRig rig;
    if (!rig.Start()) {
        std::printf("throughput rig could not start\n");
        return 1;
    }
    RunQueuedRoad(rig, std::max(3, blocks / 2));
    RunIdle(rig, idleSeconds);
    RunMemory(rig);
    rig.Stop();
    return 0;
}
