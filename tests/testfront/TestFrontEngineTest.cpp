// The test front as the library meets it, through the trading and market-data facades on
// loopback: a topic asked for from the start is sent whole again to a run whose counter files
// hold an earlier run's count, each session's depth feed follows its market-data subscriptions
// and unsubscriptions, and the program's front keeps nothing of the sessions that ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallbackLines.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "FrontProgram.h"
#include "FrontSessionAnswers.h"
#include "MoxData.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "TempFolder.h"
#include "TestFront.h"
#include "Wait.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "userapi_ka/QometSeries.h"

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_testFrontEngineTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

using testfront::CTestFront;
using testfront::TFrontPackage;
using testsupport::WaitFor;

using CLines = testsupport::CCallbackLines;
using testsupport::SetText;

// A front speaking the session conversation on the project's test keys.
class TestFrontEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(keys.LoadDefault(&error)) << error;
        testfront::TConversationSettings settings;
        settings.keys = &keys;
        conversation.reset(new testfront::CFrontConversation(settings));
        front.SetConversation(conversation.get());
    }
    void TearDown() override { front.Stop(); }

    std::string Location() { return "tcp://127.0.0.1:" + std::to_string(front.GetPort()); }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    CTestFront front;
};

class CTraderLines : public CQometMoxlTraderSpi {
public:
    void OnFrontConnected() override { lines.Add("connected"); }
    void OnRspAuthenticate(CQometMoxlRspAuthenticateField*, CQometMoxlRspInfoField* info, int,
                           bool) override {
        lines.Add("auth " + std::to_string(info != nullptr ? info->ErrorID : -1));
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int,
                        bool) override {
        lines.Add("login " + std::to_string(info != nullptr ? info->ErrorID : -1));
    }
    void OnRtnTradingNotice(CQometMoxlTradingNoticeInfoField* notice) override {
        lines.Add(std::string("notice ") + notice->FieldContent);
    }
    void OnRtnBulletin(CQometMoxlBulletinField* bulletin) override {
        lines.Add(std::string("bulletin ") + bulletin->Abstract);
    }
    CLines lines;
};

TFrontPackage Notice(int n) {
    CMOXTradingNoticeInfoField notice = CMOXTradingNoticeInfoField();
    CopyTerminated(notice.FieldContent, ("p" + std::to_string(n)).c_str());
    notice.SequenceSeries = QOMET_SERIES_PRIVATE;
    notice.SequenceNo = n;
    TFrontPackage package = testfront::MakePackage(kTidRtnTradingNotice);
    return testfront::AddRecord(package, notice);
}

TFrontPackage Bulletin(int n) {
    CMOXBulletinField bulletin = CMOXBulletinField();
    bulletin.BulletinID = n;
    bulletin.SequenceNo = n;
    CopyTerminated(bulletin.Abstract, ("b" + std::to_string(n)).c_str());
    TFrontPackage package = testfront::MakePackage(kTidRtnBulletin);
    return testfront::AddRecord(package, bulletin);
}

// One run of a trading application that subscribes both topics from the start: it logs in,
// takes in the topics up to the notice and bulletin named, and is released; the lines of what
// it took in, in order.
std::vector<std::string> RunFromTheStart(const std::string& flowPath, const std::string& location,
                                         const std::string& lastNotice,
                                         const std::string& lastBulletin) {
    CTraderLines spi;
    CQometMoxlTraderApi* api = CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str());
    EXPECT_NE(nullptr, api);
    if (api == nullptr) return {};
    api->RegisterSpi(&spi);
    api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
    api->SubscribePublicTopic(QOMET_RESUME_FROM_START);
    std::string front = location;
    api->RegisterFront(&front[0]);
    api->Init();
    CQometMoxlReqAuthenticateField auth = {};
    SetText(auth.BrokerID, "9999");
    SetText(auth.UserID, "trader1");
    SetText(auth.AuthCode, "0000000000000000");
    SetText(auth.AppID, "topics_test");
    EXPECT_TRUE(WaitFor([&] { return api->ReqAuthenticate(&auth, 1) == 0; }));
    EXPECT_TRUE(spi.lines.WaitForLine("auth 0"));
    CQometMoxlReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "trader1");
    SetText(login.Password, "secret");
    EXPECT_EQ(0, api->ReqUserLogin(&login, 2));
    EXPECT_TRUE(spi.lines.WaitForLine("login 0"));
    EXPECT_TRUE(spi.lines.WaitForLine("notice " + lastNotice));
    EXPECT_TRUE(spi.lines.WaitForLine("bulletin " + lastBulletin));
    api->Release();
    std::vector<std::string> taken = spi.lines.Starting("notice ");
    for (const std::string& line : spi.lines.Starting("bulletin ")) taken.push_back(line);
    return taken;
}

// Two runs in one flow folder, both asking for the topics from the start: the second run's
// counter files hold the first run's counts, yet it takes in every record from the first again,
// then those published since.
TEST_F(TestFrontEngineTest, ARunFromTheStartTakesInTheTopicsFromTheirFirstRecordAgain) {
    ASSERT_TRUE(front.Start());
    for (int n = 1; n <= 3; n++) front.Publish(QOMET_SERIES_PRIVATE, Notice(n));
    for (int n = 1; n <= 2; n++) front.Publish(QOMET_SERIES_PUBLIC, Bulletin(n));
    EXPECT_EQ((std::vector<std::string>{"notice p1", "notice p2", "notice p3", "bulletin b1",
                                        "bulletin b2"}),
              RunFromTheStart(flows.Path(), Location(), "p3", "b2"));

    front.Publish(QOMET_SERIES_PRIVATE, Notice(4));
    front.Publish(QOMET_SERIES_PUBLIC, Bulletin(3));
    EXPECT_EQ((std::vector<std::string>{"notice p1", "notice p2", "notice p3", "notice p4",
                                        "bulletin b1", "bulletin b2", "bulletin b3"}),
              RunFromTheStart(flows.Path(), Location(), "p4", "b3"));
}

// Counts the depth records of each instrument; at each unsubscription reply it notes how many
// of that instrument had arrived, which are all that ever arrive before a new subscription.
class CMdCounts : public CQometMoxlMdSpi {
public:
    void OnFrontConnected() override { lines.Add("connected"); }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int,
                        bool) override {
        lines.Add("login " + std::to_string(info != nullptr ? info->ErrorID : -1));
    }
    void OnRspSubMarketData(CQometMoxlSpecificInstrumentField* instrument, CQometMoxlRspInfoField*,
                            int, bool) override {
        if (instrument != nullptr) lines.Add(std::string("sub ") + instrument->InstrumentID);
    }
    void OnRspUnSubMarketData(CQometMoxlSpecificInstrumentField* instrument,
                              CQometMoxlRspInfoField*, int, bool) override {
        if (instrument == nullptr) return;
        lines.Add(std::string("unsub ") + instrument->InstrumentID + " after " +
                  std::to_string(Count(instrument->InstrumentID)));
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* depth) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_counts[depth->InstrumentID]++;
    }
    long long Count(const std::string& instrument) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_counts.find(instrument);
        return found != m_counts.end() ? found->second : 0;
    }
    // The count at the instrument's last unsubscription reply; -1 before one.
    long long CountAtUnsubscription(const std::string& instrument) {
        std::vector<std::string> replies = lines.Starting("unsub " + instrument + " after ");
        if (replies.empty()) return -1;
        return std::stoll(replies.back().substr(replies.back().rfind(' ') + 1));
    }
    CLines lines;

private:
    std::mutex m_mutex;
    std::map<std::string, long long> m_counts;
};

// A market-data object, released when its holder goes.
typedef std::unique_ptr<CQometMoxlMdApi, void (*)(CQometMoxlMdApi*)> TMdHolder;
void ReleaseMd(CQometMoxlMdApi* md) {
    md->Release();
}

// A market-data object on the flow folder with spi, connected to the location and logged in,
// into md.
void LogInMd(const std::string& flowPath, std::string location, CMdCounts* spi, TMdHolder* md) {
    md->reset(CQometMoxlMdApi::CreateMoxlMdApi(flowPath.c_str(), false, false));
    ASSERT_NE(nullptr, md->get());
    CQometMoxlMdApi* api = md->get();
    api->RegisterSpi(spi);
    api->RegisterFront(&location[0]);
    api->Init();
    ASSERT_TRUE(spi->lines.WaitForLine("connected"));
    CQometMoxlReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "md1");
    ASSERT_EQ(0, api->ReqUserLogin(&login, 1));
    ASSERT_TRUE(spi->lines.WaitForLine("login 0"));
}

// One session subscribes an instrument, then another, then unsubscribes each: depth records go
// only for what is subscribed at the time, an instrument added later is fed, and with none left
// the feed sends nothing more, across many of its passes, until a new subscription.
TEST_F(TestFrontEngineTest, TheDepthFeedFollowsTheSessionsSubscriptions) {
    testfront::CFrontSessionAnswers answers(conversation.get());
    testfront::TDepthFeedSettings settings;
    settings.packagesPerSecond = 400;
    testfront::CFrontDepthFeeds feeds(&front, settings);
    front.SetScript([&](int client, const TFrontPackage& request) {
        feeds.OnRequest(client, request);
        return answers.Answer(client, request).replies;
    });
    ASSERT_TRUE(front.Start());
    CMdCounts spi;
    // Released before the callback object and the feeds go, on every way out of the test.
    TMdHolder md(nullptr, ReleaseMd);
    LogInMd(flows.Path(), Location(), &spi, &md);
    if (HasFatalFailure()) return;
    CQometMoxlMdApi* api = md.get();
    auto change = [&](bool subscribe, const char* instrument) {
        char* instruments[] = {const_cast<char*>(instrument)};
        return subscribe ? api->SubscribeMarketData(instruments, 1)
                         : api->UnSubscribeMarketData(instruments, 1);
    };

    ASSERT_EQ(0, change(true, "IF2612"));
    EXPECT_TRUE(WaitFor([&] { return spi.Count("IF2612") >= 20; }));
    ASSERT_EQ(0, change(true, "IH2612"));
    EXPECT_TRUE(WaitFor([&] { return spi.Count("IH2612") >= 20; }));

    // Once the reply has come, the records of IF2612 stop while those of IH2612 go on.
    ASSERT_EQ(0, change(false, "IF2612"));
    ASSERT_TRUE(WaitFor([&] { return spi.CountAtUnsubscription("IF2612") >= 0; }));
    const long long stillSubscribed = spi.Count("IH2612");
    EXPECT_TRUE(WaitFor([&] { return spi.Count("IH2612") >= stillSubscribed + 40; }));
    EXPECT_EQ(spi.CountAtUnsubscription("IF2612"), spi.Count("IF2612"));

    // None left: the feed goes on passing, and sends nothing for the session.
    ASSERT_EQ(0, change(false, "IH2612"));
    ASSERT_TRUE(WaitFor([&] { return spi.CountAtUnsubscription("IH2612") >= 0; }));
    testfront::CFrontDepthFeed* feed = feeds.Feed(0);
    ASSERT_NE(nullptr, feed);
    // A pass under way at the reply has counted what it sent once it is counted itself.
    const long long replied = feed->Passes();
    ASSERT_TRUE(WaitFor([&] { return feed->Passes() > replied; }));
    const long long sent = feed->RecordsSent();
    const long long passes = feed->Passes();
    ASSERT_TRUE(WaitFor([&] { return feed->Passes() >= passes + 50; }));
    EXPECT_EQ(sent, feed->RecordsSent());
    EXPECT_EQ(spi.CountAtUnsubscription("IH2612"), spi.Count("IH2612"));
    EXPECT_EQ(spi.CountAtUnsubscription("IF2612"), spi.Count("IF2612"));

    // Subscribed again, the instrument is fed again.
    ASSERT_EQ(0, change(true, "IF2612"));
    const long long before = spi.CountAtUnsubscription("IF2612");
    EXPECT_TRUE(WaitFor([&] { return spi.Count("IF2612") >= before + 20; }));
}

// One market-data session: logs in, subscribes an instrument (the front starts the session's
// depth feed before it replies) and is released.
void ShortSession(const std::string& flowPath, const std::string& location) {
    CMdCounts spi;
    TMdHolder md(nullptr, ReleaseMd);
    LogInMd(flowPath, location, &spi, &md);
    if (::testing::Test::HasFatalFailure()) return;
    char instrument[] = "rb2701";
    char* instruments[] = {instrument};
    ASSERT_EQ(0, md->SubscribeMarketData(instruments, 1));
    ASSERT_TRUE(spi.lines.WaitForLine("sub rb2701"));
}

// The test front program serves sessions without end: after many short sessions, each of which
// logged in, subscribed market data (starting its depth feed's thread) and left, the program
// keeps nothing of any of them, and it still printed every request by name.
TEST(FrontProgramTest, ASessionThatEndedLeavesNothingBehind) {
    CFrontKeys keys;
    std::string error;
    ASSERT_TRUE(keys.LoadDefault(&error)) << error;
    testfront::TFrontProgramSettings settings;
    settings.conversation.keys = &keys;
    settings.depthFeed = "snapshot";
    settings.depthRate = 100;
    testsupport::CCallbackLines printed;
    testfront::CFrontProgram program(settings, [&](const std::string& line) {
        if (line.find(" request ReqSubMarketData ") != std::string::npos) printed.Add(line);
    });
    ASSERT_TRUE(program.Start(0));
    const std::string location = "tcp://127.0.0.1:" + std::to_string(program.GetPort());
    CTempFolder flows;

    const int kSessions = 200;
    for (int n = 0; n < kSessions; n++) {
        ShortSession(flows.Path(), location);
        if (HasFatalFailure()) return;
    }
    // Each session's end reaches the front after its release returned.
    testfront::TFrontProgramKept kept;
    auto nothingKept = [&] {
        kept = program.Kept();
        return kept.clients == 0 && kept.packages == 0 && kept.conversations == 0 &&
               kept.books == 0 && kept.feeds == 0 && kept.udpLogins == 0;
    };
    EXPECT_TRUE(WaitFor(nothingKept))
        << "clients " << kept.clients << ", packages " << kept.packages << ", conversations "
        << kept.conversations << ", books " << kept.books << ", feeds " << kept.feeds;
    EXPECT_EQ(kSessions, static_cast<int>(printed.Starting("client ").size()));
}

}  // namespace
