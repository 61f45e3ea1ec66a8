// The front connector reaching the local test front over each transport against real servers:
// through microsocks (SOCKS5 with user and password) and dante (SOCKS4), over TLS with an
// s_server in front of the test front, the proxied pass after a direct front refused, and a
// name server reached through the proxy whose fronts go through the same proxy. Each session
// carries a request and its reply.
#include <gtest/gtest.h>

#include <string>

#include "ConnectorFixtures.h"
#include "EngineStandIn.h"
#include "FakeClock.h"
#include "RealServers.h"
#include "ScriptedNameServer.h"
#include "TestFront.h"
#include "event/SelectReactor.h"
#include "socksnetwork/SocksNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"

using e2e::CEngineStandIn;
using testfront::MakePackage;
using testsupport::WaitFor;

// Keeps the transports' factories, which register themselves when loaded, in the test program.
CNetworkFactory* g_transportE2ETcp = &CTcpNetworkFactory::m_instance;
CNetworkFactory* g_transportE2ESocks = &CSocksNetworkFactory::m_instance;

namespace {

std::string Loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

class TransportE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        m_clock.Drive(&m_reactor);
        m_front.OnRequest(0x1001, {MakePackage(0x1002).Field(0x0000, std::string(85, '\0'))});
        ASSERT_TRUE(m_front.Start());
    }
    void TearDown() override {
        if (m_reactor.IsRunning()) m_reactor.Stop(0);
        m_reactor.Join();
    }

    // Starts the connector with the fronts (or name server) registered by setUp, waits for the
    // session and exchanges one request and its reply over it.
    // check, when given, looks at the engine once the reply came.
    void ConnectAndExchange(const std::function<void(CEngineStandIn&)>& setUp,
                            const std::function<void(CEngineStandIn&)>& check = nullptr) {
        CEngineStandIn engine(&m_reactor);
        setUp(engine);
        ASSERT_TRUE(m_reactor.Create());
        engine.Start();
        // The session comes at once, or with the connect cycle that follows the end of a name
        // server's exchange: the clock steps only once no exchange runs, so that no reply timer
        // runs out while the reply is on its way.
        ASSERT_TRUE(WaitFor([&] { return engine.Connected() == 1 || !engine.IsQuerying(); }));
        ASSERT_TRUE(m_clock.StepUntil([&] { return engine.Connected() == 1; }));
        ASSERT_EQ(0, engine.Send(MakePackage(0x1001, 7)));
        ASSERT_TRUE(WaitFor([&] { return engine.Replies().size() == 1; }));
        EXPECT_EQ(0x1002u, engine.Replies()[0].tid);
        EXPECT_EQ(7u, engine.Replies()[0].requestId);
        if (check) check(engine);
        engine.Stop();
    }

    testfront::CTestFront m_front;
    testfront::CExternalProgram m_proxy;
    fakes::CFakeClock m_clock;  // the engine's reactor runs on it
    CSelectReactor m_reactor;
};

TEST_F(TransportE2ETest, ThroughMicrosocksWithUserAndPassword) {
    int proxyPort = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&m_proxy, &proxyPort, "trader", "pa55word", &error))
        << error;
    ConnectAndExchange([&](CEngineStandIn& engine) {
        ASSERT_TRUE(engine.RegisterConnecter(
            ("socks5://" + Loopback(m_front.GetPort()) + "/trader:pa55word@" + Loopback(proxyPort))
                .c_str()));
    });
}

TEST_F(TransportE2ETest, ThroughDanteSocks4) {
    int proxyPort = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartDante(&m_proxy, &proxyPort, &error)) << error;
    ConnectAndExchange([&](CEngineStandIn& engine) {
        ASSERT_TRUE(engine.RegisterConnecter(
            ("socks4://" + Loopback(m_front.GetPort()) + "/" + Loopback(proxyPort)).c_str()));
    });
}

TEST_F(TransportE2ETest, OverTlsToTheFront) {
    testfront::TCertificates certificates;
    std::string error;
    ASSERT_TRUE(testfront::MakeCertificates(&certificates, &error)) << error;
    testfront::CTlsFrontRelay relay;
    ASSERT_TRUE(relay.Start(m_front.GetPort(), certificates.selfCert, certificates.selfKey, &error))
        << error;
    ConnectAndExchange([&](CEngineStandIn& engine) {
        ASSERT_TRUE(engine.RegisterConnecter(("ssl://" + Loopback(relay.GetPort())).c_str()));
    });
}

// The direct pass finds only a refusing front; the proxied pass then reaches the front.
TEST_F(TransportE2ETest, ProxiedPassAfterTheDirectPassFailed) {
    int proxyPort = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&m_proxy, &proxyPort, "", "", &error)) << error;
    // Held by the test, so that no other listener takes the port.
    connector_test::CRefusingPort refusing;
    ConnectAndExchange([&](CEngineStandIn& engine) {
        ASSERT_TRUE(engine.RegisterConnecter(refusing.Location().c_str()));
        ASSERT_TRUE(engine.RegisterConnecter(
            ("socks5://" + Loopback(m_front.GetPort()) + "/" + Loopback(proxyPort)).c_str()));
    });
}

// A name server behind the proxy: its reply's front is reached through the same proxy, with the
// same user and password.
TEST_F(TransportE2ETest, NameServerThroughTheProxy) {
    int proxyPort = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&m_proxy, &proxyPort, "trader", "pa55word", &error))
        << error;
    int port = m_front.GetPort();
    std::string reply = std::string("\x01\x01\x7f\x00\x00\x01", 6) +
                        static_cast<char>(port & 0xFF) + static_cast<char>(port >> 8);
    ns_test::CScriptedNameServer nameServer({reply});
    std::string viaProxy = "/trader:pa55word@" + Loopback(proxyPort);
    ConnectAndExchange(
        [&](CEngineStandIn& engine) {
            ASSERT_TRUE(engine.RegisterNameServer(
                ("socks5://" + Loopback(nameServer.Port()) + viaProxy).c_str()));
            std::string record(28, '\0');
            engine.RegisterUlkaUserInfo(record.data(), 28);
        },
        [&](CEngineStandIn& engine) {
            EXPECT_EQ(std::vector<std::string>{"socks5://" + Loopback(port) + viaProxy},
                      engine.Fronts());
        });
    EXPECT_EQ(1, nameServer.Queries());
}

}  // namespace
