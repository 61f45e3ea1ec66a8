#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectorFixtures.h"
#include "FakeClock.h"
#include "RefusedThreads.h"
#include "channelprotocol/SessionFactory.h"
#include "network/ClientBase.h"
#include "tcpnetwork/TcpChannel.h"

using namespace connector_test;

// The TCP transport registers itself when its object is linked in.
CNetworkFactory* g_sessionFactoryTestTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

// A transport for the scheme "probe": records the order of its blocking connects and, when
// asked to, connects each to one end of a socket pair whose other end the test keeps.
class CProbeTransport : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    CProbeTransport() { RegisterFactory(); }
    ~CProbeTransport() override { Reset(false); }

    CClientBase* CreateClient(CServiceName* location) override {
        if (location->IsValid() && std::strcmp(location->GetScheme(), "probe") == 0)
            return new CClient(this);
        return CNetworkFactory::CreateClient(location);
    }

    void Reset(bool connect) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connect = connect;
        m_order.clear();
        for (int fd : m_peers) close(fd);
        m_peers.clear();
    }
    std::vector<std::string> Order() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_order;
    }
    // The test's end of the n-th connection: reads 0 once the factory closed its channel.
    bool PeerClosed(size_t n) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (n >= m_peers.size()) return false;
            fd = m_peers[n];
        }
        char byte;
        return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    class CClient : public CClientBase {
    public:
        explicit CClient(CProbeTransport* owner) : m_owner(owner) {}
        CChannel* Connect(CServiceName* location) override {
            std::lock_guard<std::mutex> guard(m_owner->m_lock);
            m_owner->m_order.push_back(location->GetLocation());
            if (!m_owner->m_connect) return nullptr;
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
            m_owner->m_peers.push_back(pair[1]);
            return new CTcpChannel(pair[0]);
        }

    private:
        CProbeTransport* m_owner;
    };

    std::mutex m_lock;
    bool m_connect = false;
    std::vector<std::string> m_order;
    std::vector<int> m_peers;
};

CProbeTransport g_probe;

// Plain sessions on the factory's reactor; records what it was given (factory's thread).
class CTestFactory : public CSessionFactory {
public:
    CTestFactory(CReactor* reactor, int maxSessions) : CSessionFactory(reactor, maxSessions) {}
    // The connect thread must be gone before CreateSession is.
    ~CTestFactory() override { Stop(); }

    CConnectorReactor* ConnectReactor() { return m_pConnectReactor; }

    CSession* CreateSession(CChannel* channel, bool fromListener) override {
        fromListeners.push_back(fromListener);
        locations.push_back(channel->GetLocation() != nullptr ? channel->GetLocation() : "");
        return new CSession(m_pReactor, channel, 4096);
    }

    std::vector<bool> fromListeners;
    std::vector<std::string> locations;
};

struct TFactoryRig {
    // clock, when given, drives the reactor (it must outlive the rig).
    explicit TFactoryRig(int maxSessions, fakes::CFakeClock* clock = nullptr)
        : factory(new CTestFactory(&reactor.reactor, maxSessions)) {
        if (clock != nullptr) clock->Drive(&reactor.reactor);
        reactor.Start();
    }
    int Sessions() {
        return reactor.Get<int>([this] { return factory->GetSessionCount(); });
    }
    bool WaitSessions(int n) {
        return reactor.WaitOn([this, n] { return factory->GetSessionCount() == n; });
    }
    bool WaitRetry() {
        return reactor.WaitOn([this] { return factory->GetRetryDelay() == SF_RETRY_DELAY_MS; });
    }

    CRunningReactor reactor;
    std::unique_ptr<CTestFactory> factory;
};

// A port nobody listens on now, for a listener to take.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int port = LocalPort(fd);
    close(fd);
    return port;
}

TEST(SessionFactoryTest, LowerPriorityGroupIsTriedFirstThenRetryAfterFiveSeconds) {
    g_probe.Reset(false);
    TFactoryRig rig(1);
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://high:1", 2, 0));
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://low-a:1", 1, 0));
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://low-b:1", 1, 0));
    rig.factory->Start();
    ASSERT_TRUE(rig.WaitRetry());
    std::vector<std::string> order = g_probe.Order();
    ASSERT_EQ(3u, order.size());
    std::vector<std::string> first(order.begin(), order.begin() + 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ((std::vector<std::string>{"probe://low-a:1", "probe://low-b:1"}), first);
    EXPECT_EQ("probe://high:1", order[2]);
}

TEST(SessionFactoryTest, NoConnecterRetriesAfterFiveSeconds) {
    TFactoryRig rig(1);
    rig.factory->Start();
    EXPECT_TRUE(rig.WaitRetry());
    EXPECT_EQ(0, rig.Sessions());
}

TEST(SessionFactoryTest, PassStopsAtTheMaximumAndALostSessionLeadsToANewPass) {
    g_probe.Reset(true);
    TFactoryRig rig(1);
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://a:1", 1, 5));
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://b:1", 1, 5));
    rig.factory->Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    EXPECT_EQ(1u, g_probe.Order().size());  // the maximum was reached after one connect
    std::vector<std::string> locations =
        rig.reactor.Get<std::vector<std::string>>([&] { return rig.factory->locations; });
    EXPECT_EQ(g_probe.Order(), locations);
    EXPECT_EQ(std::vector<bool>{true},
              rig.reactor.Get<std::vector<bool>>([&] { return rig.factory->fromListeners; }));

    g_probe.Reset(true);  // closes the peer: the session reads the close and ends
    ASSERT_TRUE(rig.WaitSessions(0));
    EXPECT_TRUE(rig.WaitRetry());
}

// A session that ends while the factory's queue is full still leads to a new pass: the retry is
// set on the factory's thread, not posted.
TEST(SessionFactoryTest, LostSessionRetriesWithAFullQueue) {
    g_probe.Reset(true);
    fakes::CFakeClock clock;
    TFactoryRig rig(1, &clock);
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://a:1", 1, 5));
    rig.factory->Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    // Lives on the reactor's thread: made and destroyed there.
    std::unique_ptr<CEventHandler> filler;
    int posted = 0;
    rig.reactor.Call([&] {
        filler.reset(new CEventHandler(&rig.reactor.reactor));
        while (posted < 4096 && filler->PostEvent(0x3000, 0, nullptr)) posted++;
        rig.factory->DisconnectAll(0x1001);
    });
    EXPECT_LT(posted, 4096);  // the queue did fill
    EXPECT_EQ(0, rig.Sessions());
    EXPECT_EQ(SF_RETRY_DELAY_MS,
              rig.reactor.Get<int>([&] { return rig.factory->GetRetryDelay(); }));
    rig.reactor.Call([&] { filler.reset(); });
    // The ended session could not queue its deletion; it does so in the reactor's next pass,
    // which must come before the rig stops the reactor. Each step of the clock wakes it.
    unsigned long passes = rig.reactor.reactor.GetPassCount();
    EXPECT_TRUE(clock.StepUntil([&] { return rig.reactor.reactor.GetPassCount() >= passes + 2; }));
}

// A connect thread that cannot start is said in one line and tried again at each pass (every 5 s,
// on the factory's stepped clock) until it starts, once.
TEST(SessionFactoryTest, RefusedConnectThreadIsTriedAgainAtEachPass) {
    g_probe.Reset(true);
    fakes::CFakeClock clock;
    TFactoryRig rig(1, &clock);
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://a:1", 1, 0));
    testsupport::CRefusedThreads refused(static_cast<CThread*>(rig.factory->ConnectReactor()));
    ::testing::internal::CaptureStderr();
    rig.factory->Start();
    EXPECT_EQ(
        "No thread for the session factory's connects: Resource temporarily unavailable; tried "
        "again at the next connect pass\n",
        ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, refused.Refused());
    ASSERT_TRUE(clock.StepUntil([&] { return refused.Refused() == 2; }));
    refused.Allow();
    ASSERT_TRUE(clock.StepUntil([&] { return rig.Sessions() == 1; }));
    EXPECT_EQ(1, refused.Started());
}

TEST(SessionFactoryTest, ListenerAdmitsWhileTheCountDoesNotExceedTheMaximum) {
    TFactoryRig rig(1);
    int port = FreePort();
    ASSERT_TRUE(rig.factory->RegisterListener(Tcp(port).c_str(), 7));
    CServiceName target(Tcp(port).c_str());
    std::vector<std::unique_ptr<CChannel>> clients;
    for (int i = 0; i < 3; i++) {
        clients.emplace_back(CNetworkFactory::GetInstance()->CreateChannel(&target));
        ASSERT_NE(nullptr, clients.back());
        // The first with no session, the second with one (not above the maximum of 1).
        if (i < 2) {
            ASSERT_TRUE(rig.WaitSessions(i + 1));
        }
    }
    // The third arrived with two sessions (more than the maximum): closed at once.
    char byte;
    EXPECT_TRUE(WaitFor([&] { return clients[2]->Read(1, &byte) < 0; }));
    EXPECT_EQ(2, rig.Sessions());
    EXPECT_EQ((std::vector<bool>{true, true}),
              rig.reactor.Get<std::vector<bool>>([&] { return rig.factory->fromListeners; }));
    for (auto& client : clients) client->Disconnect();
}

TEST(SessionFactoryTest, SyncConnecterMakesASessionOnTheCallingThread) {
    CAcceptingFront front;
    CRefusingPort refusing;
    TFactoryRig rig(1);
    CSession* session = rig.factory->RegisterSyncConnecter(front.Location().c_str());
    ASSERT_NE(nullptr, session);
    DWORD id = session->GetSessionID();
    EXPECT_EQ(session, rig.reactor.Get<CSession*>([&] { return rig.factory->GetSession(id); }));
    EXPECT_EQ(nullptr, rig.factory->RegisterSyncConnecter(refusing.Location().c_str()));
}

TEST(SessionFactoryTest, MalformedLocationIsRejected) {
    TFactoryRig rig(1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(rig.factory->RegisterConnecter("socks6://front:1/proxy:2", 1, 0));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Invalid proxy type")) << out;
    EXPECT_NE(std::string::npos, out.find("Location rejected: socks6://front:1/proxy:2")) << out;
}

// The factory's thread stops the factory while the connect thread waits for it to take a
// channel: neither waits for the other, and the channel is closed.
TEST(SessionFactoryTest, StopOnTheFactoryThreadWhileAnAttemptIsReported) {
    g_probe.Reset(true);
    TFactoryRig rig(1);
    ASSERT_TRUE(rig.factory->RegisterConnecter("probe://a:1", 1, 0));
    rig.reactor.Call([&] {
        rig.factory->Start();
        WaitFor([&] { return g_probe.Order().size() == 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.factory->Stop();
    });
    EXPECT_EQ(0, rig.Sessions());
    EXPECT_TRUE(WaitFor([&] { return g_probe.PeerClosed(0); }));
    rig.factory.reset();  // released while its reactor still runs
}

}  // namespace
