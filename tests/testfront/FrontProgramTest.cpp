// The test front program serves sessions without end: after many short sessions, each of which
// logged in, subscribed market data (starting its depth feed's thread) and left, the program
// keeps nothing of any of them, and still printed every request by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CallbackLines.h"
#include "FrontCrypto.h"
#include "FrontProgram.h"
#include "QometMoxlMdApi.h"
#include "TempFolder.h"
#include "Wait.h"
#include "tcpnetwork/TcpNetworkFactory.h"

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_frontProgramTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

using testsupport::SetText;
using testsupport::WaitFor;

class CMdLines : public CQometMoxlMdSpi {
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
    testsupport::CCallbackLines lines;
};

// One market-data session: connects, logs in, subscribes an instrument (the front starts the
// session's depth feed before it replies) and is released.
void ShortSession(const std::string& flowPath, std::string location) {
    CMdLines spi;
    CQometMoxlMdApi* api = CQometMoxlMdApi::CreateMoxlMdApi(flowPath.c_str(), false, false);
    ASSERT_NE(nullptr, api);
    std::unique_ptr<CQometMoxlMdApi, void (*)(CQometMoxlMdApi*)> release(
        api, [](CQometMoxlMdApi* md) { md->Release(); });
    api->RegisterSpi(&spi);
    api->RegisterFront(&location[0]);
    api->Init();
    ASSERT_TRUE(spi.lines.WaitForLine("connected"));
    CQometMoxlReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "md1");
    ASSERT_EQ(0, api->ReqUserLogin(&login, 1));
    ASSERT_TRUE(spi.lines.WaitForLine("login 0"));
    char instrument[] = "rb2701";
    char* instruments[] = {instrument};
    ASSERT_EQ(0, api->SubscribeMarketData(instruments, 1));
    ASSERT_TRUE(spi.lines.WaitForLine("sub rb2701"));
}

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
