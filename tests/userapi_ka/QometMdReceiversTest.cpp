// Market data over UDP and multicast through the engine: the test front speaks the TCP
// conversation (login, group notice) and its UDP side the records. Depth records are completed
// from the engine's depth cache, filled by whole records over TCP first; multicast runs inside
// the test's own network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "IntakeTestSupport.h"
#include "LoopbackUdpSocket.h"
#include "MoxData.h"
#include "NetNamespace.h"
#include "OpenDescriptors.h"
#include "QometMoxlUserApi.h"
#include "ScriptedNameServer.h"
#include "TestFront.h"
#include "TestFrontUdp.h"
#include "userapi_ka/QometMdReceivers.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"
#include "userapi_ka/QometMoxlUserApiImplBase.h"
#include "userapi_ka/UdpMDUserApiImplBase.h"

namespace {

using testfront::TFrontPackage;

using testsupport::WaitFor;

// Records what arrives; depth and for-quote records come from the receiver's thread.
class CReceiverSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { connected++; }
    void OnFrontDisconnected(int) override { disconnected++; }
    void OnRspUserLogin(CQometMoxlRspUserLoginField* login, CQometMoxlRspInfoField*, int,
                        bool) override {
        if (login != nullptr) sessionId = login->SessionID;
        logins++;
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        if (hook) hook();
        std::lock_guard<std::mutex> guard(mutex);
        depth.push_back(*record);
    }
    void OnRtnForQuoteRsp(CQometMoxlForQuoteRspField* record) override {
        std::lock_guard<std::mutex> guard(mutex);
        quotes.push_back(*record);
    }
    size_t DepthCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return depth.size();
    }
    CQometMoxlDepthMarketDataField LastDepth() {
        std::lock_guard<std::mutex> guard(mutex);
        return depth.back();
    }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> logins{0};
    std::atomic<int> sessionId{0};
    std::mutex mutex;
    std::vector<CQometMoxlDepthMarketDataField> depth;
    std::vector<CQometMoxlForQuoteRspField> quotes;
    std::function<void()> hook;  // runs inside each depth callback; set before Connect
};

class MdReceiversTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(keys.LoadDefault(&error)) << error;
        testfront::TConversationSettings settings;
        settings.keys = &keys;
        conversation.reset(new testfront::CFrontConversation(settings));
        front.SetConversation(conversation.get());
        ASSERT_TRUE(front.Start());
    }
    void TearDown() override {
        if (api != nullptr) api->Release();
        front.Stop();
        udp.Stop();
    }
    // An engine whose reactor and receivers' reactors run on the test's clock, so that
    // reconnections and repeated logins come as soon as it is stepped.
    CQometMoxlUserApiImpl* SteppedEngine(bool useUdp, bool multicast) {
        return enginetest::NewEngineOnClock(flows.Path(), &clock, useUdp, multicast);
    }
    void Connect(bool useUdp, bool multicast, bool stepped = false) {
        if (stepped) {
            api = SteppedEngine(useUdp, multicast);
        } else {
            api = CQometMoxlUserApiImpl::Create(flows.Path().c_str(), useUdp, multicast);
        }
        ASSERT_NE(nullptr, api);
        api->RegisterSpi(&spi);
        std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
        api->RegisterFront(&location[0]);
        api->Init();
        ASSERT_TRUE(Await([&] { return spi.connected.load() >= 1; }, stepped));
    }
    // The UDP receiver is made and has a session: a TCP login now logs it in at once. A stepped
    // test steps until then before the login and awaits the UDP login unstepped, so that the
    // receiver's repeat timer cannot send the login twice before the front acknowledges it.
    bool UdpSessionUp() {
        auto* engine = dynamic_cast<CQometMoxlUserApiImplBase*>(api);
        CUdpMDUserApiImplBase* receiver = engine->GetMdReceivers()->GetUdpReceiver();
        return receiver != nullptr && receiver->HasSession();
    }
    // Waits for the condition, stepping the clock when the test runs on it.
    bool Await(const std::function<bool()>& condition, bool stepped) {
        return stepped ? clock.StepUntil(condition) : WaitFor(condition);
    }
    // A UDP engine whose one name server answers every query with the test front; started, not
    // yet connected.
    void StartThroughNameServer(bool stepped = false) {
        nameServer.reset(
            new ns_test::CScriptedNameServer({ns_test::OneLoopbackFrontReply(front.GetPort())}));
        if (stepped) {
            api = SteppedEngine(true, false);
        } else {
            api = CQometMoxlUserApiImpl::Create(flows.Path().c_str(), true, false);
        }
        ASSERT_NE(nullptr, api);
        api->RegisterSpi(&spi);
        std::string location = nameServer->Location();
        api->RegisterNameServer(&location[0]);
        CQometMoxlUlkaUserInfoField user = {};
        std::strcpy(user.BrokerID, "9999");
        std::strcpy(user.UserID, "u1");
        api->RegisterUlkaUserInfo(&user);
        api->Init();
    }
    void LogIn(int expectedLogins) {
        ASSERT_TRUE(enginetest::LogIn(api, expectedLogins, "secret-password-1234",
                                      [&] { return spi.logins.load() == expectedLogins; }));
    }
    // A whole record over TCP fills the engine's cache; waits for its callback.
    void Cache(const CMOXDepthMarketDataField& record, int client = 0) {
        size_t before = spi.DepthCount();
        ASSERT_TRUE(front.Send(client, testfront::MakeDepthSnapshot({record})));
        ASSERT_TRUE(WaitFor([&] { return spi.DepthCount() > before; }));
    }
    CQometMoxlDepthMarketDataField Deliver(const std::string& datagram) {
        size_t before = spi.DepthCount();
        EXPECT_TRUE(udp.SendRaw(datagram));
        EXPECT_TRUE(WaitFor([&] { return spi.DepthCount() > before; }));
        return spi.LastDepth();
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    testfront::CTestFrontUdp udp;
    fakes::CFakeClock clock;  // drives the engine's reactors in the tests that step
    CReceiverSpi spi;
    std::unique_ptr<ns_test::CScriptedNameServer> nameServer;
    CQometMoxlUserApi* api = nullptr;
};

CMOXDepthMarketDataField Cached() {
    CMOXDepthMarketDataField record = testfront::MakeDepthRecord("ag2606", 8);
    std::strcpy(record.TradingDay, "20261214");
    std::strcpy(record.ExchangeID, "SHFE");
    std::strcpy(record.ExchangeInstID, "ag2606x");
    record.UpperLimitPrice = 5230.0;
    record.LowerLimitPrice = 4700.0;
    record.PreClosePrice = 5100.0;
    record.PreSettlementPrice = 5090.0;
    record.PreDelta = 0.5;
    record.CurrDelta = 0.25;
    record.BandingUpperPrice = 5300.0;
    record.BandingLowerPrice = 4600.0;
    return record;
}

TEST_F(MdReceiversTest, UdpLoginCarriesTheTcpSessionIdentifier) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    Connect(true, false);
    LogIn(1);
    ASSERT_TRUE(udp.WaitForLogins(1));
    EXPECT_EQ(static_cast<uint32_t>(spi.sessionId.load()), udp.Logins()[0]);
    EXPECT_NE(0u, udp.Logins()[0]);
}

// The front's UDP record beside what the engine's cache holds (Cached()): what the
// application receives and what the cache keeps.
TEST_F(MdReceiversTest, UdpDepthIsCompletedFromTheCache) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    Connect(true, false);
    LogIn(1);
    ASSERT_TRUE(udp.WaitForLogins(1));
    const CMOXDepthMarketDataField cached = Cached();
    Cache(cached);

    CMOXDepthMarketDataField r = {};
    std::strcpy(r.InstrumentID, "ag2606");
    r.LastPrice = DBL_MAX;          // the 0xFF byte: delivered as the largest double
    r.UpperLimitPrice = DBL_MAX;    // unchanged: the cached 5230
    r.PreClosePrice = 0;            // unchanged: the cached 5100
    r.PreSettlementPrice = 5095.0;  // new: delivered and cached
    r.LowerLimitPrice = 1e-10;      // "0.000": unchanged
    CQometMoxlDepthMarketDataField got = Deliver(testfront::MakeUdpDepth(1, r));
    EXPECT_EQ(DBL_MAX, got.LastPrice);
    EXPECT_EQ(5230.0, got.UpperLimitPrice);
    EXPECT_EQ(5100.0, got.PreClosePrice);
    EXPECT_EQ(5095.0, got.PreSettlementPrice);
    EXPECT_EQ(4700.0, got.LowerLimitPrice);
    EXPECT_EQ(0.5, got.PreDelta);
    EXPECT_STREQ("20261214", got.TradingDay);
    EXPECT_STREQ("SHFE", got.ExchangeID);  // empty in the record
    EXPECT_STREQ("ag2606x", got.ExchangeInstID);
    EXPECT_EQ(cached.BidPrice2, got.BidPrice2);
    EXPECT_EQ(cached.AskVolume5, got.AskVolume5);
    EXPECT_EQ(0.0, got.BandingUpperPrice);  // the UDP receiver leaves banding empty

    // The cache took the new PreSettlementPrice and kept its LastPrice.
    r.PreSettlementPrice = 0;
    got = Deliver(testfront::MakeUdpDepth(2, r));
    EXPECT_EQ(5095.0, got.PreSettlementPrice);

    // An instrument the cache does not know: delivered as received, then cached.
    CMOXDepthMarketDataField fresh = {};
    std::strcpy(fresh.InstrumentID, "cu2607");
    std::strcpy(fresh.ExchangeID, "SHFE");
    fresh.UpperLimitPrice = 80000.0;
    got = Deliver(testfront::MakeUdpDepth(3, fresh));
    EXPECT_STREQ("", got.TradingDay);
    EXPECT_EQ(0.0, got.BidPrice2);
    fresh.UpperLimitPrice = 0;
    got = Deliver(testfront::MakeUdpDepth(4, fresh));
    EXPECT_EQ(80000.0, got.UpperLimitPrice);
}

TEST_F(MdReceiversTest, UdpForQuoteAndMalformedRecords) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    Connect(true, false);
    LogIn(1);
    ASSERT_TRUE(udp.WaitForLogins(1));
    // Malformed records are dropped; the session stays and the next record arrives.
    ASSERT_TRUE(udp.SendRaw("`1^" + std::string(700, 'x') + "^~"));
    ASSERT_TRUE(udp.SendRaw("`2^ag2606^" + std::string(100, '9') + "^~"));
    ASSERT_TRUE(udp.SendRaw(""));
    CMOXForQuoteRspField quote = {};
    std::strcpy(quote.InstrumentID, "ag2606");
    std::strcpy(quote.ForQuoteSysID, "FQ-1");
    std::strcpy(quote.ExchangeID, "SHFE");
    ASSERT_TRUE(udp.SendForQuote(quote));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(spi.mutex);
        return !spi.quotes.empty();
    }));
    EXPECT_STREQ("FQ-1", spi.quotes[0].ForQuoteSysID);
    EXPECT_EQ(0u, spi.DepthCount());
}

// A program that the application starts (system, posix_spawn) inherits none of the descriptors
// of a market-data object with UDP, logged in over TCP and UDP: all are close-on-exec.
TEST_F(MdReceiversTest, UdpObjectDescriptorsAreCloseOnExec) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    const std::vector<int> before = testsupport::OpenDescriptors();
    Connect(true, false);
    LogIn(1);
    ASSERT_TRUE(udp.WaitForLogins(1));
    ASSERT_TRUE(UdpSessionUp());
    EXPECT_EQ(std::vector<int>(), testsupport::InheritedSince(before));
}

// Each TCP reconnection ends the UDP session (closed and freed) and logs the new one in with
// the new TCP session's identifier.
TEST_F(MdReceiversTest, TcpReconnectionReplacesTheUdpSession) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    Connect(true, false, true);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(clock.StepUntil([&] { return UdpSessionUp(); }));
        LogIn(round);
        ASSERT_TRUE(udp.WaitForLogins(size_t(round)));
        EXPECT_EQ(size_t(round), udp.Logins().size());
        EXPECT_EQ(static_cast<uint32_t>(spi.sessionId.load()), udp.Logins().back());
        ASSERT_TRUE(front.Close(round - 1));
        ASSERT_TRUE(WaitFor([&] { return !UdpSessionUp(); }));  // ended with the TCP session
        ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() == round + 1; }));
    }
}

// The front of a name server's reply reaches the UDP receiver as well: the reply, taken after
// Init, creates the receiver and starts it, and the TCP login logs it in over UDP.
TEST_F(MdReceiversTest, NameServerFrontReachesTheUdpReceiver) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    ASSERT_NO_FATAL_FAILURE(StartThroughNameServer(true));
    ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() >= 1 && UdpSessionUp(); }));
    LogIn(1);
    ASSERT_TRUE(udp.WaitForLogins(1));
    EXPECT_EQ(static_cast<uint32_t>(spi.sessionId.load()), udp.Logins()[0]);
}

// RegisterFront on an application thread after Init, while the engine's thread creates the
// receiver from a name server's reply, logs in and loses sessions (each reads the receiver), and
// asks the name server again after lost sessions: one receiver, every TCP login reaches it.
// Only the reconnections' waits are stepped; the threads race in real time.
TEST_F(MdReceiversTest, RegisterFrontAfterInitWhileSessionsComeAndGo) {
    ASSERT_TRUE(udp.Start(front.GetPort()));
    ASSERT_NO_FATAL_FAILURE(StartThroughNameServer(true));
    std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
    std::thread registering([&] {
        for (int i = 0; i < 3; i++) {
            api->RegisterFront(&location[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    bool connected = clock.StepUntil([&] { return spi.connected.load() >= 1 && UdpSessionUp(); });
    for (int round = 1; connected && round <= 3; ++round) {
        LogIn(round);
        if (!udp.WaitForLogins(static_cast<size_t>(round))) break;
        EXPECT_EQ(static_cast<uint32_t>(spi.sessionId.load()), udp.Logins().back());
        // The engine's connection is among the front's clients still connected: connects to the
        // same front that lost the connector's race end by themselves and may still be listed,
        // so every one still connected is closed.
        bool closed = false;
        for (int client = front.ClientCount() - 1; client >= 0; client--)
            if (front.IsConnected(client) && front.Close(client)) closed = true;
        EXPECT_TRUE(closed);
        connected = WaitFor([&] { return !UdpSessionUp(); }) && clock.StepUntil([&] {
            return spi.connected.load() == round + 1 && UdpSessionUp();
        });
    }
    registering.join();
    EXPECT_TRUE(connected) << spi.connected.load() << " connections, " << front.ClientCount()
                           << " clients";
    EXPECT_EQ(3u, udp.Logins().size());
    auto* engine = dynamic_cast<CQometMoxlUserApiImplBase*>(api);
    ASSERT_NE(nullptr, engine);
    EXPECT_NE(nullptr, engine->GetMdReceivers()->GetUdpReceiver());
}

// RegisterFront on the receivers alone (no engine behind them, no Init unless the row says so):
// which receiver the switches make and which "udpp" locations reach the UDP receiver.
TEST(MdReceiversRegisterFront, SwitchesMakeOneReceiverAndItsLocations) {
    CLoopbackUdpSocket front;  // a UDP peer for the row that starts the receiver
    const std::string live = "tcp" + front.UdpLocation().substr(4);
    const struct {
        const char* name;
        bool useUdp, multicast, initFirst;
        std::vector<std::string> fronts;
        bool udp, mcast;
        std::set<std::string> locations;
    } cases[] = {
        // clang-format off
        {"udp, two fronts", true, false, false,
         {"tcp://127.0.0.1:9001", "tcp://127.0.0.1:9002"}, true, false,
         {"udpp://127.0.0.1:9001", "udpp://127.0.0.1:9002"}},
        {"udp, one front twice", true, false, false,
         {"tcp://127.0.0.1:9001", "tcp://127.0.0.1:9001"}, true, false,
         {"udpp://127.0.0.1:9001"}},
        {"both switches", true, true, false,
         {"tcp://127.0.0.1:9001", "tcp://127.0.0.1:9002"}, false, true, {}},
        {"no switch", false, false, false, {"tcp://127.0.0.1:9001"}, false, false, {}},
        {"multicast alone", false, true, false, {"tcp://127.0.0.1:9001"}, false, false, {}},
        // UDP market data is IPv4 only: an IPv6 front makes nothing, the next IPv4 front does.
        {"udp, IPv6 front", true, false, false, {"tcp6://[::1]:9001"}, false, false, {}},
        {"udp, IPv6 then IPv4", true, false, false,
         {"tcp6://[::1]:9001", "tcp://127.0.0.1:9002"}, true, false,
         {"udpp://127.0.0.1:9002"}},
        {"udp, after Init", true, false, true, {live}, true, false, {front.UdpLocation()}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQometMdReceivers receivers(nullptr, c.useUdp, c.multicast);
        if (c.initFirst) receivers.Init();
        for (const std::string& location : c.fronts) receivers.RegisterFront(location.c_str());
        EXPECT_EQ(c.udp, receivers.GetUdpReceiver() != nullptr);
        EXPECT_EQ(c.mcast, receivers.GetMulticastReceiver() != nullptr);
        EXPECT_EQ(c.locations, receivers.GetUdpLocations());
        // A receiver made after Init is started at once: its connecter opens the session.
        if (c.initFirst && receivers.GetUdpReceiver() != nullptr) {
            EXPECT_TRUE(WaitFor([&] { return receivers.GetUdpReceiver()->HasSession(); }));
        }
    }
}

TEST(MdReceiversMarker, UnchangedMarker) {
    EXPECT_TRUE(CQometMdReceivers::IsUnchanged(DBL_MAX));
    EXPECT_TRUE(CQometMdReceivers::IsUnchanged(1e-9));
    EXPECT_TRUE(CQometMdReceivers::IsUnchanged(-1e-9));
    EXPECT_TRUE(CQometMdReceivers::IsUnchanged(0.0));
    EXPECT_FALSE(CQometMdReceivers::IsUnchanged(1.1e-9));
    EXPECT_FALSE(CQometMdReceivers::IsUnchanged(-DBL_MAX));
    EXPECT_FALSE(CQometMdReceivers::IsUnchanged(0.001));
}

// ---- Multicast, inside the test's own network namespace

const char kGroup[] = "239.255.8.1";
const int kGroupPort = 23511;

class MulticastEngineTest : public MdReceiversTest {
protected:
    void SetUp() override {
        std::string why;
        if (!testfront::EnterMulticastNamespace(&why)) GTEST_SKIP() << why;
        MdReceiversTest::SetUp();
    }
    void Announce(int client = 0) {
        CMOXMulticastGroupInfoField group = {};
        std::strcpy(group.GroupIP, kGroup);
        group.GroupPort = kGroupPort;
        std::strcpy(group.SourceIP, "127.0.0.1");
        TFrontPackage notice = testfront::MakePackage(kTidNtfMulticastGroupInfo);
        testfront::AddRecord(notice, group);
        ASSERT_TRUE(front.Send(client, notice));
    }
    size_t ReadyNotices() {
        size_t count = 0;
        for (const TFrontPackage& package : front.Received())
            if (package.tid == kTidNtfMulticastChannelReady) count++;
        return count;
    }
    // Probes until the engine told the front that the channel works.
    bool MakeReady(size_t noticesBefore = 0) {
        for (int i = 0; i < 250; ++i) {
            sender.Send("probe");
            if (WaitFor([&] { return ReadyNotices() > noticesBefore; }, 20)) return true;
        }
        return false;
    }
    testfront::CTestFrontMulticast sender;
};

TEST_F(MulticastEngineTest, GroupJoinedChannelReadySentAndFilteredRecordsDelivered) {
    front.SetRecording(true);
    ASSERT_TRUE(sender.Open("127.0.0.1", kGroup, kGroupPort));
    Connect(true, true);
    LogIn(1);
    const CMOXDepthMarketDataField cached = Cached();
    Cache(cached);
    size_t viaTcp = spi.DepthCount();
    Announce();
    ASSERT_TRUE(MakeReady());
    std::vector<CMOXMulticastGroupInfoField> notice;
    for (const TFrontPackage& package : front.Received())
        if (package.tid == kTidNtfMulticastChannelReady)
            notice = testfront::RecordsOf<CMOXMulticastGroupInfoField>(package);
    ASSERT_EQ(1u, notice.size());
    EXPECT_STREQ(kGroup, notice[0].GroupIP);
    EXPECT_EQ(kGroupPort, notice[0].GroupPort);

    // Not subscribed: the cache learns, the application hears nothing.
    CMOXDepthMarketDataField r = {};
    std::strcpy(r.InstrumentID, "ag2606");
    r.PreClosePrice = 5111.0;
    ASSERT_TRUE(sender.SendDepth(1, r));
    CQometDepthMarketDataCache* cache =
        dynamic_cast<CQometMoxlUserApiImplBase*>(api)->GetDepthMarketDataCache();
    ASSERT_TRUE(WaitFor([&] {
        CMutexGuard1 lock(cache->GetLock());
        CQometTopicDepthMarketDataField* c = cache->Find("ag2606");
        return c != nullptr && c->PreClosePrice == 5111.0;
    }));
    EXPECT_EQ(viaTcp, spi.DepthCount());
    char ag[] = "ag2606";
    char* list[] = {ag};
    ASSERT_EQ(0, api->SubscribeMarketData(list, 1));
    r.PreClosePrice = 0;
    ASSERT_TRUE(sender.SendDepth(2, r));
    ASSERT_TRUE(WaitFor([&] { return spi.DepthCount() > viaTcp; }));
    EXPECT_EQ(viaTcp + 1, spi.DepthCount());
    CQometMoxlDepthMarketDataField got = spi.LastDepth();
    EXPECT_EQ(5111.0, got.PreClosePrice);
    EXPECT_EQ(cached.BandingUpperPrice, got.BandingUpperPrice);  // multicast takes banding
    EXPECT_STREQ("SHFE", got.ExchangeID);

    // For-quote records follow the market-data filter.
    CMOXForQuoteRspField quote = {};
    std::strcpy(quote.InstrumentID, "zn2601");
    ASSERT_TRUE(sender.SendForQuote(quote));
    std::strcpy(quote.InstrumentID, "ag2606");
    ASSERT_TRUE(sender.SendForQuote(quote));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(spi.mutex);
        return !spi.quotes.empty();
    }));
    std::lock_guard<std::mutex> guard(spi.mutex);
    ASSERT_EQ(1u, spi.quotes.size());
    EXPECT_STREQ("ag2606", spi.quotes[0].InstrumentID);
}

// As for UDP: the joined group's socket is close-on-exec too.
TEST_F(MulticastEngineTest, ObjectDescriptorsAreCloseOnExec) {
    ASSERT_TRUE(sender.Open("127.0.0.1", kGroup, kGroupPort));
    front.SetRecording(true);
    const std::vector<int> before = testsupport::OpenDescriptors();
    Connect(true, true);
    LogIn(1);
    Announce();
    ASSERT_TRUE(MakeReady());
    EXPECT_EQ(std::vector<int>(), testsupport::InheritedSince(before));
}

TEST_F(MulticastEngineTest, SessionEndClearsTheFilterUntilSubscribedAgain) {
    front.SetRecording(true);
    ASSERT_TRUE(sender.Open("127.0.0.1", kGroup, kGroupPort));
    Connect(true, true, true);
    LogIn(1);
    char ag[] = "ag2606";
    char* list[] = {ag};
    ASSERT_EQ(0, api->SubscribeMarketData(list, 1));
    Announce();
    ASSERT_TRUE(MakeReady());
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() == 2; }));
    LogIn(2);
    Announce(1);
    ASSERT_TRUE(MakeReady(1));
    CMOXDepthMarketDataField r = {};
    std::strcpy(r.InstrumentID, "ag2606");
    ASSERT_TRUE(sender.SendDepth(1, r));
    // The record enters the cache under the lock that its delivery decision holds as well.
    CQometDepthMarketDataCache* cache =
        dynamic_cast<CQometMoxlUserApiImplBase*>(api)->GetDepthMarketDataCache();
    ASSERT_TRUE(WaitFor([&] {
        CMutexGuard1 lock(cache->GetLock());
        return cache->Find("ag2606") != nullptr;
    }));
    EXPECT_EQ(0u, spi.DepthCount());
    ASSERT_EQ(0, api->SubscribeMarketData(list, 1));
    ASSERT_TRUE(sender.SendDepth(2, r));
    EXPECT_TRUE(WaitFor([&] { return spi.DepthCount() == 1; }));
}

// The application calls back into the library from a multicast depth callback (receiver's
// thread, cache lock held): the filter changes and the subscription goes out, while the engine's
// thread ends the TCP session under its request lock.
TEST_F(MulticastEngineTest, CallbackSubscribesWhileTheSessionEnds) {
    front.SetRecording(true);
    ASSERT_TRUE(sender.Open("127.0.0.1", kGroup, kGroupPort));
    char cu[] = "cu2607";
    char* more[] = {cu};
    spi.hook = [&] { api->SubscribeMarketData(more, 1); };
    Connect(true, true, true);
    LogIn(1);
    char ag[] = "ag2606";
    char* list[] = {ag};
    ASSERT_EQ(0, api->SubscribeMarketData(list, 1));
    Announce();
    ASSERT_TRUE(MakeReady());
    CMOXDepthMarketDataField r = {};
    std::strcpy(r.InstrumentID, "ag2606");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(sender.SendDepth(i, r));
    ASSERT_TRUE(WaitFor([&] { return spi.DepthCount() >= 1; }));
    ASSERT_TRUE(front.Close(0));
    for (int i = 50; i < 100; ++i) sender.SendDepth(i, r);
    ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() == 2; }));
    size_t subscriptions = 0;
    for (const TFrontPackage& package : front.Received())
        if (package.tid == kTidReqSubMarketData) subscriptions++;
    EXPECT_GE(subscriptions, 2u);
}

}  // namespace
