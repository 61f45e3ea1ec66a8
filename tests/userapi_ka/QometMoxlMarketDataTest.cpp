// Market data through the engine against the local test front on loopback: subscriptions split
// into runs of full packages, depth data (whole records and increments) merged and delivered,
// the cache emptied with the session, and callbacks that call requests while the session ends
// and other threads send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "ExternalProgram.h"
#include "FakeClock.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "IntakeTestSupport.h"
#include "LoopbackService.h"
#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "event/SelectReactor.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

namespace {

using testfront::CTestFront;
using testfront::TFrontPackage;

using testsupport::WaitFor;

// The patience for the front to take in the largest subscriptions (100,000 instruments, or a
// whole send cache after the front reads again): about 3.5 s in the address sanitizer's build
// on an idle machine.
const int kLargeSubscriptionPatienceMs = testsupport::LongWorkPatienceMs(3500);

// Keeps the connection events and the last depth record of each instrument. Reactor thread;
// an optional hook runs inside every depth callback.
class CMarketDataSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { connected++; }
    void OnFrontDisconnected(int) override { disconnected++; }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        if (hook) hook();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_last[record->InstrumentID] = *record;
        records++;
    }
    bool Last(const std::string& instrument, CQometMoxlDepthMarketDataField* record) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_last.find(instrument);
        if (found == m_last.end()) return false;
        *record = found->second;
        return true;
    }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<long long> records{0};
    std::function<void()> hook;  // set before Init

private:
    std::mutex m_mutex;
    std::map<std::string, CQometMoxlDepthMarketDataField> m_last;
};

class MarketDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        testfront::TConversationSettings settings;
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, settings, conversation));
        front.SetRecording(true);
        ASSERT_TRUE(front.Start());
    }
    void TearDown() override {
        feeds.clear();
        if (api != nullptr) api->Release();
        front.Stop();
    }
    // stepped: the engine's reactor runs on the test's clock, so that the reconnection after a
    // lost session comes as soon as the clock is stepped past the connector's delay.
    void Connect(bool stepped = false) {
        if (stepped) {
            api = enginetest::NewEngineOnClock(flows.Path(), &clock);
        } else {
            api = CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
        }
        ASSERT_NE(nullptr, api);
        enginetest::StartOnLoopback(api, &spi, front.GetPort());
        ASSERT_TRUE(WaitFor([&] { return spi.connected.load() == 1; }));
    }
    std::vector<TFrontPackage> ReceivedOf(DWORD tid) {
        std::vector<TFrontPackage> found;
        for (const TFrontPackage& package : front.Received())
            if (package.tid == tid) found.push_back(package);
        return found;
    }
    // Runs a feed to the client until it has sent its packages.
    void Feed(int client, const testfront::TDepthFeedSettings& settings) {
        feeds.emplace_back(new testfront::CFrontDepthFeed(&front, client, settings));
        feeds.back()->Start();
        ASSERT_TRUE(WaitFor([&] { return feeds.back()->Finished(); }));
        EXPECT_EQ(settings.packages, feeds.back()->PackagesSent());
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    CTestFront front;
    CMarketDataSpi spi;
    fakes::CFakeClock clock;  // drives the engine's reactor in the tests that step
    CQometMoxlUserApi* api = nullptr;
    std::vector<std::unique_ptr<testfront::CFrontDepthFeed>> feeds;
};

std::vector<std::string> Names(int count, size_t length = 6) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string name = "IF" + std::to_string(1000 + i);
        name.resize(std::max(length, name.size()), 'x');
        names.push_back(name);
    }
    return names;
}

TEST_F(MarketDataTest, SubscriptionsGoOutAsRunsOfFullPackages) {
    Connect();
    struct Case {
        const char* name;
        std::function<int(CQometMoxlUserApi*)> call;
        DWORD tid;
        std::vector<size_t> records;  // per package
    };
    std::vector<std::string> names35 = Names(35);
    std::vector<char*> p35;
    for (std::string& name : names35) p35.push_back(&name[0]);
    std::vector<CQometMoxlExchangeField> exchanges(100);
    for (size_t i = 0; i < exchanges.size(); i++)
        std::strcpy(exchanges[i].ExchangeID, ("X" + std::to_string(i)).c_str());
    Case cases[] = {
        {"35 instruments",
         [&](CQometMoxlUserApi* a) { return a->SubscribeMarketData(p35.data(), 35); },
         0x4401,
         {34, 1}},
        {"34 instruments",
         [&](CQometMoxlUserApi* a) { return a->UnSubscribeMarketData(p35.data(), 34); },
         0x4403,
         {34}},
        {"no instrument",
         [&](CQometMoxlUserApi* a) { return a->SubscribeForQuoteRsp(p35.data(), 0); },
         0x4409,
         {0}},
        {"one instrument",
         [&](CQometMoxlUserApi* a) { return a->UnSubscribeForQuoteRsp(p35.data(), 1); },
         0x440b,
         {1}},
        {"100 exchanges",
         [&](CQometMoxlUserApi* a) {
             return a->SubscribeMarketDataByExchange(exchanges.data(), 100);
         },
         0x4405,
         {53, 47}},
        {"53 exchanges",
         [&](CQometMoxlUserApi* a) {
             return a->UnSubscribeMarketDataByExchange(exchanges.data(), 53);
         },
         0x4407,
         {53}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, c.call(api));
        ASSERT_TRUE(WaitFor([&] { return ReceivedOf(c.tid).size() >= c.records.size(); }));
        std::vector<TFrontPackage> packages = ReceivedOf(c.tid);
        ASSERT_EQ(c.records.size(), packages.size());
        for (size_t i = 0; i < packages.size(); i++) {
            EXPECT_EQ(c.records[i], packages[i].fields.size());
            EXPECT_EQ('L', packages[i].chain);
            EXPECT_EQ(0u, packages[i].requestId);
        }
    }
    // In list order across the packages.
    std::vector<TFrontPackage> sub = ReceivedOf(kTidReqSubMarketData);
    std::vector<CMOXSpecificInstrumentField> first =
        testfront::RecordsOf<CMOXSpecificInstrumentField>(sub[0]);
    EXPECT_STREQ("IF1000", first[0].InstrumentID);
    EXPECT_STREQ("", first[0].OldInstrumentID);
    EXPECT_STREQ("IF1034",
                 testfront::RecordsOf<CMOXSpecificInstrumentField>(sub[1])[0].InstrumentID);
    std::vector<TFrontPackage> byExchange = ReceivedOf(kTidReqSubMarketDataByExchange);
    EXPECT_STREQ("X53", testfront::RecordsOf<CMOXExchangeField>(byExchange[1])[0].ExchangeID);
}

TEST_F(MarketDataTest, RecordContentsAreCutAndTerminated) {
    Connect();
    std::string longName(90, 'L');
    char* instruments[] = {&longName[0], nullptr, const_cast<char*>("IH2612")};
    EXPECT_EQ(0, api->SubscribeMarketData(instruments, 3));
    CQometMoxlExchangeField exchange = {};
    std::memset(exchange.ExchangeID, 'E', sizeof(exchange.ExchangeID));
    std::memset(exchange.ExchangeName, 'N', sizeof(exchange.ExchangeName));
    exchange.ExchangeProperty = '7';
    EXPECT_EQ(0, api->SubscribeMarketDataByExchange(&exchange, 1));
    ASSERT_TRUE(WaitFor([&] { return ReceivedOf(kTidReqSubMarketDataByExchange).size() == 1; }));
    std::vector<CMOXSpecificInstrumentField> sent =
        testfront::RecordsOf<CMOXSpecificInstrumentField>(ReceivedOf(kTidReqSubMarketData).at(0));
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(std::string(80, 'L'), sent[0].InstrumentID);
    EXPECT_STREQ("", sent[1].InstrumentID);
    EXPECT_STREQ("IH2612", sent[2].InstrumentID);
    CMOXExchangeField record = {};
    ASSERT_TRUE(testfront::FirstRecord(ReceivedOf(kTidReqSubMarketDataByExchange).at(0), &record));
    EXPECT_EQ(std::string(8, 'E'), record.ExchangeID);
    EXPECT_EQ(std::string(60, 'N'), record.ExchangeName);
    EXPECT_EQ('7', record.ExchangeProperty);
}

TEST_F(MarketDataTest, SubscriptionsWithoutASessionAreRefused) {
    api = CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    char* instruments[] = {const_cast<char*>("IF2612")};
    CQometMoxlExchangeField exchange = {};
    EXPECT_EQ(-1, api->SubscribeMarketData(instruments, 1));
    EXPECT_EQ(-1, api->UnSubscribeForQuoteRsp(instruments, 0));
    EXPECT_EQ(-1, api->SubscribeMarketDataByExchange(&exchange, 1));
    EXPECT_EQ(-1, api->SubscribeMarketData(nullptr, 3));
}

// A front that reads takes a subscription of any size whole, even one of more raw bytes than
// the whole send cache holds (60,000 names of 80 characters): 0, and every instrument arrives,
// in order.
TEST_F(MarketDataTest, ReadingFrontGetsAnySubscriptionWhole) {
    Connect();
    struct TCase {
        const char* prefix;
        int count;
        size_t length;
    };
    const TCase cases[] = {{"A", 100000, 0}, {"B", 60000, 80}};
    size_t before = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<std::string> names;
        for (int i = 0; i < c.count; i++) {
            std::string name = c.prefix + std::to_string(i);
            name.resize(std::max(c.length, name.size()), 'x');
            names.push_back(name);
        }
        std::vector<char*> pointers;
        for (std::string& name : names) pointers.push_back(&name[0]);
        ASSERT_EQ(0, api->SubscribeMarketData(pointers.data(), c.count));
        auto received = [&] {
            std::vector<std::string> got;
            for (const TFrontPackage& package : ReceivedOf(kTidReqSubMarketData))
                for (const CMOXSpecificInstrumentField& record :
                     testfront::RecordsOf<CMOXSpecificInstrumentField>(package))
                    got.push_back(record.InstrumentID);
            return got;
        };
        ASSERT_TRUE(WaitFor([&] { return received().size() >= before + names.size(); },
                            kLargeSubscriptionPatienceMs, 20));
        std::vector<std::string> got = received();
        EXPECT_EQ(names,
                  std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()));
        before = got.size();
    }
}

// A front that stops reading: the socket buffers fill, then the session's send cache, and every
// subscription is sent whole (0) or not at all (-9): taken whole while the cache is below its
// mark, the last such call going past it, and refused once the cache is at the mark. Once the
// front reads again it has received exactly the instruments of the calls that returned 0. In
// each call the first 34 instruments have short names and the rest long ones, so that a call's
// first package is much smaller than the others. A call larger than the socket buffers and the
// whole cache together, made once the cache has reached its mark, goes whole or not at all as
// well: refused while the cache stays at the mark, taken whole if the socket has taken enough
// meanwhile (the kernel may still grow its buffers) to bring the cache below it.
TEST_F(MarketDataTest, StoppedFrontGetsEachSubscriptionWholeOrNotAtAll) {
    Connect();
    ASSERT_TRUE(front.StopReading(0, true));
    // A name that tells the call (-1: the large first one) and the instrument, padded to length.
    auto name = [](int call, int index, size_t length) {
        std::string text = std::to_string(call) + ":" + std::to_string(index) + ":";
        text.resize(std::max(length, text.size()), 'x');
        return text;
    };
    auto subscribe = [&](int call, int count, int shortNames) {
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) names.push_back(name(call, i, i < shortNames ? 0 : 80));
        std::vector<char*> pointers;
        for (std::string& text : names) pointers.push_back(&text[0]);
        return api->SubscribeMarketData(pointers.data(), count);
    };
    std::map<int, int> carried;  // call -> instruments, for the calls that returned 0
    std::map<int, int> results;
    const int perCall = 200;
    int refused = 0;
    for (int call = 0; call < 20000 && refused < 20; call++) {
        results[call] = subscribe(call, perCall, 34);
        ASSERT_TRUE(results[call] == 0 || results[call] == QOMET_REQUEST_SEND_CACHE_FULL)
            << "call " << call << ": " << results[call];
        if (results[call] == 0) carried[call] = perCall;
        if (results[call] != 0) refused++;
    }
    ASSERT_EQ(20, refused);
    const int largeCount = 300000;
    results[-1] = subscribe(-1, largeCount, 0);
    ASSERT_TRUE(results[-1] == 0 || results[-1] == QOMET_REQUEST_SEND_CACHE_FULL) << results[-1];
    if (results[-1] == 0) carried[-1] = largeCount;

    // Reading again: the cache drains, a marker goes out after everything sent before it.
    ASSERT_TRUE(front.StopReading(0, false));
    char* marker[] = {const_cast<char*>("marker")};
    ASSERT_TRUE(WaitFor([&] { return api->UnSubscribeForQuoteRsp(marker, 1) == 0; },
                        kLargeSubscriptionPatienceMs));
    ASSERT_TRUE(WaitFor([&] { return !ReceivedOf(kTidReqUnSubForQuoteRsp).empty(); },
                        kLargeSubscriptionPatienceMs, 20));

    std::map<int, int> received;  // call -> instruments the front got
    long long total = 0;
    for (const TFrontPackage& package : ReceivedOf(kTidReqSubMarketData)) {
        for (const CMOXSpecificInstrumentField& record :
             testfront::RecordsOf<CMOXSpecificInstrumentField>(package)) {
            received[std::stoi(record.InstrumentID)]++;
            total++;
        }
    }
    long long sum = 0;
    std::vector<std::string> wrong;
    for (const auto& entry : results) {
        int want = carried.count(entry.first) != 0 ? carried[entry.first] : 0;
        sum += want;
        if (received[entry.first] != want)
            wrong.push_back("call " + std::to_string(entry.first) + " returned " +
                            std::to_string(entry.second) + ", the front got " +
                            std::to_string(received[entry.first]) + " instruments");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " calls, the first: " << wrong.front();
    EXPECT_EQ(sum, total);
    EXPECT_GT(carried.size(), 1u);  // the cache filled over several calls
}

TEST_F(MarketDataTest, WholeRecordsAndIncrementsArriveMerged) {
    Connect();
    testfront::TDepthFeedSettings settings;
    settings.instruments = {"IF2612", "IH2612", "IC2612"};
    settings.increments = true;
    settings.packages = 3 + 30;  // one whole record each, then ten increments each
    Feed(0, settings);
    ASSERT_TRUE(WaitFor([&] { return spi.records.load() == 33; }));
    // IF2612: whole record at tick 1, last increment at tick 3 + 28 = 31 (ticks 4, 7, ... 31).
    CQometMoxlDepthMarketDataField got = {};
    ASSERT_TRUE(spi.Last("IF2612", &got));
    CMOXDepthMarketDataField whole = testfront::MakeDepthRecord("IF2612", 1);
    CMOXDepthMarketDataField latest = testfront::MakeDepthRecord("IF2612", 31);
    EXPECT_EQ(latest.LastPrice, got.LastPrice);
    EXPECT_EQ(latest.Volume, got.Volume);
    EXPECT_EQ(latest.BidPrice1, got.BidPrice1);
    EXPECT_EQ(latest.AskVolume1, got.AskVolume1);
    EXPECT_EQ(latest.UpdateMillisec, got.UpdateMillisec);
    // Not carried by increments: the whole record's values.
    EXPECT_EQ(whole.BidPrice2, got.BidPrice2);
    EXPECT_EQ(whole.AskPrice5, got.AskPrice5);
    EXPECT_EQ(whole.HighestPrice, got.HighestPrice);
    EXPECT_STREQ("IF2612", got.ExchangeInstID);
    EXPECT_STREQ("QEX", got.ExchangeID);

    // Whole records arrive as sent.
    settings.increments = false;
    settings.packages = 5;  // 35 records
    Feed(0, settings);
    ASSERT_TRUE(WaitFor([&] { return spi.records.load() == 33 + 35; }));
    ASSERT_TRUE(spi.Last("IH2612", &got));
    CMOXDepthMarketDataField expected = testfront::MakeDepthRecord("IH2612", 35);
    EXPECT_EQ(expected.LastPrice, got.LastPrice);
    EXPECT_EQ(expected.AskPrice5, got.AskPrice5);
    EXPECT_EQ(expected.Volume, got.Volume);
    EXPECT_EQ(expected.BandingLowerPrice, got.BandingLowerPrice);
}

TEST_F(MarketDataTest, TheCacheEndsWithTheSession) {
    Connect(true);
    ASSERT_TRUE(
        front.Send(0, testfront::MakeDepthSnapshot({testfront::MakeDepthRecord("IF2612", 8)})));
    ASSERT_TRUE(WaitFor([&] { return spi.records.load() == 1; }));
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() == 2; }));
    EXPECT_EQ(1, spi.disconnected.load());
    ASSERT_TRUE(front.Send(1, testfront::MakeDepthIncrement("IF2612", 9)));
    ASSERT_TRUE(WaitFor([&] { return spi.records.load() == 2; }));
    CQometMoxlDepthMarketDataField got = {};
    ASSERT_TRUE(spi.Last("IF2612", &got));
    EXPECT_EQ(testfront::MakeDepthRecord("IF2612", 9).LastPrice, got.LastPrice);
    // A fresh record: nothing of the whole record before the disconnection.
    EXPECT_EQ(0, got.PreSettlementPrice);
    EXPECT_EQ(0, got.AskPrice5);
    EXPECT_STREQ("", got.ExchangeInstID);
}

// Depth callbacks (increments under the cache lock, whole records without it) call requests
// while another thread subscribes in a loop and the session ends underneath: nothing hangs,
// and data flows again on the next session.
TEST_F(MarketDataTest, CallbacksCallingRequestsCannotDeadlockTheEngine) {
    std::atomic<int> results{0};
    spi.hook = [&] {
        char* instruments[] = {const_cast<char*>("IF2612")};
        CQometMoxlQryInstrumentField query = {};
        api->SubscribeMarketData(instruments, 1);
        api->ReqQryInstrument(&query, 7);
        results++;
    };
    Connect(true);
    std::atomic<bool> stop{false};
    std::thread hammer([&] {
        char* instruments[] = {const_cast<char*>("IH2612"), const_cast<char*>("IC2612")};
        for (int i = 0; i < 100000 && !stop; i++) {
            api->UnSubscribeMarketData(instruments, 2);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    testfront::TDepthFeedSettings settings;
    settings.instruments = {"IF2612", "IH2612"};
    settings.increments = true;
    settings.packages = 5000;
    feeds.emplace_back(new testfront::CFrontDepthFeed(&front, 0, settings));
    feeds.back()->Start();
    EXPECT_TRUE(WaitFor([&] { return spi.records.load() >= 300; }));
    front.Close(0);
    EXPECT_TRUE(clock.StepUntil([&] { return spi.connected.load() == 2; }));
    long long before = spi.records.load();
    settings.increments = false;
    settings.packages = 200;
    Feed(1, settings);
    EXPECT_TRUE(WaitFor([&] { return spi.records.load() >= before + 200 * 7; }));
    stop = true;
    hammer.join();
    EXPECT_GT(results.load(), 0);
}

// The front as a program: an application subscribes on loopback and the program's feed starts
// for the subscribed instruments, whole records first, then increments.
TEST(MarketDataProgramTest, AnApplicationSubscribesAgainstTheFrontProgram) {
    testfront::CExternalProgram program;
    ASSERT_TRUE(program.Start({QOMET_TESTFRONT_SERVER, "--port", "0", "--seconds", "60",
                               "--depth-feed", "increment", "--depth-rate", "2000"}));
    int port = program.WaitForListeningPort();
    ASSERT_NE(0, port) << program.Log();
    CTempFolder flows;
    CMarketDataSpi spi;
    CQometMoxlUserApi* api =
        CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    enginetest::StartOnLoopback(api, &spi, port);
    EXPECT_TRUE(WaitFor([&] { return spi.connected.load() == 1; })) << program.Log();
    char* instruments[] = {const_cast<char*>("IF2612"), const_cast<char*>("IH2612")};
    EXPECT_EQ(0, api->SubscribeMarketData(instruments, 2));
    EXPECT_TRUE(WaitFor([&] { return spi.records.load() >= 50; })) << program.Log();
    api->Release();
    program.Stop();
    CQometMoxlDepthMarketDataField got = {};
    ASSERT_TRUE(spi.Last("IH2612", &got));
    EXPECT_GT(got.LastPrice, 1000);
    // Carried by the whole record only.
    EXPECT_STREQ("IH2612", got.ExchangeInstID);
    EXPECT_FALSE(spi.Last("IC2612", &got));
}

}  // namespace
