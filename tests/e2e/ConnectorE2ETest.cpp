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

#include "TestFront.h"
#include "channelprotocol/FrontConnector.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpNetworkFactory.h"

using testfront::MakePackage;
using testfront::TFrontPackage;

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_connectorE2ETcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

bool WaitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The connector's owner, set up as the session engine sets up each front session. Sessions and
// callbacks run on the owner's reactor thread; what it saw is guarded by m_mutex.
class CEngineStandIn : public CAPISessionFactory, public CMOXLSessionCallback {
public:
    explicit CEngineStandIn(CReactor* reactor) : CAPISessionFactory(reactor, 1) {}

    CSession* CreateSession(CChannel* channel, bool fromListener) override {
        (void)fromListener;
        auto* session = new CMOXLSession(GetReactor(), channel);
        session->SetHeartbeatTimeout(120);
        session->SetCompressMethod(3);
        session->RegisterPackageHandler(this);
        return session;
    }
    void OnSessionConnected(CSession* session) override {
        CAPISessionFactory::OnSessionConnected(session);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pCurrent = static_cast<CMOXLSession*>(session);
        m_nConnected++;
    }
    void OnSessionDisconnected(CSession* session, int reason) override {
        CAPISessionFactory::OnSessionDisconnected(session, reason);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pCurrent = nullptr;
        m_Reasons.push_back(reason);
    }
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override {
        (void)session;
        TFrontPackage received = testfront::ReadPackage(package);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Replies.push_back(received);
        return 0;
    }

    // Sends on the current session under the lock that its end takes, so that it cannot end
    // meanwhile.
    int Send(const TFrontPackage& package) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pCurrent == nullptr) return -1;
        CMOXLPackage* request = m_pCurrent->CreatePackage();
        testfront::WritePackage(package, request);
        int result = m_pCurrent->SendRequestPackage(request);
        request->Release();
        return result;
    }
    int Connected() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_nConnected;
    }
    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Reasons;
    }
    std::vector<TFrontPackage> Replies() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Replies;
    }

private:
    std::mutex m_mutex;
    CMOXLSession* m_pCurrent = nullptr;
    int m_nConnected = 0;
    std::vector<int> m_Reasons;
    std::vector<TFrontPackage> m_Replies;
};

TEST(ConnectorE2ETest, ConnectsIsAnsweredAndConnectsAgainAfterTheFrontCloses) {
    testfront::CTestFront front;
    front.OnRequest(0x1001, {MakePackage(0x1002).Field(0x0000, std::string(85, '\0'))});
    ASSERT_TRUE(front.Start());

    CSelectReactor reactor;
    {
        CEngineStandIn engine(&reactor);
        ASSERT_TRUE(engine.RegisterConnecter(
            ("tcp://127.0.0.1:" + std::to_string(front.GetPort())).c_str()));
        ASSERT_TRUE(reactor.Create());
        engine.Start();

        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(WaitFor([&] { return engine.Connected() == round; }));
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
