// Depth market data through the engine against the local test front on loopback, beside a raw
// loopback receive of the same byte stream in the same run. The front puts a pre-built stream of
// frames (uncompressed, one package per frame) on the engine's connection; the engine unframes,
// parses, dispatches, merges into its depth cache and calls OnRtnDepthMarketData, which counts.
// The raw baseline writes the same bytes on a plain socket pair over 127.0.0.1 and reads them
// back. Blocks of both alternate, so that both see the same machine load; printed per kind
// (whole records, 7 per package; increments, one per package): records per second through the
// callback and raw, and the ratio per block pair (min/median/max). Target: at least a million
// whole records per second through the callback.
//
// Allocations: operator new counts per thread; the callback samples the engine reactor thread's
// count, so the figure is what that thread (receive, unframe, dispatch, merge) allocates per
// record, the front's and the bench's own threads left out.
//
//   md_bench [--blocks N] [--records N]
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"

// Allocations are counted per thread (t_allocations).
#include "CountingAllocator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts depth records on the engine's reactor thread; the sample of that thread's allocations
// is taken at every callback.
class CCountingSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { connected.store(true); }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        sink += record->LastPrice;
        allocations.store(t_allocations, std::memory_order_relaxed);
        if ((records.load(std::memory_order_relaxed) & 255) == 0) {
            timespec cpu;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            cpuNs.store(cpu.tv_sec * 1000000000LL + cpu.tv_nsec, std::memory_order_relaxed);
        }
        records.fetch_add(1, std::memory_order_release);
    }
    std::atomic<bool> connected{false};
    std::atomic<long long> records{0};
    std::atomic<long long> allocations{0};
    std::atomic<long long> cpuNs{0};  // the reactor thread's CPU time at the last callback
    double sink = 0;
};

// The stream of one kind: frames in chunks that end on frame boundaries, with their records.
struct TStream {
    std::vector<testfront::TBytes> chunks;
    std::vector<long long> chunkRecords;
    long long records = 0;
    long long bytes = 0;
};

const size_t kChunkBytes = 128 * 1024;

TStream BuildStream(bool increments, long long records) {
    testfront::TDepthFeedSettings settings;
    for (int i = 0; i < 50; i++) settings.instruments.push_back("IF" + std::to_string(2600 + i));
    settings.increments = increments;
    testfront::CDepthFeedSource source(settings);
    TStream stream;
    testfront::TBytes chunk;
    long long chunkRecords = 0;
    while (stream.records < records) {
        testfront::TFrontPackage package = source.Next();
        testfront::TBytes frame = testfront::FramesOf({package});
        chunk.insert(chunk.end(), frame.begin(), frame.end());
        int count = testfront::CDepthFeedSource::RecordsOf(package);
        chunkRecords += count;
        stream.records += count;
        if (chunk.size() >= kChunkBytes) {
            stream.bytes += static_cast<long long>(chunk.size());
            stream.chunks.push_back(std::move(chunk));
            stream.chunkRecords.push_back(chunkRecords);
            chunk.clear();
            chunkRecords = 0;
        }
    }
    if (!chunk.empty()) {
        stream.bytes += static_cast<long long>(chunk.size());
        stream.chunks.push_back(std::move(chunk));
        stream.chunkRecords.push_back(chunkRecords);
    }
    return stream;
}

// Records per second through the engine: the chunks put on the connection by the front, never
// more than a few chunks ahead of the callback (the front's send cache stays small).
struct TEngineBlock {
    double perSecond;     // records per wall-clock second
    double perCpuSecond;  // records per second of the reactor thread's CPU time
    long long allocations;
};

TEngineBlock EngineBlock(testfront::CTestFront& front, int client, CCountingSpi& spi,
                         const TStream& stream) {
    const size_t kAhead = 16;
    long long base = spi.records.load();
    long long queued = base;
    std::vector<long long> after;  // callback count once chunk i is through
    auto start = Clock::now();
    long long allocStart = -1;
    long long cpuStart = spi.cpuNs.load();
    for (size_t i = 0; i < stream.chunks.size(); i++) {
        if (i >= kAhead)
            while (spi.records.load(std::memory_order_acquire) < after[i - kAhead])
                std::this_thread::yield();
        if (allocStart < 0 && spi.records.load() > base) allocStart = spi.allocations.load();
        front.SendRaw(client, stream.chunks[i], {}, 0);
        queued += stream.chunkRecords[i];
        after.push_back(queued);
    }
    while (spi.records.load(std::memory_order_acquire) < queued) std::this_thread::yield();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (allocStart < 0) allocStart = spi.allocations.load();
    TEngineBlock block;
    block.perSecond = static_cast<double>(stream.records) / seconds;
    double cpuSeconds = static_cast<double>(spi.cpuNs.load() - cpuStart) / 1e9;
    block.perCpuSecond = cpuSeconds > 0 ? static_cast<double>(stream.records) / cpuSeconds : 0;
    block.allocations = spi.allocations.load() - allocStart;
    return block;
}

// Records per second of the same bytes received raw.
double RawBlock(const TStream& stream) {
    int writer = -1;
    int reader = -1;
    if (!MakeLoopbackPair(&writer, &reader)) return 0;
    auto start = Clock::now();
    std::thread sender([&] {
        for (const testfront::TBytes& chunk : stream.chunks) {
            size_t at = 0;
            while (at < chunk.size()) {
                ssize_t n = write(writer, chunk.data() + at, chunk.size() - at);
                if (n <= 0) return;
                at += static_cast<size_t>(n);
            }
        }
    });
    std::vector<char> buffer(65536);
    long long received = 0;
    while (received < stream.bytes) {
        ssize_t n = read(reader, buffer.data(), buffer.size());
        if (n <= 0) break;
        received += n;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    close(writer);
    close(reader);
    return static_cast<double>(stream.records) / seconds;
}

struct TSummary {
    double min, median, max;
};

TSummary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return TSummary{values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 7;
    long long records = 400000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--records") == 0)
            records = std::max(1000LL, std::atoll(argv[i + 1]));
    }

    CFrontKeys keys;
    std::string error;
    if (!keys.LoadDefault(&error)) {
        std::printf("cannot load the test keys: %s\n", error.c_str());
        return 1;
    }
    testfront::TConversationSettings settings;
    settings.keys = &keys;
    testfront::CFrontConversation conversation(settings);
    testfront::CTestFront front;
    front.SetConversation(&conversation);
    if (!front.Start()) {
        std::printf("the test front cannot listen\n");
        return 1;
    }
    CCountingSpi spi;
    // The engine's counter files go to a scratch directory, removed at the end.
    char flowDir[] = "/tmp/md_benchXXXXXX";
    if (mkdtemp(flowDir) == nullptr) return 1;
    std::string flowPath = std::string(flowDir) + "/";
    auto removeFlows = [&] {
        for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con"})
            unlink((flowPath + name).c_str());
        rmdir(flowDir);
    };
    CQometMoxlUserApi* api = CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), false, false);
    if (api == nullptr) return 1;
    api->RegisterSpi(&spi);
    std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
    api->RegisterFront(&location[0]);
    api->Init();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!spi.connected.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!spi.connected.load()) {
        std::printf("the engine did not connect\n");
        api->Release();
        removeFlows();
        return 1;
    }

    struct TKind {
        const char* name;
        bool increments;
    } kinds[] = {{"whole records (0xf101, 7 per package)", false},
                 {"increments (0xf103, 1 per package)", true}};
    std::printf("md_bench: %d block pairs of %lld records per kind\n", blocks, records);
    for (const TKind& kind : kinds) {
        TStream stream = BuildStream(kind.increments, records);
        // Warm-up: every instrument cached, buffers grown.
        long long warmAllocations = EngineBlock(front, 0, spi, stream).allocations;
        std::vector<double> engine, cpu, raw, ratio;
        long long allocations = 0;
        for (int b = 0; b < blocks; b++) {
            TEngineBlock e = EngineBlock(front, 0, spi, stream);
            double r = RawBlock(stream);
            allocations += e.allocations;
            engine.push_back(e.perSecond);
            cpu.push_back(e.perCpuSecond);
            raw.push_back(r);
            ratio.push_back(r > 0 ? e.perSecond / r : 0);
        }
        TSummary e = Summarise(engine), c = Summarise(cpu), r = Summarise(raw),
                 q = Summarise(ratio);
        std::printf("%s, %lld bytes per block\n", kind.name, stream.bytes);
        std::printf("  engine records/s  min %.0f  median %.0f  max %.0f\n", e.min, e.median,
                    e.max);
        std::printf("  engine records per reactor CPU second  min %.0f  median %.0f  max %.0f\n",
                    c.min, c.median, c.max);
        std::printf("  raw    records/s  min %.0f  median %.0f  max %.0f\n", r.min, r.median,
                    r.max);
        std::printf("  ratio engine/raw  min %.4f  median %.4f  max %.4f\n", q.min, q.median,
                    q.max);
        std::printf("  reactor-thread allocations: %lld over %lld records (warm-up: %lld)\n",
                    allocations, records * blocks, warmAllocations);
    }
    api->Release();
    front.Stop();
    removeFlows();
    return 0;
}
