// The engine's session life end to end against the local test front speaking the session
// conversation: the heartbeat warning and timeout through a stepped reactor clock, the query
// limiter through a stepped seconds clock, a new trading day and dissemination moves over the
// wire, what a reconnection keeps and what it drops, and a front list taken from a name server.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "IntakeTestSupport.h"
#include "MoxData.h"
#include "ScriptedNameServer.h"
#include "TestFront.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_engineSessionTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

using enginetest::CRecordingSpi;
using intaketest::ReadFile;
using intaketest::TBytes;
using testfront::CTestFront;
using testfront::TFrontPackage;
using testsupport::WaitFor;

// Session end reasons.
const int kReasonPeerClosed = 0x1001;
const int kReasonHeartbeatTimeout = 0x2001;

// The limiter's seconds, stepped by the test thread and read by the requesting thread.
class CSteppedSeconds : public CQometSecondsClock {
public:
    long long NowSeconds() override { return now.load(); }
    std::atomic<long long> now{5000};
};

// Day number of an eight-digit date, day 1 being 1980-01-01.
unsigned DayNumber(const char* date) {
    std::tm day = {};
    day.tm_year = (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 +
                  (date[3] - '0') - 1900;
    day.tm_mon = (date[4] - '0') * 10 + (date[5] - '0') - 1;
    day.tm_mday = (date[6] - '0') * 10 + (date[7] - '0');
    std::tm origin = {};
    origin.tm_year = 80;
    origin.tm_mday = 1;
    return static_cast<unsigned>((timegm(&day) - timegm(&origin)) / 86400 + 1);
}

// A counter file's 6 bytes: phase (2) then count (4), big-endian.
TBytes Counter(unsigned phase, unsigned count) {
    return TBytes{static_cast<unsigned char>(phase >> 8),  static_cast<unsigned char>(phase),
                  static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                  static_cast<unsigned char>(count >> 8),  static_cast<unsigned char>(count)};
}

TFrontPackage Order(const char* instrument) {
    CMOXOrderField order = {};
    std::strcpy(order.InstrumentID, instrument);
    TFrontPackage package = testfront::MakePackage(kTidRtnOrder);
    return testfront::AddRecord(package, order);
}

// The reply of a dialog or query request on its series, one record and chain 'L'.
std::vector<TFrontPackage> ReplyOn(DWORD tid, WORD series, const TBytes& record, WORD fid) {
    return testfront::ChainOf(
        tid, series, {testfront::TFrontField{fid, record}}, 1,
        {testfront::TFrontField{CMOXRspInfoField::kFid,
                                testfront::RecordBytes(testfront::MakeRspInfo(0))}});
}

// A front speaking the conversation (queries: 1 a second) and an engine built with stepped
// clocks: the reactor's (heartbeats, connect cycles) when a test asks for it, and the limiter's.
class EngineSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testfront::TConversationSettings settings;
        settings.queryFreq = 1;
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, settings, conversation));
        CMOXInputOrderField order = {};
        std::strcpy(order.InstrumentID, "rb2605");
        front.OnRequest(kTidReqOrderInsert,
                        ReplyOn(kTidRspOrderInsert, QOMET_SERIES_DIALOG,
                                testfront::RecordBytes(order), CMOXInputOrderField::kFid));
        CMOXOrderField queried = {};
        std::strcpy(queried.InstrumentID, "q1");
        front.OnRequest(kTidReqQryOrder,
                        ReplyOn(kTidRspQryOrder, QOMET_SERIES_QUERY,
                                testfront::RecordBytes(queried), CMOXOrderField::kFid));
    }
    void TearDown() override {
        if (engine != nullptr) engine->Release();
        front.Stop();
    }

    // beforeInit: what the application registers before Init (topics, fronts, name servers).
    void CreateEngine(bool steppedReactor,
                      const std::function<void(CQometMoxlUserApi*)>& beforeInit = nullptr,
                      bool withFront = true) {
        auto* reactor = new CSelectReactor();
        if (steppedReactor) reactorClock.Drive(reactor);
        engine =
            new CQometMoxlUserApiImpl(flows.Path().c_str(), false, false, reactor, &limiterClock);
        spi.api = engine;
        engine->RegisterSpi(&spi);
        if (withFront) {
            std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
            engine->RegisterFront(&location[0]);
        }
        if (beforeInit) beforeInit(engine);
        engine->Init();
    }
    void WaitConnected(int times) {
        ASSERT_TRUE(WaitFor([&] { return spi.Count("connected") == times; }))
            << "connected " << spi.Count("connected") << " times, not " << times;
    }
    // The same on the stepped reactor clock, which the connect cycle after a session's end (or
    // a name server's reply) waits on.
    void StepConnected(int times) {
        ASSERT_TRUE(reactorClock.StepUntil([&] { return spi.Count("connected") == times; }))
            << "connected " << spi.Count("connected") << " times, not " << times;
    }
    // Logs in and waits for the reply naming the day.
    void LogIn(int requestId, const char* day = "20261214") {
        ASSERT_TRUE(enginetest::LogIn(engine, requestId, "pw", [&] {
            return spi.Has(enginetest::LoginLine(day, requestId));
        }));
    }
    int OrderInsert(int requestId) { return engine->ReqOrderInsert(&spi.order, requestId); }
    int QryOrder(int requestId) {
        CQometMoxlQryOrderField query = {};
        return engine->ReqQryOrder(&query, requestId);
    }
    int QryTrade(int requestId) {  // the front leaves it unanswered
        CQometMoxlQryTradeField query = {};
        return engine->ReqQryTrade(&query, requestId);
    }
    size_t ReceivedOf(int client, DWORD tid) {
        size_t count = 0;
        for (const TFrontPackage& package : front.Received(client))
            if (package.tid == tid) count++;
        return count;
    }
    // A package is counted once its callbacks have returned, so the line a callback wrote can
    // be seen before the count that follows it: wait, within bounds, for the file to hold it.
    ::testing::AssertionResult CounterHolds(const char* name, const TBytes& expected) {
        TBytes held;
        if (WaitFor([&] { return (held = ReadFile(flows.File(name))) == expected; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " holds " << ::testing::PrintToString(held)
                                             << ", not " << ::testing::PrintToString(expected);
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    CTestFront front;
    fakes::CFakeClock reactorClock;
    CSteppedSeconds limiterClock;
    CRecordingSpi spi;
    CQometMoxlUserApi* engine = nullptr;
};

// The reactor's clock stands still unless stepped: 61 silent seconds bring one warning with
// the silent seconds, 121 end the session with the heartbeat timeout as the reason unchanged,
// and a connect cycle one second later makes a new session with its own handshake.
TEST_F(EngineSessionTest, HeartbeatWarningThenTimeoutThroughTheReactorClock) {
    ASSERT_TRUE(front.Start());
    CreateEngine(true);
    WaitConnected(1);
    reactorClock.Advance(61000);
    ASSERT_TRUE(spi.WaitForLine("warning 61"));
    EXPECT_EQ(0,
              spi.Count("disconnected " + std::to_string(kReasonHeartbeatTimeout) + " request -1"));
    reactorClock.Advance(60000);
    ASSERT_TRUE(
        spi.WaitForLine("disconnected " + std::to_string(kReasonHeartbeatTimeout) + " request -1"));
    EXPECT_EQ(1, spi.Count("warning 61"));
    EXPECT_EQ(-1, OrderInsert(1));  // between sessions
    ASSERT_TRUE(front.WaitForEnd(0));
    reactorClock.Advance(1500);
    WaitConnected(2);
    EXPECT_EQ(1u, ReceivedOf(1, kTidReqApiHandshake));
}

// At most one unanswered query and, here, one a second: -3 within the second, -2 while a
// query is unanswered, 30 s later still -2, 31 s later written off; a new session forgets both.
TEST_F(EngineSessionTest, TheQueryLimiterCountsSecondsAndUnansweredQueriesPerSession) {
    ASSERT_TRUE(front.Start());
    CreateEngine(true);
    WaitConnected(1);
    LogIn(1);
    ASSERT_EQ(0, QryOrder(2));
    ASSERT_TRUE(spi.WaitForLine("qryorder q1 2 1"));
    EXPECT_EQ(-3, QryOrder(3));  // answered, but the second's one query is used
    limiterClock.now += 1;
    EXPECT_EQ(0, QryTrade(4));  // left unanswered
    limiterClock.now += 1;
    EXPECT_EQ(-2, QryOrder(5));
    limiterClock.now += 29;  // 30 s after the unanswered query
    EXPECT_EQ(-2, QryOrder(6));
    limiterClock.now += 1;  // 31 s: written off
    EXPECT_EQ(0, QryOrder(7));
    ASSERT_TRUE(spi.WaitForLine("qryorder q1 7 1"));
    limiterClock.now += 1;
    EXPECT_EQ(0, QryTrade(8));  // unanswered again
    EXPECT_EQ(-2, QryOrder(9));
    // Requests 3, 5 and 6 never left the engine.
    EXPECT_EQ(2u, ReceivedOf(0, kTidReqQryOrder));

    ASSERT_TRUE(front.Close(0));
    StepConnected(2);
    LogIn(10);
    EXPECT_EQ(0, QryOrder(11));  // same second, same unanswered query: forgotten
    ASSERT_TRUE(spi.WaitForLine("qryorder q1 11 1"));
}

// A login reply naming another trading day restarts the private and public counts under the
// new day's number (their files and the TradingDay file say so), not the dialog count; a
// dissemination notice then moves the private count and delivery goes on from there. The topic
// records were published before the front started.
TEST_F(EngineSessionTest, ANewTradingDayResetsTheTopicsOverTheWireNotTheDialog) {
    front.Publish(2, Order("p1"));
    front.Publish(2, Order("p2"));
    front.Publish(3, Order("m1"));
    ASSERT_TRUE(front.Start());
    CreateEngine(false, [](CQometMoxlUserApi* api) {
        api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
        api->SubscribePublicTopic(QOMET_RESUME_FROM_START);
    });
    WaitConnected(1);
    LogIn(1);
    ASSERT_TRUE(spi.WaitForLine("rtn p2"));
    ASSERT_TRUE(spi.WaitForLine("rtn m1"));
    ASSERT_EQ(0, OrderInsert(2));
    ASSERT_TRUE(spi.WaitForLine("order rb2605 info 2 1"));
    const unsigned today = DayNumber("20261214");
    EXPECT_TRUE(CounterHolds("Private.con", Counter(today, 2)));
    EXPECT_TRUE(CounterHolds("Public.con", Counter(today, 1)));
    EXPECT_TRUE(CounterHolds("DialogRsp.con", Counter(0, 1)));

    front.NewTradingDay("20261215");
    LogIn(3, "20261215");  // on the same session
    const unsigned tomorrow = DayNumber("20261215");
    EXPECT_STREQ("20261215", engine->GetTradingDay());
    EXPECT_TRUE(CounterHolds("Private.con", Counter(tomorrow, 0)));
    EXPECT_TRUE(CounterHolds("Public.con", Counter(tomorrow, 0)));
    EXPECT_TRUE(CounterHolds("TradingDay.con", Counter(tomorrow, 0)));
    EXPECT_TRUE(CounterHolds("DialogRsp.con", Counter(0, 1)));

    // The second login asked from the start again (0); the front moves the client to 0, as it
    // does by itself after such a login.
    ASSERT_TRUE(front.MoveTopic(0, 2, 0));
    front.Publish(2, Order("n1"));
    ASSERT_TRUE(spi.WaitForLine("rtn n1"));
    EXPECT_TRUE(CounterHolds("Private.con", Counter(tomorrow, 1)));
}

// A gap on a topic holds delivery back; a dissemination notice moving the count to just before
// the next record lets it through, once.
TEST_F(EngineSessionTest, ADisseminationMoveOverTheWireClosesAGap) {
    front.Publish(2, Order("a1"));
    front.Publish(2, Order("a2"));
    ASSERT_TRUE(front.Start());
    CreateEngine(
        false, [](CQometMoxlUserApi* api) { api->SubscribePrivateTopic(QOMET_RESUME_FROM_START); });
    WaitConnected(1);
    LogIn(1);
    ASSERT_TRUE(spi.WaitForLine("rtn a2"));
    front.SkipNumbers(2, 10);
    front.Publish(2, Order("a13"));  // numbered 13: out of order for a count of 2
    ASSERT_EQ(0, OrderInsert(2));    // a round trip behind it: a13 has been seen and dropped
    ASSERT_TRUE(spi.WaitForLine("order rb2605 info 2 1"));
    EXPECT_EQ(0, spi.Count("rtn a13"));
    EXPECT_TRUE(CounterHolds("Private.con", Counter(DayNumber("20261214"), 2)));

    ASSERT_TRUE(front.MoveTopic(0, 2, 12));
    ASSERT_TRUE(spi.WaitForLine("rtn a13"));
    EXPECT_EQ((std::vector<std::string>{"rtn a1", "rtn a2", "rtn a13"}), spi.Starting("rtn "));
    EXPECT_TRUE(CounterHolds("Private.con", Counter(DayNumber("20261214"), 13)));
}

// Unregistering the callback object is no release: what arrives meanwhile reaches no callback but
// is counted, and the series goes on once a callback object is back.
TEST_F(EngineSessionTest, ANullCallbackObjectDropsWhatArrivesAndTheSeriesGoesOn) {
    front.Publish(2, Order("a1"));
    ASSERT_TRUE(front.Start());
    CreateEngine(
        false, [](CQometMoxlUserApi* api) { api->SubscribePrivateTopic(QOMET_RESUME_FROM_START); });
    WaitConnected(1);
    LogIn(1);
    ASSERT_TRUE(spi.WaitForLine("rtn a1"));
    engine->RegisterSpi(nullptr);
    front.Publish(2, Order("a2"));
    EXPECT_TRUE(CounterHolds("Private.con", Counter(DayNumber("20261214"), 2)));
    engine->RegisterSpi(&spi);
    front.Publish(2, Order("a3"));
    ASSERT_TRUE(spi.WaitForLine("rtn a3"));
    EXPECT_EQ((std::vector<std::string>{"rtn a1", "rtn a3"}), spi.Starting("rtn "));
}

// A reconnection: the end reason reaches the application unchanged, requests meanwhile return
// -1, nothing queued on the old session goes out on the new one, the dialog and query series
// start again from 0 while the private topic goes on after its count.
TEST_F(EngineSessionTest, AReconnectionRestartsSeriesOneAndFourAndContinuesTheTopics) {
    front.Publish(2, Order("p1"));
    ASSERT_TRUE(front.Start());
    CreateEngine(true, [](CQometMoxlUserApi* api) {
        api->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
        api->SubscribePublicTopic(QOMET_RESUME_ONLY_NEW);
    });
    WaitConnected(1);
    LogIn(1);
    ASSERT_TRUE(spi.WaitForLine("rtn p1"));
    for (int id = 2; id <= 4; id++) ASSERT_EQ(0, OrderInsert(id));
    ASSERT_EQ(0, QryOrder(5));
    ASSERT_TRUE(spi.WaitForLine("order rb2605 info 4 1"));
    ASSERT_TRUE(spi.WaitForLine("qryorder q1 5 1"));
    EXPECT_TRUE(CounterHolds("DialogRsp.con", Counter(0, 3)));

    ASSERT_TRUE(front.Close(0));
    // OnFrontDisconnected's own request returned -1: there is no queue between sessions.
    ASSERT_TRUE(
        spi.WaitForLine("disconnected " + std::to_string(kReasonPeerClosed) + " request -1"));
    front.Publish(2, Order("p2"));
    StepConnected(2);
    EXPECT_EQ(0u, ReceivedOf(1, kTidReqOrderInsert));  // the old session's requests stay with it
    EXPECT_TRUE(CounterHolds("DialogRsp.con", Counter(0, 0)));
    LogIn(6);
    std::map<WORD, int> resume = conversation->State(1).resume;
    EXPECT_EQ(0, resume[1]);
    EXPECT_EQ(1, resume[2]);
    EXPECT_EQ(-1, resume[3]);
    EXPECT_EQ(0, resume[4]);
    ASSERT_TRUE(spi.WaitForLine("rtn p2"));
    ASSERT_EQ(0, OrderInsert(7));  // the front numbers it 1 again, and the engine takes it
    ASSERT_TRUE(spi.WaitForLine("order rb2605 info 7 1"));
    ASSERT_EQ(0, QryOrder(8));
    ASSERT_TRUE(spi.WaitForLine("qryorder q1 8 1"));
    EXPECT_EQ(1u, ReceivedOf(1, kTidReqOrderInsert));
    EXPECT_TRUE(CounterHolds("DialogRsp.con", Counter(0, 1)));
    EXPECT_TRUE(CounterHolds("Private.con", Counter(DayNumber("20261214"), 2)));
    EXPECT_EQ((std::vector<std::string>{"rtn p1", "rtn p2"}), spi.Starting("rtn "));
    // Queued requests woke the reactor without a signal: no handler was installed, and the
    // default action of a SIGUSR1 would have ended the process.
    struct sigaction current = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &current));
    EXPECT_EQ(SIG_DFL, current.sa_handler);
}

// With name servers registered instead of fronts, the engine sends the name server the 28-byte
// user record (texts cut to fit, NUL-padded), connects the front of its reply and reports it
// after the handshake.
TEST_F(EngineSessionTest, TheFrontListComesFromANameServer) {
    ASSERT_TRUE(front.Start());
    int port = front.GetPort();
    ns_test::CScriptedNameServer nameServer({ns_test::OneLoopbackFrontReply(port)});
    CreateEngine(
        true,
        [&](CQometMoxlUserApi* api) {
            CQometMoxlUlkaUserInfoField user = {};
            std::strcpy(user.BrokerID, "1234567890");
            user.BrokerID[10] = 'X';  // eleven characters, no NUL: the first ten go
            std::strcpy(user.UserID, "trader-7");
            user.LoginMode = '2';
            api->RegisterUlkaUserInfo(&user);
            std::string location = nameServer.Location();
            api->RegisterNameServer(&location[0]);
        },
        false);
    // The reply is in (its timer, on the stepped clock, cannot have run out) before the clock
    // moves on to the front's connect cycle.
    ASSERT_TRUE(
        WaitFor([&] { return !static_cast<CQometMoxlUserApiImpl*>(engine)->IsQuerying(); }));
    StepConnected(1);
    ASSERT_EQ(1, nameServer.Queries());
    // BrokerID (11) | UserID (16) | LoginMode (1)
    std::string expected =
        std::string("1234567890") + std::string(1, '\0') + "trader-7" + std::string(8, '\0') + "2";
    ASSERT_EQ(1u, nameServer.Requests().size());
    EXPECT_EQ(expected, nameServer.Requests()[0]);
    CQometMoxlFrontInfoField info = {};
    engine->GetFrontInfo(&info);
    EXPECT_EQ("tcp://127.0.0.1:" + std::to_string(port), std::string(info.FrontAddress));
}

}  // namespace
