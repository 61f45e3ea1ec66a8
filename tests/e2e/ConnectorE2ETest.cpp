// The front connector against the local test front: it connects, the session it hands over
// carries a scripted request and its reply, and when the front closes the connection the end
// reason reaches the owner unchanged and the connector connects again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineStandIn.h"
#include "FakeClock.h"
#include "TestFront.h"
#include "channelprotocol/FrontConnector.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpNetworkFactory.h"

using testfront::MakePackage;
using testfront::TFrontPackage;

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_connectorE2ETcpTransport = &CTcpNetworkFactory::m_instance;

using e2e::CEngineStandIn;
using testsupport::WaitFor;

namespace {

TEST(ConnectorE2ETest, ConnectsIsAnsweredAndConnectsAgainAfterTheFrontCloses) {
    testfront::CTestFront front;
    front.OnRequest(0x1001, {MakePackage(0x1002).Field(0x0000, std::string(85, '\0'))});
    ASSERT_TRUE(front.Start());

    fakes::CFakeClock clock;  // the engine's reactor runs on it
    CSelectReactor reactor;
    clock.Drive(&reactor);
    {
        CEngineStandIn engine(&reactor);
        ASSERT_TRUE(engine.RegisterConnecter(
            ("tcp://127.0.0.1:" + std::to_string(front.GetPort())).c_str()));
        ASSERT_TRUE(reactor.Create());
        engine.Start();

        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE(round);
            if (round == 1) {
                ASSERT_TRUE(WaitFor([&] { return engine.Connected() == 1; }));
            } else {
                // The next connect cycle is due a second after the session ended.
                const uint64_t ended = clock.MonotonicMs();
                ASSERT_TRUE(clock.StepUntil([&] { return engine.Connected() == round; }));
                EXPECT_GE(clock.MonotonicMs() - ended, uint64_t(API_CYCLE_DELAY_LOST_MS));
            }
            ASSERT_TRUE(front.WaitForClients(round));
            ASSERT_EQ(0, engine.Send(MakePackage(0x1001, static_cast<DWORD>(round))));
            ASSERT_TRUE(
                WaitFor([&] { return engine.Replies().size() == static_cast<size_t>(round); }));
            TFrontPackage reply = engine.Replies().back();
            EXPECT_EQ(0x1002u, reply.tid);
            EXPECT_EQ(static_cast<DWORD>(round), reply.requestId);
            if (round == 1) {
                ASSERT_TRUE(front.Close(0));
                ASSERT_TRUE(WaitFor([&] { return engine.Reasons().size() == 1; }));
                EXPECT_EQ(std::vector<int>{0x1001}, engine.Reasons());
            }
        }
        engine.Stop();
        EXPECT_EQ((std::vector<int>{0x1001, 0}), engine.Reasons());
        ASSERT_TRUE(front.WaitForEnd(1));
        reactor.Stop(0);
        reactor.Join();
    }
}

}  // namespace
