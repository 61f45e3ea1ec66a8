#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackUdpSocket.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "udpmdprotocol/UdpMDSession.h"

namespace {

// Links the "udpp" transport (and its registration in the factory chain) into the test.
CNetworkFactory* volatile g_udpTransport = &CPTOPUdpNetworkFactory::m_instance;

class CRecordingHandler : public CUdpMDSessionCallback, public CPTOPUdpSessionCallback {
public:
    int HandlePackage(CUdpMDPackage* package, CUdpMDSession*) override {
        tids.push_back(package->GetTID());
        records.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
        return 0;
    }
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}

    std::vector<DWORD> tids;
    std::vector<std::string> records;
    std::vector<int> reasons;
};

// A market-data session on a real UDP channel to a loopback "front"; the reactor does not run:
// the test calls the session's input handler when the socket is readable, and drives the
// heartbeat timer by hand on a clock of its own.
class UdpMDSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, g_udpTransport);
        CServiceName name(front.UdpLocation().c_str());
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
        ASSERT_NE(nullptr, channel);
        session = new CUdpMDSession(&reactor, channel);
        session->RegisterPackageHandler(&handler);
        session->SetCallback(&handler);
        session->GetHeartBeatProtocol()->SetClock([this] { return now; });
        // The login tells the front the session's address.
        std::unique_ptr<CUdpMDPackage, void (*)(CUdpMDPackage*)> login(
            CUdpMDPackage::CreatePackage(0), [](CUdpMDPackage* p) { p->Release(); });
        login->makeUserLogin(5);
        ASSERT_EQ(0, session->SendRequestPackage(login.get()));
        std::string data;
        ASSERT_TRUE(front.Receive(&data));
        EXPECT_EQ("`0x000030005~", data);
    }
    void TearDown() override { delete session; }

    // Delivers what the front sent (every datagram, each handled alone).
    void Pump() {
        while (WaitReadable(session->GetChannel()->GetSelectId(), 200)) session->HandleInput();
    }
    bool FrontReceivesNothing() {
        std::string data;
        return !front.Receive(&data, 0);
    }

    CSelectReactor reactor;
    CLoopbackUdpSocket front;
    CRecordingHandler handler;
    CUdpMDSession* session = nullptr;
    DWORD now = 1000;
};

TEST_F(UdpMDSessionTest, HandsEachRecordUpOnceAndDropsHeartbeatsEmptyAndForeignDatagrams) {
    CLoopbackUdpSocket stranger;
    ASSERT_TRUE(front.Reply("`0x00003001123~"));
    ASSERT_TRUE(front.Reply("ab"));  // any 2 bytes are a heartbeat
    ASSERT_TRUE(front.Reply(""));
    ASSERT_TRUE(stranger.SendTo(front.LastSender(), "`1^FOREIGN^~"));
    ASSERT_TRUE(front.Reply("#x~"));
    ASSERT_TRUE(front.Reply("`1^" + std::string(1900, 'z') + "^~"));  // cut to 1024 bytes
    Pump();
    ASSERT_EQ(3u, handler.tids.size());
    EXPECT_EQ(UDPMD_TID_LOGIN_RSP, handler.tids[0]);
    EXPECT_EQ(UDPMD_TID_FOR_QUOTE_RSP, handler.tids[1]);
    EXPECT_EQ("#x~", handler.records[1]);
    EXPECT_EQ(1024u, handler.records[2].size());
    EXPECT_TRUE(handler.reasons.empty());
    EXPECT_TRUE(session->GetChannel()->IsConnected());
}

TEST_F(UdpMDSessionTest, AnIdleSessionSendsOneHeartbeatPerTickOnlyWhileEnabled) {
    CPTOPUdpHeartBeatProtocol* heartbeat = session->GetHeartBeatProtocol();
    now += 10;
    heartbeat->OnTimer(PTOPUDP_TIMER_HEARTBEAT);
    EXPECT_FALSE(heartbeat->IsHeartbeatEnabled());

    session->EnableHeartbeat(true);
    EXPECT_TRUE(heartbeat->IsHeartbeatEnabled());
    std::string data;
    for (int tick = 0; tick < 3; tick++) {
        now += 5;
        heartbeat->OnTimer(PTOPUDP_TIMER_HEARTBEAT);
        ASSERT_TRUE(front.Receive(&data, 0)) << tick;
        EXPECT_EQ(std::string("\x60\x7e", 2), data);
    }
    // Four seconds of silence are not enough.
    now += 4;
    heartbeat->OnTimer(PTOPUDP_TIMER_HEARTBEAT);
    EXPECT_TRUE(FrontReceivesNothing());
}

TEST_F(UdpMDSessionTest, TrafficInEitherDirectionPutsTheHeartbeatOff) {
    session->EnableHeartbeat(true);
    CPTOPUdpHeartBeatProtocol* heartbeat = session->GetHeartBeatProtocol();
    // A request 3 seconds before the tick.
    now += 2;
    std::unique_ptr<CUdpMDPackage, void (*)(CUdpMDPackage*)> login(
        CUdpMDPackage::CreatePackage(0), [](CUdpMDPackage* p) { p->Release(); });
    login->makeUserLogin(5);
    ASSERT_EQ(0, session->SendRequestPackage(login.get()));
    std::string data;
    ASSERT_TRUE(front.Receive(&data, 0));
    now += 3;
    heartbeat->OnTimer(PTOPUDP_TIMER_HEARTBEAT);
    EXPECT_TRUE(FrontReceivesNothing());
    // A received heartbeat, 2 seconds before the next tick.
    now += 3;
    ASSERT_TRUE(front.Reply("ab"));
    Pump();
    now += 2;
    heartbeat->OnTimer(PTOPUDP_TIMER_HEARTBEAT);
    EXPECT_TRUE(FrontReceivesNothing());
    EXPECT_TRUE(handler.tids.empty());
}

}  // namespace
