// The test front as the library meets it, through the trading and market-data facades on
// loopback: a topic asked for from the start is sent whole again to a run whose counter files
// hold an earlier run's count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrontConversation.h"
#include "FrontCrypto.h"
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

template <size_t N>
void SetText(char (&to)[N], const char* text) {
    std::memset(to, 0, N);
    std::memcpy(to, text, strnlen(text, N - 1));
}

// Callback lines, written on the library's reactor thread and read by the test.
class CLines {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Starting(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> found;
        for (const std::string& line : m_lines)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::string& seen : m_lines)
            if (seen == line) return true;
        return false;
    }
    bool WaitForLine(const std::string& line) {
        return WaitFor([&] { return Has(line); });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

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

}  // namespace
