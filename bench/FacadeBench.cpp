// What the facades add, each measured beside the engine itself in the same run:
//
// - round trip: ReqOrderInsert on the application thread to OnRspOrderInsert on the reactor
//   thread, through the trading facade (CQometMoxlTraderApi / CQometMoxlTraderSpi) and through
//   the engine (CQometMoxlUserApi / CQometMoxlUserSpi), two connections to one local test front
//   over 127.0.0.1 that answers each order with its TID + 1. The two run in alternating blocks
//   so that both see the same load; each block pair gives the ratio of their medians (facade /
//   engine). Printed: p50 and p99 of each, and the block ratios as min / median / max.
// - market-data callbacks: depth-market-data packages dispatched by an engine to the
//   application's callback object, once through the market-data facade (the facade's callback
//   side registered with the engine, passing each call on to a CQometMoxlMdSpi) and once
//   directly (a CQometMoxlUserSpi registered with the engine), in alternating blocks; each block
//   pair gives the ratio of the callback rates (facade / engine).
//
//   facade_bench [--blocks N] [--per-block N]
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "MoxData.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "userapi_ka/QometMoxlMdApiImpl.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

namespace {

// When the reply to which request arrived; written on the reactor thread.
struct TReplySeen {
    std::atomic<uint64_t> at{0};
    std::atomic<int> id{-1};
    std::atomic<bool> connected{false};

    void Note(int requestId) {
        at.store(NowNs(), std::memory_order_relaxed);
        id.store(requestId, std::memory_order_release);
    }
    uint64_t WaitFor(int requestId) {
        while (id.load(std::memory_order_acquire) != requestId) sched_yield();
        return at.load(std::memory_order_relaxed);
    }
};

class CEngineSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { seen.connected = true; }
    void OnRspOrderInsert(CQometMoxlInputOrderField*, CQometMoxlRspInfoField*, int requestId,
                          bool) override {
        seen.Note(requestId);
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* depth) override {
        depthCount += depth->Volume > 0 ? 1 : 0;
    }
    TReplySeen seen;
    long depthCount = 0;
};

class CTraderSpi : public CQometMoxlTraderSpi {
public:
    void OnFrontConnected() override { seen.connected = true; }
    void OnRspOrderInsert(CQometMoxlInputOrderField*, CQometMoxlRspInfoField*, int requestId,
                          bool) override {
        seen.Note(requestId);
    }
    TReplySeen seen;
};

class CMdSpi : public CQometMoxlMdSpi {
public:
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* depth) override {
        depthCount += depth->Volume > 0 ? 1 : 0;
    }
    long depthCount = 0;
};

bool WaitConnected(const TReplySeen& seen) {
    for (int i = 0; i < 10000 && !seen.connected.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return seen.connected.load();
}

// One round trip through an interface with ReqOrderInsert.
template <typename Api>
uint64_t RoundTrip(Api* api, TReplySeen& seen, CQometMoxlInputOrderField* order, int id) {
    uint64_t start = NowNs();
    if (api->ReqOrderInsert(order, id) != 0) {
        std::fprintf(stderr, "facade_bench: request refused\n");
        std::exit(1);
    }
    return seen.WaitFor(id) - start;
}

int RunRoundTrips(int blocks, int perBlock) {
    CFrontKeys keys;
    std::string error;
    if (!keys.LoadDefault(&error)) {
        std::fprintf(stderr, "facade_bench: %s\n", error.c_str());
        return 1;
    }
    testfront::TConversationSettings settings;
    settings.keys = &keys;
    testfront::CFrontConversation conversation(settings);
    testfront::CTestFront front;
    front.SetRecording(false);
    front.SetConversation(&conversation);
    front.SetScript([](int, const testfront::TFrontPackage& request) {
        testfront::TFrontPackage reply = request;
        reply.tid = request.tid + 1;
        reply.series = 0;
        reply.sequence = 0;
        return std::vector<testfront::TFrontPackage>{reply};
    });
    if (!front.Start()) return 1;
    std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());

    CEngineSpi engineSpi;
    CQometMoxlUserApi* engine = CQometMoxlUserApi::CreateMoxlUserApi("", false, false);
    engine->RegisterSpi(&engineSpi);
    engine->RegisterFront(&location[0]);
    engine->Init();
    CTraderSpi traderSpi;
    CQometMoxlTraderApi* trader = CQometMoxlTraderApi::CreateMoxlTraderApi("");
    trader->RegisterSpi(&traderSpi);
    trader->RegisterFront(&location[0]);
    trader->Init();
    if (!WaitConnected(engineSpi.seen) || !WaitConnected(traderSpi.seen)) {
        std::fprintf(stderr, "facade_bench: no connection\n");
        return 1;
    }

    CQometMoxlInputOrderField order = {};
    std::strcpy(order.BrokerID, "9999");
    std::strcpy(order.InvestorID, "bench");
    std::strcpy(order.InstrumentID, "ag2612");
    order.VolumeTotalOriginal = 1;
    int id = 0;
    for (int i = 0; i < perBlock; i++) {  // warm-up of both
        RoundTrip(engine, engineSpi.seen, &order, ++id);
        RoundTrip(trader, traderSpi.seen, &order, ++id);
    }
    std::vector<uint64_t> allEngine, allFacade;
    std::vector<double> ratios;
    for (int block = 0; block < blocks; block++) {
        std::vector<uint64_t> viaEngine, viaFacade;
        for (int i = 0; i < perBlock; i++)
            viaEngine.push_back(RoundTrip(engine, engineSpi.seen, &order, ++id));
        for (int i = 0; i < perBlock; i++)
            viaFacade.push_back(RoundTrip(trader, traderSpi.seen, &order, ++id));
        ratios.push_back(Percentile(viaFacade, 0.5) / Percentile(viaEngine, 0.5));
        allEngine.insert(allEngine.end(), viaEngine.begin(), viaEngine.end());
        allFacade.insert(allFacade.end(), viaFacade.begin(), viaFacade.end());
    }
    trader->Release();
    engine->Release();
    front.Stop();

    TSpread spread = SpreadOf(ratios);
    std::printf("round trip (ReqOrderInsert -> OnRspOrderInsert), %d blocks of %d:\n", blocks,
                perBlock);
    std::printf("  engine  p50 %8.0f ns  p99 %8.0f ns\n", Percentile(allEngine, 0.5),
                Percentile(allEngine, 0.99));
    std::printf("  facade  p50 %8.0f ns  p99 %8.0f ns\n", Percentile(allFacade, 0.5),
                Percentile(allFacade, 0.99));
    std::printf("  facade / engine per block: min %.3f  median %.3f  max %.3f  (at most 1.05)\n",
                spread.min, spread.median, spread.max);
    return 0;
}

// Dispatches the package count times; callbacks per second.
double CallbackRate(CQometMoxlUserApiImpl* engine, CMOXLPackage* package, int count) {
    uint64_t start = NowNs();
    for (int i = 0; i < count; i++) engine->HandleResponse(package, 0);
    return static_cast<double>(count) * 1e9 / static_cast<double>(NowNs() - start);
}

int RunMarketData(int blocks, int perBlock) {
    CMOXDepthMarketDataField depth = {};
    std::strcpy(depth.TradingDay, "20261214");
    std::strcpy(depth.InstrumentID, "ag2612");
    std::strcpy(depth.ExchangeID, "SHFE");
    depth.LastPrice = 5123.0;
    depth.Volume = 12;
    depth.BidPrice1 = 5122.0;
    depth.AskPrice1 = 5124.0;
    testfront::TFrontPackage wire = testfront::MakePackage(kTidRtnDepthMarketData);
    testfront::AddRecord(wire, depth);
    CMOXLPackage package;
    package.ConstructAllocate(4000, 1000);
    if (!testfront::WritePackage(wire, &package)) return 1;

    // Two engines without threads: one calls the application's engine callback object, the
    // other the market-data facade's callback side, which passes the call to a CQometMoxlMdSpi.
    CQometMoxlUserApiImpl* direct = CQometMoxlUserApiImpl::Create("", false, false);
    CQometMoxlUserApiImpl* behindFacade = CQometMoxlUserApiImpl::Create("", false, false);
    CEngineSpi engineSpi;
    direct->RegisterSpi(&engineSpi);
    CMdSpi mdSpi;
    CQometMoxlMdApi* md = CQometMoxlMdApi::CreateMoxlMdApi("", false, false);
    md->RegisterSpi(&mdSpi);
    behindFacade->RegisterSpi(static_cast<CMoxlMdApiImpl*>(md));

    CallbackRate(direct, &package, perBlock);
    CallbackRate(behindFacade, &package, perBlock);
    std::vector<double> ratios, engineRates, facadeRates;
    for (int block = 0; block < blocks; block++) {
        double viaEngine = CallbackRate(direct, &package, perBlock);
        double viaFacade = CallbackRate(behindFacade, &package, perBlock);
        engineRates.push_back(viaEngine);
        facadeRates.push_back(viaFacade);
        ratios.push_back(viaFacade / viaEngine);
    }
    long expected = static_cast<long>(blocks + 1) * perBlock;
    bool complete = engineSpi.depthCount == expected && mdSpi.depthCount == expected;
    behindFacade->Release();
    direct->Release();
    std::thread([md] { md->Release(); }).join();

    TSpread spread = SpreadOf(ratios);
    std::printf("depth-market-data callbacks, %d blocks of %d:\n", blocks, perBlock);
    std::printf("  engine  median %.0f callbacks/s\n", SpreadOf(engineRates).median);
    std::printf("  facade  median %.0f callbacks/s\n", SpreadOf(facadeRates).median);
    std::printf("  facade / engine per block: min %.3f  median %.3f  max %.3f  (at least 0.95)\n",
                spread.min, spread.median, spread.max);
    if (!complete) {
        std::fprintf(stderr, "facade_bench: callbacks missing\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 20;
    int perBlock = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--per-block") == 0)
            perBlock = std::max(1, std::atoi(argv[i + 1]));
    }
    if (RunRoundTrips(blocks, perBlock) != 0) return 1;
    // Dispatched on a thread of its own, as the library's threads run callbacks: a thread that
    // ran a facade callback counts as the library's, where Release does not wait.
    int result = 1;
    std::thread dispatcher([&] { result = RunMarketData(blocks * 20, perBlock * 5); });
    dispatcher.join();
    return result;
}
