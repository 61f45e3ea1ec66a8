// The name-server client against a scripted name server: the request carries the registered
// user-information record, the reply (in chunks) replaces the front list once per record, the
// front connector then connects a front from it, unusable fronts are left out with a line, a
// silent name server is asked again, and repeated front failures or lost front sessions lead to a
// new exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectorFixtures.h"
#include "FakeClock.h"
#include "RealServers.h"
#include "ScriptedNameServer.h"
#include "nameserver/NsSessionFactory.h"
#include "packageprotocol/MOXLSession.h"
#include "socksnetwork/SocksNetworkFactory.h"

using connector_test::CAcceptingFront;
using connector_test::CRefusingPort;
using connector_test::CRunningReactor;
using connector_test::WaitFor;
using ns_test::CScriptedNameServer;
using ns_test::Ipv4Loopback;
using ns_test::OneLoopbackFrontReply;

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_nsTestTcpTransport = &CTcpNetworkFactory::m_instance;
CNetworkFactory* g_nsTestSocksTransport = &CSocksNetworkFactory::m_instance;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

// The user-information record: BrokerID (11), UserID (16), LoginMode (1), zero-padded.
std::string UserInfo() {
    std::string record(28, '\0');
    record.replace(0, 4, "8888");
    record.replace(11, 6, "trader");
    record[27] = '1';
    return record;
}

// The engine's part: fronts found are registered with the front connector and recorded.
class CNsEngine : public CNsSessionFactory {
public:
    explicit CNsEngine(CReactor* reactor) : CNsSessionFactory(reactor, 1) {
        SetReplyTimeout(300);
        SetRetryDelay(300);
    }
    ~CNsEngine() override { Stop(); }

    void RegisterFront(char* location) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_Fronts.push_back(location);
        }
        RegisterConnecter(location);
    }
    CSession* CreateSession(CChannel* channel, bool) override {
        return new CMOXLSession(GetReactor(), channel);
    }
    void OnSessionConnected(CSession* session) override {
        CAPISessionFactory::OnSessionConnected(session);
        m_nConnected++;
    }
    std::vector<std::string> Fronts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Fronts;
    }
    std::atomic<int> m_nConnected{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_Fronts;
};

// The engine's reactor runs on a stepped clock: reply timeouts, retry delays and connect cycles
// pass as the test steps it. A test that expects a reply lets the exchange end before it steps,
// so that no reply timeout can pass while the reply is still on its way.
class NsSessionFactoryTest : public ::testing::Test {
protected:
    NsSessionFactoryTest() { m_clock.Drive(&m_thread.reactor); }
    void TearDown() override { m_thread.Halt(); }
    bool StepUntil(const std::function<bool()>& condition) {
        return m_clock.StepUntil(condition, 20);
    }
    // Points the engine at the name server with the test's user record and starts the reactor
    // thread and the engine: the first exchange begins.
    void Start(CNsEngine& engine, const CScriptedNameServer& nameServer) {
        Start(engine, nameServer.Location());
    }
    void Start(CNsEngine& engine, const std::string& nameServerLocation) {
        ASSERT_TRUE(engine.RegisterNameServer(nameServerLocation.c_str()));
        engine.RegisterUlkaUserInfo(UserInfo().data(), 28);
        m_thread.Start();
        engine.Start();
    }
    fakes::CFakeClock m_clock;
    CRunningReactor m_thread;
};

// The reply arrives in three chunks, cut inside a record and inside a group header: each front
// is registered once, and the front connector connects the one that accepts.
TEST_F(NsSessionFactoryTest, ReplyInChunksFillsTheFrontListOnce) {
    CAcceptingFront front;
    CRefusingPort refusing;
    int refusingPort = std::stoi(refusing.Location().substr(refusing.Location().rfind(':') + 1));
    std::string reply = Bytes({1, 2}) + Ipv4Loopback(front.Port()) + Ipv4Loopback(refusingPort);
    CScriptedNameServer nameServer({reply.substr(0, 1), reply.substr(1, 6), reply.substr(7)});
    {
        CNsEngine engine(&m_thread.reactor);
        ASSERT_NO_FATAL_FAILURE(Start(engine, nameServer));
        // The chunks come 20 ms apart in real time: the clock stands still until the exchange
        // ends, then steps through the connector's cycle.
        ASSERT_TRUE(WaitFor([&] { return !engine.IsQuerying(); }));
        ASSERT_TRUE(StepUntil([&] { return engine.m_nConnected.load() == 1; }));
        EXPECT_EQ((std::vector<std::string>{front.Location(), refusing.Location()}),
                  engine.Fronts());
        EXPECT_EQ(std::vector<std::string>{UserInfo()}, nameServer.Requests());
        EXPECT_FALSE(engine.IsQuerying());
        // The connect completes in the kernel's backlog before the front's thread accepts it.
        EXPECT_TRUE(WaitFor([&] { return front.Accepted() >= 1; }));
        EXPECT_EQ(1, front.Accepted());
        engine.Stop();
    }
}

// IPv4 and IPv6 groups; fronts that cannot be used are left out with a line: a "udp" front
// (no transport takes it), an "ssl" front (no TLS transport in this program) and a port of 0.
TEST_F(NsSessionFactoryTest, UnusableFrontsAreLeftOutWithALine) {
    std::string reply = Bytes({0, 1}) + Ipv4Loopback(41300) + Bytes({2, 1}) + Ipv4Loopback(41301) +
                        Bytes({1, 1}) + Ipv4Loopback(0) + Bytes({3, 1}) + std::string(15, '\0') +
                        Bytes({1, 0x55, 0xA1}) + Bytes({1, 1}) + Ipv4Loopback(41303);
    CScriptedNameServer nameServer({reply});
    ::testing::internal::CaptureStdout();
    {
        CNsEngine engine(&m_thread.reactor);
        ASSERT_NO_FATAL_FAILURE(Start(engine, nameServer));
        ASSERT_TRUE(WaitFor([&] { return !engine.IsQuerying(); }));
        EXPECT_EQ((std::vector<std::string>{"tcp6://::1:41301", "tcp://127.0.0.1:41303"}),
                  engine.Fronts());
        engine.Stop();
    }
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("Name server front skipped: udp://127.0.0.1:41300"));
    EXPECT_NE(std::string::npos, printed.find("Name server front skipped: ssl://127.0.0.1:41301"));
    EXPECT_NE(std::string::npos, printed.find("Name server front skipped: tcp://127.0.0.1:0"));
}

// A name server reached through a SOCKS proxy: its fronts are reached through the same proxy, so
// an IPv6 front, which a proxy location cannot carry, is left out with a line naming it.
TEST_F(NsSessionFactoryTest, AnIPv6FrontBehindTheNameServersProxyIsLeftOutWithALineNamingIt) {
    testfront::CExternalProgram proxy;
    int proxyPort = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&proxy, &proxyPort, "", "", &error)) << error;
    std::string reply = Bytes({3, 1}) + std::string(15, '\0') + Bytes({1, 0x55, 0xA1}) +
                        Bytes({1, 1}) + Ipv4Loopback(41303);
    CScriptedNameServer nameServer({reply});
    const std::string proxied = "/127.0.0.1:" + std::to_string(proxyPort);
    ::testing::internal::CaptureStdout();
    {
        CNsEngine engine(&m_thread.reactor);
        Start(engine, "socks5://127.0.0.1:" + std::to_string(nameServer.Port()) + proxied);
        EXPECT_TRUE(WaitFor([&] { return !engine.IsQuerying(); }));
        EXPECT_EQ(std::vector<std::string>{"socks5://127.0.0.1:41303/:@127.0.0.1:" +
                                           std::to_string(proxyPort)},
                  engine.Fronts());
        engine.Stop();
    }
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              printed.find("Name server front skipped: [::1]:41301: an IPv6 front cannot be "
                           "reached through the name server's proxy\n"))
        << printed;
}

// A name server that never answers: each exchange ends after the reply timeout and the name
// server is asked again; the front list stays as it was.
TEST_F(NsSessionFactoryTest, SilentNameServerIsAskedAgain) {
    CScriptedNameServer nameServer({});
    CNsEngine engine(&m_thread.reactor);
    ASSERT_NO_FATAL_FAILURE(Start(engine, nameServer));
    ASSERT_TRUE(StepUntil([&] { return nameServer.Queries() >= 3; }));
    EXPECT_TRUE(engine.IsQuerying());
    EXPECT_TRUE(engine.Fronts().empty());
    engine.Stop();
}

// Every third counted failure after a reply asks the name server again: the end of the
// exchange counts one, then each failed cycle.
TEST_F(NsSessionFactoryTest, RepeatedFrontFailuresAskAgain) {
    CRefusingPort refusing;
    int port = std::stoi(refusing.Location().substr(refusing.Location().rfind(':') + 1));
    CScriptedNameServer nameServer({OneLoopbackFrontReply(port)});
    CNsEngine engine(&m_thread.reactor);
    ASSERT_NO_FATAL_FAILURE(Start(engine, nameServer));
    ASSERT_TRUE(WaitFor([&] { return !engine.IsQuerying(); }));
    ASSERT_TRUE(StepUntil([&] { return nameServer.Queries() >= 2; }));
    // The second reply replaced the list with the same front, once.
    ASSERT_TRUE(StepUntil([&] { return engine.Fronts().size() >= 2; }));
    EXPECT_EQ(0, engine.m_nConnected.load());
    engine.Stop();
}

}  // namespace

namespace {

// A front that accepts each connection and closes it at once: every session made on it is lost
// right away, and the connector comes back a second later.
class CDroppingFront {
public:
    CDroppingFront()
        : m_Service([this](int peer) {
              m_nAccepted++;
              close(peer);
          }) {}
    std::string Location() const { return connector_test::Tcp(m_Service.Port()); }
    int Port() const { return m_Service.Port(); }
    int Accepted() const { return m_nAccepted.load(); }

private:
    std::atomic<int> m_nAccepted{0};
    testfront::CLoopbackService m_Service;  // last: its thread uses the counter
};

// Lost front sessions count like failed cycles: with the end of the exchange counting one, the
// second lost session asks the name server again, instead of the front being tried for ever.
TEST_F(NsSessionFactoryTest, LostFrontSessionsAskAgain) {
    CDroppingFront front;
    CScriptedNameServer nameServer({OneLoopbackFrontReply(front.Port())});
    CNsEngine engine(&m_thread.reactor);
    ASSERT_NO_FATAL_FAILURE(Start(engine, nameServer));
    ASSERT_TRUE(WaitFor([&] { return !engine.IsQuerying(); }));
    // Without the count the front is reached once a second and the name server never again.
    ASSERT_TRUE(StepUntil([&] { return nameServer.Queries() >= 2 || front.Accepted() >= 5; }));
    int accepted = front.Accepted();
    EXPECT_GE(nameServer.Queries(), 2);
    EXPECT_GE(accepted, 2);
    EXPECT_LE(accepted, 3);  // the next cycle follows the new exchange a second later
    engine.Stop();
}

}  // namespace
