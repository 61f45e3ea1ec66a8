// The trading and market-data facades end to end against the local test front on loopback, both
// in one process: terminal information per application type (collected and submitted by a direct
// terminal, registered by a registering relay, submitted by a submitting relay), the header
// checks of a passed-on record with the changes they leave in the caller's record, the
// application type across authentication and disconnection, Release and requests from inside
// callbacks, and the market-data facade's login, subscription and depth data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallbackLines.h"
#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "IntakeTestSupport.h"
#include "MoxData.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "TestFront.h"
#include "event/SelectReactor.h"
#include "handshake/dataCollectKey.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlMdApiImpl.h"
#include "userapi_ka/QometMoxlTraderApiImpl.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

namespace {

using testfront::CFrontConversation;
using testfront::CTestFront;
using testfront::MakePackage;
using testfront::RecordBytes;
using testfront::TConversationSettings;
using testfront::TFrontPackage;

using testsupport::WaitFor;

using CLines = testsupport::CCallbackLines;
using testsupport::SetText;

std::string Info(CQometMoxlRspInfoField* info) {
    return info != nullptr ? std::to_string(info->ErrorID) : "null";
}

class CTraderRecorder : public CQometMoxlTraderSpi {
public:
    void OnFrontConnected() override { lines.Add("connected"); }
    void OnFrontDisconnected(int) override {
        int result = api != nullptr ? api->ReqOrderInsert(&order, 9) : 0;
        lines.Add("disconnected request " + std::to_string(result));
    }
    void OnRspAuthenticate(CQometMoxlRspAuthenticateField* rsp, CQometMoxlRspInfoField* info, int,
                           bool) override {
        lines.Add(std::string("auth ") + (rsp != nullptr ? std::string(1, rsp->AppType) : "null") +
                  " " + Info(info));
        if (loginOnAuth) {
            CQometMoxlReqUserLoginField login = {};
            SetText(login.BrokerID, "9999");
            SetText(login.UserID, "trader1");
            lines.Add("login sent " + std::to_string(api->ReqUserLogin(&login, 2)));
        }
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int requestId,
                        bool) override {
        // Released before the line: once the test sees the line, the callback no longer
        // touches the recorder, which the test may then destroy.
        if (releaseOnLogin) api->Release();
        lines.Add("login " + Info(info) + " " + std::to_string(requestId));
    }
    void OnRspOrderInsert(CQometMoxlInputOrderField* order, CQometMoxlRspInfoField* info,
                          int requestId, bool) override {
        lines.Add(std::string("order insert ") + (order != nullptr ? "record" : "null") + " " +
                  Info(info) + " " + std::to_string(requestId));
    }

    CLines lines;
    CQometMoxlTraderApi* api = nullptr;
    CQometMoxlInputOrderField order = {};
    std::atomic<bool> releaseOnLogin{false};
    std::atomic<bool> loginOnAuth{false};
};

class CMdRecorder : public CQometMoxlMdSpi {
public:
    void OnFrontConnected() override { lines.Add("connected"); }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int requestId,
                        bool) override {
        lines.Add("login " + Info(info) + " " + std::to_string(requestId));
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* depth) override {
        std::string line = std::string("depth ") + depth->InstrumentID;
        if (releaseOnDepth) api->Release();
        lines.Add(line);  // last: the test ends once it sees it
    }

    CLines lines;
    CQometMoxlMdApi* api = nullptr;
    std::atomic<bool> releaseOnDepth{false};
};

// The relay form of terminal information as the collector lays it out: byte 0x01, the status
// digit, six date and time bytes, 256 bytes standing for the RSA block, the first 16 bytes
// enciphered under the collection AES key, then the marker byte.
struct TRelayRecord {
    CQometMoxlUserSystemInfoField record;
    unsigned char plainHead[16];
};

TRelayRecord MakeRelayRecord(int length = 265, char status = '0', char marker = 'P') {
    TRelayRecord relay = {};
    CQometMoxlUserSystemInfoField& r = relay.record;
    SetText(r.BrokerID, "relay");
    SetText(r.UserID, "enduser");
    SetText(r.ClientPublicIP, "192.0.2.7");
    r.ClientIPPort = 50000;
    SetText(r.ClientLoginTime, "10:00:00");
    SetText(r.ClientAppID, "relay_app");
    unsigned char* bytes = reinterpret_cast<unsigned char*>(r.ClientSystemInfo);
    const unsigned char head[8] = {0x01, static_cast<unsigned char>(status), 26, 12, 14, 9, 30, 5};
    std::memcpy(bytes, head, sizeof(head));
    for (int i = 8; i < 264; i++) bytes[i] = static_cast<unsigned char>(i * 7);
    std::memcpy(relay.plainHead, bytes, 16);
    EXPECT_EQ(0, AES_EncodeCollectData(bytes));
    bytes[264] = static_cast<unsigned char>(marker);
    r.ClientSystemInfoLen = length;
    return relay;
}

// A front speaking the session conversation, reporting the given application type, and the
// facades made against it.
class FacadeTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(keys.LoadDefault(&error)) << error;
    }
    void TearDown() override {
        if (trader != nullptr) trader->Release();
        if (md != nullptr) md->Release();
        // A facade released from inside a callback is finished on a thread of the library's
        // own; its engine's reactor may read the fixture's clock until then.
        WaitForCallbackReleases();
        front.Stop();
    }

    void StartFront(char appType, const std::string& authCode = "0000000000000000") {
        TConversationSettings settings;
        settings.keys = &keys;
        settings.appType = appType;
        settings.authCode = authCode;
        conversation.reset(new CFrontConversation(settings));
        front.SetConversation(conversation.get());
        ASSERT_TRUE(front.Start());
    }
    std::string Location() { return "tcp://127.0.0.1:" + std::to_string(front.GetPort()); }

    // stepped: the engine's reactor runs on the test's clock, so that the reconnection after a
    // lost session comes as soon as the clock is stepped past the connector's delay.
    void StartTrader(bool withSpi = true, bool stepped = false) {
        if (stepped) {
            trader = new CMoxlTraderApiImpl(enginetest::NewEngineOnClock(flows.Path(), &clock));
        } else {
            trader = CQometMoxlTraderApi::CreateMoxlTraderApi(flows.Path().c_str());
        }
        ASSERT_NE(nullptr, trader);
        traderSpi.api = trader;
        if (withSpi) trader->RegisterSpi(&traderSpi);
        std::string location = Location();
        trader->RegisterFront(&location[0]);
        trader->Init();
    }
    char AppType() { return static_cast<CMoxlTraderApiImpl*>(trader)->GetAppType(); }

    void Authenticate() {
        CQometMoxlReqAuthenticateField auth = {};
        SetText(auth.BrokerID, "9999");
        SetText(auth.UserID, "trader1");
        SetText(auth.AuthCode, "0000000000000000");
        SetText(auth.AppID, "facade_test");
        ASSERT_TRUE(WaitFor([&] { return trader->ReqAuthenticate(&auth, 1) == 0; }));
    }
    int Login(int requestId) {
        CQometMoxlReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "trader1");
        SetText(login.Password, "secret");
        return trader->ReqUserLogin(&login, requestId);
    }
    std::vector<TFrontPackage> ReceivedOf(DWORD tid, int client = -1) {
        std::vector<TFrontPackage> found;
        for (const TFrontPackage& package : front.Received(client))
            if (package.tid == tid) found.push_back(package);
        return found;
    }
    // The TIDs of the terminal-information and login packages, in order of arrival.
    std::vector<DWORD> LoginTraffic() {
        std::vector<DWORD> tids;
        for (const TFrontPackage& package : front.Received())
            if (package.tid == kTidSubmitUserSystemInfo || package.tid == kTidReqUserLogin)
                tids.push_back(package.tid);
        return tids;
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<CFrontConversation> conversation;
    CTestFront front;
    CTraderRecorder traderSpi;
    CMdRecorder mdSpi;
    fakes::CFakeClock clock;  // drives the trading engine's reactor in the tests that step
    CQometMoxlTraderApi* trader = nullptr;
    CQometMoxlMdApi* md = nullptr;
};

TEST_F(FacadeTest, DirectTerminalSubmitsThisMachinesInformationBeforeEachLogin) {
    StartFront('1');
    StartTrader();
    Authenticate();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("auth 1 0"));
    EXPECT_EQ('1', AppType());

    EXPECT_EQ(0, Login(2));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 2"));
    EXPECT_EQ(0, Login(3));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 3"));

    const std::vector<DWORD> expected = {kTidSubmitUserSystemInfo, kTidReqUserLogin,
                                         kTidSubmitUserSystemInfo, kTidReqUserLogin};
    EXPECT_EQ(expected, LoginTraffic());
    for (const TFrontPackage& package : ReceivedOf(kTidSubmitUserSystemInfo)) {
        CMOXUserSystemInfoField info = {};
        ASSERT_TRUE(testfront::FirstRecord(package, &info));
        EXPECT_STREQ("9999", info.BrokerID);
        EXPECT_STREQ("trader1", info.UserID);
        EXPECT_EQ(264, info.ClientSystemInfoLen);
        EXPECT_EQ(0x01, static_cast<unsigned char>(info.ClientSystemInfo[0]));
    }
}

TEST_F(FacadeTest, RegisteringRelaySubmitsTheRegisteredRecordWithEachLoginsUser) {
    StartFront('2');
    StartTrader();
    TRelayRecord early = MakeRelayRecord();
    EXPECT_EQ(-3, trader->RegisterUserSystemInfo(&early.record));  // type unknown until auth
    Authenticate();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("auth 2 0"));

    // Refused content registers nothing: the login goes out alone.
    TRelayRecord refused = MakeRelayRecord();
    SetText(refused.record.ClientAppID, "app@relay");
    EXPECT_EQ(-5, trader->RegisterUserSystemInfo(&refused.record));
    EXPECT_EQ(0, Login(2));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 2"));

    TRelayRecord good = MakeRelayRecord();
    EXPECT_EQ(0, trader->RegisterUserSystemInfo(&good.record));
    EXPECT_EQ(264, good.record.ClientSystemInfoLen);
    EXPECT_EQ(0, std::memcmp(good.plainHead, good.record.ClientSystemInfo, 16));
    // A later refused registration leaves the earlier one in force.
    TRelayRecord refusedAgain = MakeRelayRecord();
    SetText(refusedAgain.record.BrokerID, "a@b");
    EXPECT_EQ(-5, trader->RegisterUserSystemInfo(&refusedAgain.record));
    TRelayRecord other = MakeRelayRecord();  // the checks change a record: one per call
    EXPECT_EQ(-4, trader->SubmitUserSystemInfo(&other.record));
    EXPECT_EQ(0, Login(3));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 3"));

    const std::vector<DWORD> expected = {kTidReqUserLogin, kTidSubmitUserSystemInfo,
                                         kTidReqUserLogin};
    EXPECT_EQ(expected, LoginTraffic());
    CMOXUserSystemInfoField sent = {};
    ASSERT_TRUE(testfront::FirstRecord(ReceivedOf(kTidSubmitUserSystemInfo).at(0), &sent));
    EXPECT_STREQ("9999", sent.BrokerID);  // the login's user, not the relay's record's
    EXPECT_STREQ("trader1", sent.UserID);
    EXPECT_STREQ("relay_app", sent.ClientAppID);
    EXPECT_EQ(264, sent.ClientSystemInfoLen);
    EXPECT_EQ(0, std::memcmp(good.record.ClientSystemInfo, sent.ClientSystemInfo, 264));
}

TEST_F(FacadeTest, SubmittingRelaySubmitsAtOnceAndLogsInAlone) {
    StartFront('3');
    StartTrader();
    Authenticate();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("auth 3 0"));
    TRelayRecord relay = MakeRelayRecord();
    EXPECT_EQ(0, trader->SubmitUserSystemInfo(&relay.record));
    TRelayRecord other = MakeRelayRecord();  // the checks change a record: one per call
    EXPECT_EQ(-3, trader->RegisterUserSystemInfo(&other.record));
    EXPECT_EQ(0, Login(2));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 2"));
    const std::vector<DWORD> expected = {kTidSubmitUserSystemInfo, kTidReqUserLogin};
    EXPECT_EQ(expected, LoginTraffic());
    CMOXUserSystemInfoField sent = {};
    ASSERT_TRUE(testfront::FirstRecord(ReceivedOf(kTidSubmitUserSystemInfo).at(0), &sent));
    EXPECT_STREQ("enduser", sent.UserID);
    EXPECT_EQ(0, std::memcmp(relay.plainHead, sent.ClientSystemInfo, 16));
}

// A failed authentication leaves the type; a disconnection resets it even without a callback
// object, which also receives nothing else.
TEST_F(FacadeTest, ApplicationTypeFollowsAuthenticationAndDisconnection) {
    StartFront('3');
    StartTrader(/*withSpi=*/false);
    Authenticate();
    ASSERT_TRUE(WaitFor([&] { return AppType() == '3'; }));
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(WaitFor([&] { return AppType() == '4'; }));
}

TEST_F(FacadeTest, FailedAuthenticationKeepsTheType) {
    StartFront('3', "1111111111111111");
    StartTrader();
    Authenticate();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("auth 3 63"));
    EXPECT_EQ('4', AppType());
}

// The header checks of a passed-on record, at type '4': their result, printed line and what
// they leave in the caller's record come before the permission check.
TEST_F(FacadeTest, HeaderChecksOfPassedOnRecords) {
    trader = CQometMoxlTraderApi::CreateMoxlTraderApi(flows.Path().c_str());
    ASSERT_NE(nullptr, trader);
    struct TCase {
        int length;
        char status;
        char marker;
        int registerResult;
        int submitResult;
        const char* printed;  // for Register; Submit prints its own permission line
        int lengthAfter;
    } cases[] = {
        {10, '0', 'P', -1, -1, "Bad format user system info\n", 10},
        {-5, '0', 'P', -1, -1, "Bad format user system info\n", -5},
        {100, 'x', 'P', -6, -6, "", 100},  // the status test comes before the length test
        {100, '0', 'P', -1, -1, "", 100},
        {263, '1', 'P', -1, -1, "", 263},
        {264, '3', 'T', -3, -4, "RegisterUserSystemInfo not permitted\n", 264},
        {265, '0', 'P', -3, -4, "RegisterUserSystemInfo not permitted\n", 264},
        {273, '2', 'P', -3, -4, "RegisterUserSystemInfo not permitted\n", 264},
        {265, '0', 'T', -7, -7, "", 265},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + c.status + " " + c.marker);
        TRelayRecord forRegister = MakeRelayRecord(c.length, c.status, c.marker);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.registerResult, trader->RegisterUserSystemInfo(&forRegister.record));
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.lengthAfter, forRegister.record.ClientSystemInfoLen);
        bool deciphered = c.length >= 16;
        EXPECT_EQ(deciphered,
                  std::memcmp(forRegister.plainHead, forRegister.record.ClientSystemInfo, 16) == 0);

        TRelayRecord forSubmit = MakeRelayRecord(c.length, c.status, c.marker);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.submitResult, trader->SubmitUserSystemInfo(&forSubmit.record));
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.submitResult == -4) {
            EXPECT_EQ("SubmitUserSystemInfo not permitted\n", printed);
        }
        EXPECT_EQ(c.lengthAfter, forSubmit.record.ClientSystemInfoLen);
    }
    EXPECT_EQ(-1, trader->RegisterUserSystemInfo(nullptr));
    EXPECT_EQ(-1, trader->SubmitUserSystemInfo(nullptr));
}

// The usual start: authentication with the challenge, the login sent from the authentication
// reply's callback, then an order. The login's resume record of the dialog replies counts the
// authentication reply being delivered, so the front's reply to the order is taken in.
TEST_F(FacadeTest, AnOrderAfterALoginFromTheAuthenticationCallbackIsAnswered) {
    front.SetScript(
        [](int, const TFrontPackage& request) { return testfront::TableAnswer(request); });
    StartFront('4');
    traderSpi.loginOnAuth = true;
    StartTrader();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("connected"));
    Authenticate();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("auth 4 0"));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login sent 0"));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 2"));

    CQometMoxlInputOrderField order = {};
    SetText(order.BrokerID, "9999");
    SetText(order.InvestorID, "trader1");
    SetText(order.InstrumentID, "rb2701");
    SetText(order.OrderRef, "1");
    ASSERT_EQ(0, trader->ReqOrderInsert(&order, 3));
    EXPECT_TRUE(traderSpi.lines.WaitForLine("order insert record 0 3"));
    ASSERT_EQ(1u, ReceivedOf(kTidReqOrderInsert).size());
    EXPECT_EQ(1, ReceivedOf(kTidReqOrderInsert)[0].series);
}

// Release from inside a callback returns and the object goes once the callback has returned;
// a request from OnFrontDisconnected returns -1.
TEST_F(FacadeTest, ReleaseFromInsideACallbackAndRequestsFromDisconnection) {
    StartFront('4');
    StartTrader(true, true);
    ASSERT_TRUE(traderSpi.lines.WaitForLine("connected"));
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(traderSpi.lines.WaitForLine("disconnected request -1"));

    // The connector tries again.
    ASSERT_TRUE(clock.StepUntil([&] { return traderSpi.lines.Count("connected") >= 2; }));
    traderSpi.releaseOnLogin = true;
    ASSERT_EQ(0, Login(5));
    trader = nullptr;  // released by the callback
    ASSERT_TRUE(traderSpi.lines.WaitForLine("login 0 5"));
    EXPECT_TRUE(front.WaitForEnd(1));
}

// Both facades in one process on one front: the market-data facade logs in, subscribes and
// receives depth data; its user record's login mode is forced to '0'; multicast alone is plain
// TCP market data; Release from its depth callback comes back.
TEST_F(FacadeTest, MarketDataBesideTradingInOneProcess) {
    StartFront('1');
    CTempFolder mdFlows;
    md = CQometMoxlMdApi::CreateMoxlMdApi(mdFlows.Path().c_str(), false, true);
    ASSERT_NE(nullptr, md);
    EXPECT_FALSE(static_cast<CMoxlMdApiImpl*>(md)->UsesUdp());
    EXPECT_TRUE(static_cast<CMoxlMdApiImpl*>(md)->UsesMulticast());
    mdSpi.api = md;
    md->RegisterSpi(&mdSpi);
    CQometMoxlUlkaUserInfoField user = {};
    SetText(user.BrokerID, "9999");
    SetText(user.UserID, "md1");
    user.LoginMode = '1';
    md->RegisterUlkaUserInfo(&user);
    EXPECT_EQ('0', user.LoginMode);
    std::string location = Location();
    md->RegisterFront(&location[0]);
    md->Init();
    ASSERT_TRUE(mdSpi.lines.WaitForLine("connected"));
    ASSERT_TRUE(front.WaitForClients(1));

    StartTrader();
    ASSERT_TRUE(traderSpi.lines.WaitForLine("connected"));
    EXPECT_STREQ(CQometMoxlTraderApi::GetApiVersion(), CQometMoxlMdApi::GetApiVersion());
    EXPECT_EQ('v', CQometMoxlMdApi::GetApiVersion()[0]);

    CQometMoxlReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "md1");
    EXPECT_EQ(0, md->ReqUserLogin(&login, 7));
    ASSERT_TRUE(mdSpi.lines.WaitForLine("login 0 7"));
    char instrument[] = "ag2612";
    char* instruments[] = {instrument};
    EXPECT_EQ(0, md->SubscribeMarketData(instruments, 1));
    ASSERT_TRUE(WaitFor([&] { return !ReceivedOf(kTidReqSubMarketData, 0).empty(); }));
    // The market-data login carries no terminal information, whatever the type.
    EXPECT_TRUE(ReceivedOf(kTidSubmitUserSystemInfo, 0).empty());

    CMOXDepthMarketDataField depth = {};
    SetText(depth.InstrumentID, "ag2612");
    depth.LastPrice = 5123.0;
    TFrontPackage package = MakePackage(kTidRtnDepthMarketData);
    testfront::AddRecord(package, depth);
    mdSpi.releaseOnDepth = true;
    ASSERT_TRUE(front.Send(0, package));
    md = nullptr;  // released by the callback
    ASSERT_TRUE(mdSpi.lines.WaitForLine("depth ag2612"));
    EXPECT_TRUE(front.WaitForEnd(0));
    EXPECT_TRUE(front.IsConnected(1));  // the trading facade goes on
}

// A trader object makes every counter file it may use at once, the topics' included; a
// market-data object, which subscribes no topic, makes three.
TEST(FacadeFactoryTest, EachObjectMakesTheCounterFilesItMayUse) {
    CTempFolder trader;
    CTempFolder md;
    CQometMoxlTraderApi* traderApi =
        CQometMoxlTraderApi::CreateMoxlTraderApi(trader.Path().c_str());
    CQometMoxlMdApi* mdApi = CQometMoxlMdApi::CreateMoxlMdApi(md.Path().c_str(), false, false);
    ASSERT_NE(nullptr, traderApi);
    ASSERT_NE(nullptr, mdApi);
    traderApi->Release();
    mdApi->Release();
    std::vector<std::string> files = trader.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"DialogRsp.con", "Private.con", "Public.con",
                                        "QueryRsp.con", "TradingDay.con"}),
              files);
    files = md.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"DialogRsp.con", "QueryRsp.con", "TradingDay.con"}), files);
}

TEST(FacadeFactoryTest, RefusedFlowPathGivesNoObject) {
    std::string tooLong(5000, 'x');
    EXPECT_EQ(nullptr, CQometMoxlTraderApi::CreateMoxlTraderApi(tooLong.c_str()));
    EXPECT_EQ(nullptr, CQometMoxlMdApi::CreateMoxlMdApi(tooLong.c_str(), true, true));
    // A folder that does not exist: no object, one line each, and the process goes on.
    CTempFolder flows;
    std::string missing = flows.File("missing/");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, CQometMoxlTraderApi::CreateMoxlTraderApi(missing.c_str()));
    EXPECT_EQ(nullptr, CQometMoxlMdApi::CreateMoxlMdApi(missing.c_str(), false, false));
    std::string line = "Flow path refused: can not create counter file " + missing +
                       "DialogRsp.con: No such file or directory\n";
    EXPECT_EQ(line + line, ::testing::internal::GetCapturedStdout());
}

// Each factory looks only at the counter files its object uses: a FIFO and a device at the topic
// files refuse the trading object and not the market-data one, which has no topics.
TEST(FacadeFactoryTest, TheMarketDataObjectLooksAtNoTopicFile) {
    CTempFolder flows;
    ASSERT_EQ(0, mkfifo(flows.File("Private.con").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/null", flows.File("Public.con").c_str()));
    ::testing::internal::CaptureStdout();
    CQometMoxlMdApi* md = CQometMoxlMdApi::CreateMoxlMdApi(flows.Path().c_str(), false, false);
    EXPECT_EQ(nullptr, CQometMoxlTraderApi::CreateMoxlTraderApi(flows.Path().c_str()));
    EXPECT_EQ("Flow path refused: can not create counter file " + flows.File("Private.con") +
                  ": Not a regular file\n",
              ::testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, md);
    md->Release();
}

}  // namespace
