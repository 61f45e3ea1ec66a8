#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "LoopbackUdpSocket.h"
#include "StdoutTap.h"
#include "Wait.h"
#include "event/SelectReactor.h"
#include "network/SocketUtil.h"
#include "ptopudpchannelprotocol/PTOPUdpHeartBeatSession.h"
#include "ptopudpchannelprotocol/PTOPUdpSessionFactory.h"

namespace {

using testsupport::WaitFor;

// A factory of heartbeat sessions that remembers its current session the way a receiver does:
// the pointer is taken and dropped under m_lock, which senders on other threads hold while
// they send.
class CTestFactory : public CPTOPUdpSessionFactory {
public:
    CTestFactory(CReactor* reactor, int maxSessions)
        : CPTOPUdpSessionFactory(reactor, maxSessions) {}
    ~CTestFactory() override { Stop(); }

    CPTOPUdpSession* CreateSession(CChannel* channel, bool) override {
        return new CPTOPUdpHeartBeatSession(GetReactor(), channel);
    }
    void OnSessionConnected(CPTOPUdpSession* session) override {
        CPTOPUdpSessionFactory::OnSessionConnected(session);
        std::lock_guard<std::mutex> guard(m_lock);
        m_pCurrent = session;
        ids.push_back(session->GetSessionID());
        connects++;
    }
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override {
        CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pCurrent == session) m_pCurrent = nullptr;
        reasons.push_back(reason);
    }

    // A heartbeat through the current session, if any; false without one.
    bool SendOnCurrent() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pCurrent == nullptr) return false;
        static_cast<CPTOPUdpHeartBeatSession*>(m_pCurrent)->GetHeartBeatProtocol()->SendHeartBeat();
        return true;
    }
    // Ends the current session from this (non-reactor) thread.
    void DisconnectCurrent(int reason) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pCurrent != nullptr) m_pCurrent->Disconnect(reason);
    }
    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> guard(m_lock);
        return reasons;
    }
    std::vector<DWORD> Ids() {
        std::lock_guard<std::mutex> guard(m_lock);
        return ids;
    }

    std::atomic<int> connects{0};

private:
    std::mutex m_lock;
    CPTOPUdpSession* m_pCurrent = nullptr;
    std::vector<int> reasons;
    std::vector<DWORD> ids;
};

class PTOPUdpSessionFactoryTest : public ::testing::Test {
protected:
    PTOPUdpSessionFactoryTest() { reactor.Create(); }
    ~PTOPUdpSessionFactoryTest() override {
        // As a receiver is released: its reactor stops first, then the factory goes.
        reactor.Stop(0);
        reactor.Join();
        delete factory;
    }

    fakes::CFakeClock clock;  // drives the connecter manager where a test asks for it
    CSelectReactor reactor;
    CTestFactory* factory = nullptr;
};

TEST_F(PTOPUdpSessionFactoryTest, KeepsOneSessionAndReplacesItWhenItEnds) {
    CLoopbackUdpSocket front;
    CLoopbackUdpSocket second;
    factory = new CTestFactory(&reactor, 1);
    ASSERT_TRUE(factory->RegisterConnecter(front.UdpLocation().c_str()));
    ASSERT_TRUE(factory->RegisterConnecter(second.UdpLocation().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([this] { return factory->connects.load() == 1; }));
    EXPECT_EQ(1, factory->GetSessionCount());

    // A sender on another thread keeps sending while the session ends under it.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < 100000 && !stop.load(); i++) {
            if (factory->SendOnCurrent()) sent++;
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(WaitFor([&] { return sent.load() > 10; }));
    factory->DisconnectCurrent(CHANNEL_EVENT_READ_FAILED);
    bool replaced = WaitFor([this] { return factory->connects.load() == 2; });
    stop = true;
    sender.join();
    ASSERT_TRUE(replaced);

    EXPECT_EQ(1, factory->GetSessionCount());
    std::vector<DWORD> ids = factory->Ids();
    ASSERT_EQ(2u, ids.size());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(std::vector<int>{CHANNEL_EVENT_READ_FAILED}, factory->Reasons());
}

TEST_F(PTOPUdpSessionFactoryTest, StopEndsTheLiveSessionWithReasonZeroAndNothingReconnects) {
    CLoopbackUdpSocket front;
    factory = new CTestFactory(&reactor, 1);
    ASSERT_TRUE(factory->RegisterConnecter(front.UdpLocation().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([this] { return factory->connects.load() == 1; }));
    factory->Stop();
    EXPECT_EQ(std::vector<int>{0}, factory->Reasons());
    EXPECT_EQ(0, factory->GetSessionCount());
    EXPECT_FALSE(factory->RegisterConnecter(front.UdpLocation().c_str()));
    factory->Stop();  // twice is harmless
}

TEST_F(PTOPUdpSessionFactoryTest, ReleasedWithoutStartFreesWhatWasRegistered) {
    CLoopbackUdpSocket front;
    factory = new CTestFactory(&reactor, 1);
    ASSERT_TRUE(factory->RegisterConnecter(front.UdpLocation().c_str()));
    ASSERT_TRUE(factory->RegisterListener("udpp://127.0.0.1:0"));
    factory->Stop();  // the leak check of the sanitizer build sees anything left behind
    EXPECT_EQ(0, factory->connects.load());
    EXPECT_EQ(0, factory->GetSessionCount());
}

int FailingLookup(const char*, int, sockaddr_storage*) {
    return 1;
}

TEST_F(PTOPUdpSessionFactoryTest, RefusedLocationsAreTriedAgainAndNeverEndTheProcess) {
    SetHostLookup(FailingLookup);
    factory = new CTestFactory(&reactor, 1);
    clock.Drive(factory->GetConnecterManager());
    EXPECT_FALSE(factory->RegisterConnecter("udpp:/malformed"));
    EXPECT_TRUE(factory->RegisterConnecter("udpp://no-such-host:9000"));
    EXPECT_TRUE(factory->RegisterConnecter("udpp://127.0.0.1"));  // port 0
    // Neither a name nor a dotted address (a letter l for a 1): refused as an unknown name.
    EXPECT_TRUE(factory->RegisterConnecter("udpp://127.0.0.l:9000"));
    const std::string unknown = "Can not resolve host of peer-to-peer udp location ";
    bool twice;
    {
        testsupport::CStdoutTap printed;
        factory->Start();
        // Two rounds of attempts, one retry interval apart: each prints every refusal again.
        twice = clock.StepUntil([&] {
            return printed.Count(unknown + "udpp://no-such-host:9000") >= 2 &&
                   printed.Count(unknown + "udpp://127.0.0.l:9000") >= 2 &&
                   printed.Count("Invalid port") >= 2;
        });
        factory->Stop();
    }
    SetHostLookup(nullptr);
    EXPECT_TRUE(twice);
    EXPECT_EQ(0, factory->connects.load());
}

TEST_F(PTOPUdpSessionFactoryTest, AListenerMakesOneSessionPerPeer) {
    factory = new CTestFactory(&reactor, 2);
    CLoopbackUdpSocket probe;  // learns a free port, then frees it for the listener
    std::string location = probe.UdpLocation();
    sockaddr_in address = probe.Address();
    probe.Close();
    testing::internal::CaptureStdout();
    bool listening = factory->RegisterListener(location.c_str());
    factory->Start();
    CLoopbackUdpSocket a;
    CLoopbackUdpSocket b;
    bool both = listening && a.SendTo(address, "hi a") && b.SendTo(address, "hi b") &&
                WaitFor([this] { return factory->connects.load() == 2; });
    factory->Stop();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(both);
    EXPECT_EQ(std::vector<int>({0, 0}), factory->Reasons());
    EXPECT_NE(std::string::npos, printed.find("remove peer-to-peer channel ok"));
}

}  // namespace
