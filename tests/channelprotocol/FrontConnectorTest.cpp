#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/resource.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectorFixtures.h"
#include "FakeClock.h"
#include "channelprotocol/FrontConnector.h"
#include "channelprotocol/Session.h"
#include "network/ClientBase.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/TcpChannel.h"

using namespace connector_test;

// The TCP transport registers itself when its object is linked in.
CNetworkFactory* g_connectorTestTcpTransport = &CTcpNetworkFactory::m_instance;

namespace {

// A transport for the scheme "flaky": its channel step fails a given number of times before it
// wraps the socket in a TCP channel, and it records the sockets it was given and whether each
// was still open at the call. Held, the step first waits for its cancel descriptor: a handshake
// that completes only after a stop has cancelled it.
class CFlakyTransport : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    CFlakyTransport() { RegisterFactory(); }

    CClientBase* CreateClient(CServiceName* location) override {
        if (location->IsValid() && std::strcmp(location->GetScheme(), "flaky") == 0)
            return new CClient(this);
        return CNetworkFactory::CreateClient(location);
    }

    void Reset(int failures, bool hold = false) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failuresLeft = failures;
        m_bHold = hold;
        m_sockets.clear();
        m_openAtCall.clear();
    }
    std::vector<int> Sockets() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sockets;
    }
    std::vector<bool> OpenAtCall() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_openAtCall;
    }

private:
    class CClient : public CClientBase {
    public:
        explicit CClient(CFlakyTransport* owner) : m_owner(owner) {}
        CChannel* Connect(CServiceName*) override { return nullptr; }
        CChannel* Connect(CServiceName*, int socket) override {
            bool hold;
            {
                std::lock_guard<std::mutex> guard(m_owner->m_lock);
                m_owner->m_sockets.push_back(socket);
                m_owner->m_openAtCall.push_back(fcntl(socket, F_GETFD) != -1);
                hold = m_owner->m_bHold;
            }
            if (hold) {
                pollfd cancel = {GetCancelFd(), POLLIN, 0};
                EXPECT_EQ(1, poll(&cancel, 1, kPatienceMs));
            }
            std::lock_guard<std::mutex> guard(m_owner->m_lock);
            if (m_owner->m_failuresLeft > 0) {
                m_owner->m_failuresLeft--;
                return nullptr;  // the socket stays the caller's
            }
            return new CTcpChannel(socket);
        }

    private:
        CFlakyTransport* m_owner;
    };

    std::mutex m_lock;
    int m_failuresLeft = 0;
    bool m_bHold = false;
    std::vector<int> m_sockets;
    std::vector<bool> m_openAtCall;
};

CFlakyTransport g_flaky;

// The engine's part: plain sessions on the owner's reactor; records what it sees (owner's
// reactor thread).
class CTestConnector : public CAPISessionFactory {
public:
    CTestConnector(CReactor* reactor, int maxSessions) : CAPISessionFactory(reactor, maxSessions) {}
    // The connector thread must be gone before CreateSession is.
    ~CTestConnector() override { Stop(); }

    CSession* CreateSession(CChannel* channel, bool) override {
        if (refuse) return nullptr;
        locations.push_back(channel->GetLocation() != nullptr ? channel->GetLocation() : "");
        return new CSession(m_pReactor, channel, 4096);
    }
    void OnSessionDisconnected(CSession* session, int reason) override {
        reasons.push_back(reason);
        CAPISessionFactory::OnSessionDisconnected(session, reason);
    }

    std::atomic<bool> refuse{false};
    std::vector<std::string> locations;
    std::vector<int> reasons;
};

// An engine reactor thread with a connector on it. The connector goes first, while the reactor
// still runs.
struct TRig {
    explicit TRig(int maxSessions = 1)
        : connector(new CTestConnector(&engine.reactor, maxSessions)) {}

    void Start() {
        engine.Start();
        connector->Start();
    }
    // A connect window that ends at its first look at the clock, for passes that cannot succeed.
    void SkipWindows() {
        connector->GetConnecterManager()->SetClock(
            [this] { return clock.fetch_add(API_CONNECT_WINDOW_MS, std::memory_order_relaxed); });
    }
    int Sessions() {
        return engine.Get<int>([this] { return connector->GetSessionCount(); });
    }
    int Delay() {
        return engine.Get<int>([this] { return connector->GetCycleDelay(); });
    }
    int Cycles() {
        return engine.Get<int>([this] { return connector->GetCycleCount(); });
    }
    bool WaitSessions(int n) {
        return engine.WaitOn([this, n] { return connector->GetSessionCount() == n; });
    }
    bool WaitDelay(int ms) {
        return engine.WaitOn([this, ms] { return connector->GetCycleDelay() == ms; });
    }
    std::vector<std::string> Locations() {
        return engine.Get<std::vector<std::string>>([this] { return connector->locations; });
    }
    // Runs the next cycle now instead of waiting out the delay its timer holds: the connector
    // handles the request on the engine's thread as its timer would; the call waits for that.
    void CycleNow() { connector->SendEvent(API_EVENT_RETRY, API_RETRY_NOW, nullptr); }

    CRunningReactor engine;
    std::unique_ptr<CTestConnector> connector;
    std::atomic<uint64_t> clock{0};
};

bool DescriptorsSettleAt(const std::function<int()>& expected) {
    return WaitFor([&] { return OpenDescriptorCount() == expected(); });
}

// ---------------------------------------------------------------------------------------------

enum TFront { ACCEPTING, REFUSING, SILENT, NO_PORT, PROXIED };

struct TCycleCase {
    const char* name;
    std::vector<TFront> fronts;
    int winner;  // index into fronts of the front that becomes the session, -1 for none
};

class ConnectCycleTest : public ::testing::TestWithParam<TCycleCase> {};

// One cycle over a set of fronts: who wins, what is scheduled next, and that every socket the
// cycle opened and did not hand over is closed.
TEST_P(ConnectCycleTest, FirstCompletedFrontWinsAndEveryOtherSocketIsClosed) {
    const TCycleCase& c = GetParam();
    std::vector<std::unique_ptr<CAcceptingFront>> accepting;
    std::vector<std::unique_ptr<CRefusingPort>> refusing;
    std::vector<std::unique_ptr<CSilentFront>> silent;
    std::vector<std::string> locations;
    for (TFront kind : c.fronts) {
        switch (kind) {
            case ACCEPTING:
                accepting.emplace_back(new CAcceptingFront());
                locations.push_back(accepting.back()->Location());
                break;
            case REFUSING:
                refusing.emplace_back(new CRefusingPort());
                locations.push_back(refusing.back()->Location());
                break;
            case SILENT:
                silent.emplace_back(new CSilentFront());
                if (!silent.back()->IsSilent()) GTEST_SKIP() << "no silent front on loopback";
                locations.push_back(silent.back()->Location());
                break;
            case NO_PORT:
                locations.push_back("tcp://127.0.0.1");
                break;
            case PROXIED:
                // The front behind the proxy does not exist; the proxy is an accepting front.
                accepting.emplace_back(new CAcceptingFront());
                locations.push_back("socks5://127.0.0.1:1/user:pw@127.0.0.1:" +
                                    std::to_string(accepting.back()->Port()));
                break;
        }
    }
    auto acceptedTotal = [&] {
        int total = 0;
        for (auto& front : accepting) total += front->Accepted();
        return total;
    };

    TRig rig;
    if (c.winner < 0) rig.SkipWindows();
    for (const std::string& location : locations)
        ASSERT_TRUE(rig.connector->RegisterConnecter(location.c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();

    if (c.winner >= 0) {
        ASSERT_TRUE(rig.WaitSessions(1));
        EXPECT_EQ(1, rig.Cycles());
        EXPECT_EQ(std::vector<std::string>{locations[static_cast<size_t>(c.winner)]},
                  rig.Locations());
        EXPECT_EQ(0, rig.Delay());  // idle until the session ends
        EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + 1 + acceptedTotal(); }));
    } else {
        ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_FAILED_MS));
        EXPECT_EQ(1, rig.Cycles());
        EXPECT_EQ(0, rig.Sessions());
        EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + acceptedTotal(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fronts, ConnectCycleTest,
    ::testing::Values(
        TCycleCase{"RefusedAndSilentLoseToAccepting", {REFUSING, SILENT, ACCEPTING}, 2},
        TCycleCase{"RefusedAndSilentFail", {REFUSING, SILENT}, -1},
        TCycleCase{"NoneRegisteredFails", {}, -1},
        TCycleCase{"PortlessFrontIsSkipped", {NO_PORT, ACCEPTING}, 1},
        TCycleCase{"DirectBeforeProxied", {PROXIED, ACCEPTING}, 1},
        // Without a SOCKS transport the proxied pass reaches the proxy but makes no channel.
        TCycleCase{"ProxiedOnlyFailsWithoutTransport", {PROXIED}, -1}),
    [](const ::testing::TestParamInfo<TCycleCase>& info) { return info.param.name; });

TEST(FrontConnectorTest, DirectPassDoesNotTouchProxiedFronts) {
    CAcceptingFront proxy;
    CAcceptingFront direct;
    TRig rig;
    std::string proxied = "socks5://127.0.0.1:1/127.0.0.1:" + std::to_string(proxy.Port());
    ASSERT_TRUE(rig.connector->RegisterConnecter(proxied.c_str()));
    ASSERT_TRUE(rig.connector->RegisterConnecter(direct.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    EXPECT_TRUE(WaitFor([&] { return direct.Accepted() == 1; }));
    EXPECT_EQ(0, proxy.Accepted());
}

TEST(FrontConnectorTest, ProxiedPassRunsAtOnceWhenNoDirectFrontExists) {
    CAcceptingFront proxy;
    TRig rig;
    std::string proxied = "socks5://127.0.0.1:1/127.0.0.1:" + std::to_string(proxy.Port());
    ASSERT_TRUE(rig.connector->RegisterConnecter(proxied.c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_FAILED_MS));
    // The proxy was reached (the connect went to the proxy's port, not the front's).
    EXPECT_TRUE(WaitFor([&] { return proxy.Accepted() == 1; }));
}

// ---------------------------------------------------------------------------------------------
// Reconnection: the delays are read from the connector's pending timer; the cycle is then run at
// once instead of waiting for it.

TEST(FrontConnectorTest, LostSessionSchedulesNextCycleAfterOneSecond) {
    CAcceptingFront front;
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    ASSERT_TRUE(WaitFor([&] { return front.Accepted() == 1; }));

    front.Drop();  // the session reads the peer's close inside its own handler and ends
    ASSERT_TRUE(rig.WaitSessions(0));
    ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_LOST_MS));
    EXPECT_EQ(std::vector<int>{0x1001},
              rig.engine.Get<std::vector<int>>([&] { return rig.connector->reasons; }));
    EXPECT_EQ(nullptr, rig.connector->GetConnecterManager()->GetConnectedServiceName());

    rig.CycleNow();
    ASSERT_TRUE(rig.WaitSessions(1));
    EXPECT_TRUE(WaitFor([&] { return front.Accepted() == 2; }));
    EXPECT_EQ(2, rig.Cycles());
}

// A session that ends while the owner's queue is full still leads to the next cycle: the retry
// is set on the owner's thread, not posted. The fillers are still queued when the next cycle
// hands its channel over (the test's sent events overtake them), so the hand-over must wait for
// room rather than be dropped.
TEST(FrontConnectorTest, LostSessionSchedulesNextCycleWithAFullQueue) {
    CAcceptingFront front;
    fakes::CFakeClock clock;  // the engine's reactor runs on it
    TRig rig;
    clock.Drive(&rig.engine.reactor);
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    // Lives on the reactor's thread: made and destroyed there.
    std::unique_ptr<CEventHandler> filler;
    int posted = 0;
    rig.engine.Call([&] {
        filler.reset(new CEventHandler(&rig.engine.reactor));
        while (posted < 4096 && filler->PostEvent(0x3000, 0, nullptr)) posted++;
        rig.connector->DisconnectAll(0x1001);  // the session ends with the queue full
    });
    EXPECT_LT(posted, 4096);  // the queue did fill
    EXPECT_EQ(0, rig.Sessions());
    EXPECT_EQ(API_CYCLE_DELAY_LOST_MS, rig.Delay());
    rig.CycleNow();
    EXPECT_TRUE(rig.WaitSessions(1));
    rig.engine.Call([&] { filler.reset(); });
    // The ended session could not queue its deletion; it does so in the reactor's next pass,
    // which must come before the rig stops the reactor. Each step of the clock wakes it.
    unsigned long passes = rig.engine.reactor.GetPassCount();
    EXPECT_TRUE(clock.StepUntil([&] { return rig.engine.reactor.GetPassCount() >= passes + 2; }));
}

TEST(FrontConnectorTest, FailedCycleSchedulesNextCycleAfterFiveSeconds) {
    CRefusingPort port;
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(port.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_FAILED_MS));
    EXPECT_EQ(0, rig.Sessions());

    port.Listen();  // the front comes up
    rig.CycleNow();
    ASSERT_TRUE(rig.WaitSessions(1));
    EXPECT_EQ(0, rig.Delay());
}

// ---------------------------------------------------------------------------------------------
// Ownership of sockets and channels between the connector and the transports.

TEST(FrontConnectorTest, FailedChannelStepLeavesTheSocketOpenAndTriesItAgain) {
    CAcceptingFront front;
    CSilentFront silent;  // a second attempt, so that a second wait remains
    if (!silent.IsSilent()) GTEST_SKIP() << "no silent front on loopback";
    g_flaky.Reset(1);
    TRig rig;
    std::string flaky = "flaky://127.0.0.1:" + std::to_string(front.Port());
    ASSERT_TRUE(rig.connector->RegisterConnecter(flaky.c_str()));
    ASSERT_TRUE(rig.connector->RegisterConnecter(silent.Location().c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));

    std::vector<int> sockets = g_flaky.Sockets();
    ASSERT_EQ(2u, sockets.size());
    EXPECT_EQ(sockets[0], sockets[1]);  // the same socket, still in play after the failure
    EXPECT_EQ((std::vector<bool>{true, true}), g_flaky.OpenAtCall());
    EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + 1 + front.Accepted(); }));
}

TEST(FrontConnectorTest, SocketOfAFailedChannelStepIsClosedOnceAtTheEndOfThePass) {
    CAcceptingFront front;
    g_flaky.Reset(1000);
    TRig rig;
    std::string flaky = "flaky://127.0.0.1:" + std::to_string(front.Port());
    ASSERT_TRUE(rig.connector->RegisterConnecter(flaky.c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_FAILED_MS));
    EXPECT_EQ((std::vector<bool>{true}), g_flaky.OpenAtCall());
    EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + front.Accepted(); }));
}

TEST(FrontConnectorTest, RefusedChannelIsClosedAndTheFrontTriedAgain) {
    CAcceptingFront front;
    TRig rig;
    rig.connector->refuse = true;
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_FAILED_MS));
    EXPECT_EQ(nullptr, rig.connector->GetConnecterManager()->GetConnectedServiceName());
    EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + front.Accepted(); }));

    rig.connector->refuse = false;
    rig.CycleNow();
    ASSERT_TRUE(rig.WaitSessions(1));
}

// ---------------------------------------------------------------------------------------------
// Locations

struct TMalformed {
    const char* location;
    const char* message;  // what the parse prints
};

class MalformedLocationTest : public ::testing::TestWithParam<TMalformed> {};

TEST_P(MalformedLocationTest, IsRejectedWithAMessageAndNeverConnected) {
    TRig rig;
    ::testing::internal::CaptureStdout();
    bool accepted = rig.connector->RegisterConnecter(GetParam().location);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(accepted);
    EXPECT_NE(std::string::npos, out.find(GetParam().message)) << out;
    // The line names the location without a proxy's user and password.
    EXPECT_NE(std::string::npos,
              out.find("Location rejected: " + LocationForDisplay(GetParam().location)))
        << out;
    EXPECT_EQ(std::string::npos, out.find("user:pw")) << out;
    EXPECT_EQ(0, rig.connector->GetConnecterManager()->GetConnecterCount());
}

INSTANTIATE_TEST_SUITE_P(
    Locations, MalformedLocationTest,
    ::testing::Values(TMalformed{"", "empty location for service name"},
                      TMalformed{"tcp:/127.0.0.1:41205", "Invalid location"},
                      TMalformed{"tcp6://nocolon", "Invalid ipv6 service name"},
                      TMalformed{"socks6://front:41205/proxy:1080", "Invalid proxy type"},
                      TMalformed{"socks5://front:41205/user:pw@proxy", "Invalid proxy"}));

// ---------------------------------------------------------------------------------------------
// Many fronts, high descriptors

// Raises the soft descriptor limit to at least n; false when the hard limit does not allow it.
bool EnsureDescriptorLimit(rlim_t n) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= n) return true;
    if (limit.rlim_max < n) return false;
    limit.rlim_cur = n;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(FrontConnectorTest, ManyFrontsInOnePassAboveTheSelectLimit) {
    const int kFronts = 1100;
    if (!EnsureDescriptorLimit(kFronts + 512)) GTEST_SKIP() << "RLIMIT_NOFILE too low";
    // One listening socket with a deep queue stands for every front.
    CRefusingPort front;
    front.Listen(4096);
    TRig rig;
    for (int i = 0; i < kFronts; i++)
        ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    // Every other attempt of the pass is closed; only the session's socket remains.
    EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + 1; }));
}

TEST(FrontConnectorTest, SessionOnADescriptorAboveTheSelectLimit) {
    if (!EnsureDescriptorLimit(2048)) GTEST_SKIP() << "RLIMIT_NOFILE too low";
    CAcceptingFront front;
    // Occupy the low descriptors so that the connect's socket lands above 1024.
    std::vector<int> fillers;
    while (true) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd > 1100) break;
    }
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    int fd = rig.engine.Get<int>([&] {
        CServiceName* connected = rig.connector->GetConnecterManager()->GetConnectedServiceName();
        return connected != nullptr
                   ? static_cast<CAPISessionConnecter*>(connected)->GetChannel()->GetSelectId()
                   : -1;
    });
    EXPECT_GT(fd, 1024);
    // The session on it still sees its peer close.
    ASSERT_TRUE(WaitFor([&] { return front.Accepted() == 1; }));
    front.Drop();
    EXPECT_TRUE(rig.WaitDelay(API_CYCLE_DELAY_LOST_MS));
    rig.connector.reset();
    for (int filler : fillers) close(filler);
}

// ---------------------------------------------------------------------------------------------
// Stop and release

enum TStopWay { STOP_FROM_APPLICATION, STOP_ON_ENGINE_THREAD, DESTROY_WHILE_ENGINE_RUNS };

class StopWhileConnectingTest : public ::testing::TestWithParam<TStopWay> {};

// A stop during a pass cuts it short: nothing is reported afterwards, no session remains and
// every socket of the pass is closed.
TEST_P(StopWhileConnectingTest, EndsThePassAndLeavesNothingBehind) {
    CSilentFront silent;
    if (!silent.IsSilent()) GTEST_SKIP() << "no silent front on loopback";
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(silent.Location().c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return rig.Cycles() == 1; }));
    switch (GetParam()) {
        case STOP_FROM_APPLICATION:
            rig.connector->Stop();
            break;
        case STOP_ON_ENGINE_THREAD:
            rig.engine.Call([&] { rig.connector->Stop(); });
            break;
        case DESTROY_WHILE_ENGINE_RUNS:
            rig.connector.reset();
            break;
    }
    if (rig.connector) {
        EXPECT_EQ(0, rig.Delay());  // the cut pass reported no failure
        EXPECT_EQ(0, rig.Sessions());
        // On the engine's thread nothing waits for the connector thread, which closes the
        // pass's sockets as it ends.
        EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline; }));
    } else {
        // The connector reactor's descriptors (its cancel and its wake-up) are gone too.
        EXPECT_EQ(baseline - 2, OpenDescriptorCount());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWhileConnectingTest,
                         ::testing::Values(STOP_FROM_APPLICATION, STOP_ON_ENGINE_THREAD,
                                           DESTROY_WHILE_ENGINE_RUNS));

// The engine thread stops the connector while the connector thread waits for it to take a
// channel: neither waits for the other, and the channel is closed.
TEST(FrontConnectorTest, StopOnEngineThreadWhileAChannelIsBeingHandedOver) {
    CAcceptingFront front;
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    const int baseline = OpenDescriptorCount();
    rig.engine.Start();
    rig.engine.Call([&] {
        rig.connector->Start();  // the first cycle is posted to the connector thread
        // Keep the engine thread busy while the connect completes and the hand-over queues.
        WaitFor([&] { return front.Accepted() == 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.connector->Stop();
    });
    EXPECT_EQ(0, rig.Sessions());
    EXPECT_EQ(0, rig.Delay());
    EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline + front.Accepted(); }));
}

// A reactor thread other than the engine's destroys the connector while a channel step that ends
// only after the cancel is under way: the connector thread must end before the connector leaves
// the engine's reactor, and its hand-over, cancelled, must not reach the connector. The channel
// is closed.
TEST(FrontConnectorTest, DestroyOnAnotherReactorThreadWhileAChannelStepOutlivesTheCancel) {
    CAcceptingFront front;
    CRunningReactor other;
    other.Start();
    g_flaky.Reset(0, true);
    TRig rig;
    std::string flaky = "flaky://127.0.0.1:" + std::to_string(front.Port());
    ASSERT_TRUE(rig.connector->RegisterConnecter(flaky.c_str()));
    const int baseline = OpenDescriptorCount();
    rig.Start();
    ASSERT_TRUE(WaitFor([] { return g_flaky.Sockets().size() == 1; }));
    other.Call([&] { rig.connector.reset(); });
    g_flaky.Reset(0);
    // The connector reactor's descriptors (its cancel and its wake-up) are gone too.
    EXPECT_EQ(baseline - 2 + front.Accepted(), OpenDescriptorCount());
}

// A live session is ended by a stop from the application thread on the engine's thread, and the
// connector is then released while the engine still runs.
TEST(FrontConnectorTest, StopFromApplicationEndsTheSessionOnTheEngineThread) {
    CAcceptingFront front;
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(front.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(rig.WaitSessions(1));
    rig.connector->Stop();
    EXPECT_EQ(0, rig.Sessions());
    EXPECT_EQ(std::vector<int>{0},
              rig.engine.Get<std::vector<int>>([&] { return rig.connector->reasons; }));
    rig.connector.reset();
}

// The engine's release: the connector thread is stopped (posted) and joined, then the engine's
// reactor, then the connector is destroyed with no thread left.
TEST(FrontConnectorTest, ReleaseInTheEnginesOrderDoesNotHang) {
    CSilentFront silent;
    if (!silent.IsSilent()) GTEST_SKIP() << "no silent front on loopback";
    TRig rig;
    ASSERT_TRUE(rig.connector->RegisterConnecter(silent.Location().c_str()));
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return rig.Cycles() == 1; }));
    rig.connector->GetConnectorReactor()->CancelAndStop(CEventDispatcher::STOP_REASON_POSTED);
    rig.connector->GetConnectorReactor()->Join();
    rig.engine.Halt();
    rig.connector.reset();
}

// ---------------------------------------------------------------------------------------------
// Name lookups

// A resolver that hangs until released (at most 10 s), as one whose servers do not answer.
std::atomic<bool> g_lookupStarted{false};
std::atomic<bool> g_lookupReleased{false};
std::atomic<bool> g_lookupEnded{false};

int HangingLookup(const char*, int, sockaddr_storage*) {
    g_lookupStarted = true;
    for (int i = 0; i < 1000 && !g_lookupReleased.load(); i++) CThread::SleepMs(10);
    g_lookupEnded = true;
    return -1;
}

// A front named by a host name whose lookup hangs: the engine's thread keeps running and a stop,
// from the application or from the engine's own thread, returns while the lookup still hangs.
TEST(FrontConnectorTest, HangingNameLookupHoldsUpNeitherTheEngineNorTheStop) {
    const bool onEngineThread[] = {false, true};
    for (bool engineThread : onEngineThread) {
        SCOPED_TRACE(engineThread ? "stop on the engine's thread" : "stop from the application");
        g_lookupStarted = false;
        g_lookupReleased = false;
        g_lookupEnded = false;
        SetHostLookup(HangingLookup);
        const int baseline = OpenDescriptorCount();
        {
            TRig rig;
            ASSERT_TRUE(rig.connector->RegisterConnecter("tcp://front.invalid:12345"));
            rig.Start();
            ASSERT_TRUE(WaitFor([] { return g_lookupStarted.load(); }));
            EXPECT_EQ(0, rig.Sessions());  // the engine's thread answers meanwhile
            bool hangingAfterStop = false;
            if (engineThread) {
                rig.engine.Call([&] {
                    rig.connector->Stop();
                    hangingAfterStop = !g_lookupEnded.load();
                });
            } else {
                rig.connector->Stop();
                hangingAfterStop = !g_lookupEnded.load();
            }
            EXPECT_TRUE(hangingAfterStop);
            rig.connector.reset();
            g_lookupReleased = true;
            EXPECT_TRUE(WaitFor([] { return g_lookupEnded.load(); }));
        }
        // The detached lookup thread lets go of its descriptor as it ends: nothing of the
        // lookup stays open.
        EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline; }));
        SetHostLookup(nullptr);
    }
}

// A resolver that knows one name, front.test, as 127.0.0.1.
int OneNameLookup(const char* host, int family, sockaddr_storage* address) {
    if (std::strcmp(host, "front.test") != 0 || family != AF_INET) return EAI_NONAME;
    std::memset(address, 0, sizeof(*address));
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

// A location refused at the connect start prints one line on standard error naming it (proxy
// credentials left out) with the reason, the resolver's own for an unknown name, and opens
// nothing; a mistyped dotted host is refused as an unknown name is, never read as
// 255.255.255.255. A valid dotted host or a known name starts a connect that reaches the front.
TEST(FrontConnectorTest, RefusedLocationsPrintOneLineNamingThemAndConnectNowhere) {
    int listener = BindLoopback();
    ASSERT_EQ(0, listen(listener, 16));
    const std::string port = std::to_string(LocalPort(listener));
    const std::string unknown = gai_strerror(EAI_NONAME);
    const std::string notAddress = "not a host name nor a dotted address";
    const std::string lookup = "Can not find host by name for ";
    const struct {
        std::string location;
        std::string line;  // empty: the connect starts
    } cases[] = {
        // Mistyped dotted hosts, whatever the transport.
        {"tcp://127.0.0.l:" + port, lookup + "tcp://127.0.0.l:" + port + ": " + notAddress},
        {"ssl://127.0.0.1.:" + port, lookup + "ssl://127.0.0.1.:" + port + ": " + notAddress},
        {"tcp://127.0.0.256:" + port, lookup + "tcp://127.0.0.256:" + port + ": " + notAddress},
        {"tcp://1O.0.0.1:" + port, lookup + "tcp://1O.0.0.1:" + port + ": " + notAddress},
        {"socks5://127.0.0.1:" + port + "/user:secret@127.0.0.l:1080",
         lookup + "socks5://127.0.0.1:" + port + "/127.0.0.l:1080: " + notAddress},
        // Unknown names.
        {"tcp://front.invalid:" + port, lookup + "tcp://front.invalid:" + port + ": " + unknown},
        {"tcp6://front.invalid:" + port,
         "Failed getaddrinfo for tcp6://front.invalid:" + port + ": " + unknown},
        // Bad ports.
        {"tcp://127.0.0.1", "Invalid port in tcp://127.0.0.1"},
        {"tcp://127.0.0.1:0", "Invalid port in tcp://127.0.0.1:0"},
        {"ssl://127.0.0.1:x", "Invalid port in ssl://127.0.0.1:x"},
        // Valid dotted hosts and a known name.
        {"tcp://127.0.0.1:" + port, ""},
        {"ssl://127.1:" + port, ""},
        {"tcp://front.test:" + port, ""},
    };
    SetHostLookup(OneNameLookup);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const int baseline = OpenDescriptorCount();
        CServiceName location(c.location.c_str());
        ASSERT_TRUE(location.IsValid());
        ::testing::internal::CaptureStderr();
        int sock = CAPIConnecterManager::StartConnect(&location, false);
        std::string printed = ::testing::internal::GetCapturedStderr();
        if (c.line.empty()) {
            EXPECT_GE(sock, 0);
            EXPECT_EQ("", printed);
            pollfd pending = {listener, POLLIN, 0};
            ASSERT_EQ(1, poll(&pending, 1, kPatienceMs));
            int accepted = accept(listener, nullptr, nullptr);
            EXPECT_GE(accepted, 0);
            if (accepted >= 0) close(accepted);
            if (sock >= 0) close(sock);
        } else {
            EXPECT_EQ(-1, sock);
            EXPECT_EQ(c.line + "\n", printed);
        }
        // The detached lookup thread lets go of its descriptor as it ends: nothing of the
        // location stays open, refused or not, once its sockets are closed.
        EXPECT_TRUE(DescriptorsSettleAt([&] { return baseline; }));
    }
    SetHostLookup(nullptr);
    // No refused location reached the front.
    pollfd pending = {listener, POLLIN, 0};
    EXPECT_EQ(0, poll(&pending, 1, 0));
    close(listener);
}

}  // namespace
