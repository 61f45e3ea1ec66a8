// The SOCKS transport: golden request bytes and every answer a proxy can give, against a scripted
// proxy; then real proxies: microsocks (SOCKS5 with user and password) and dante (SOCKS4 and
// SOCKS5, run unprivileged) reaching an echo peer. After a failed negotiation the socket stays
// the caller's, open; messages name the proxy's host and port, never the credentials.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "ConnectorFixtures.h"
#include "ExternalProgram.h"
#include "RealServers.h"
#include "ScriptedProxy.h"
#include "channelprotocol/FrontConnector.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "socksnetwork/SocksClient.h"
#include "socksnetwork/SocksNegotiation.h"
#include "socksnetwork/SocksNetworkFactory.h"

using namespace socks_test;

// Keeps the SOCKS transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_socksTestTransport = &CSocksNetworkFactory::m_instance;

namespace {

// No test waits the 30 seconds of a silent proxy: a proxy that should answer does so at once.
const bool g_bShortWaits = (SetSocksWaitTimeout(5000), true);

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

// The outcome of one negotiation through the factory chain, as the front connector runs it.
struct TOutcome {
    std::unique_ptr<CChannel> channel;
    std::string error;
    int socket = -1;
};

TOutcome Negotiate(const std::string& location, int proxyPort) {
    TOutcome outcome;
    outcome.socket = testfront::ConnectLoopback(proxyPort, true);
    CServiceName name(location.c_str());
    std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
    if (client == nullptr) return outcome;
    outcome.channel.reset(client->Connect(&name, outcome.socket));
    if (client->GetErrorText() != nullptr) outcome.error = client->GetErrorText();
    return outcome;
}

// Reads up to n bytes within the patience of the test.
std::string ReadSome(CChannel* channel, size_t n) {
    std::string got;
    char buffer[256];
    for (int i = 0; i < 200 && got.size() < n; i++) {
        pollfd watch = {channel->GetSelectId(), POLLIN, 0};
        if (poll(&watch, 1, 5000) <= 0) break;
        int count = channel->Read(static_cast<int>(sizeof(buffer)), buffer);
        if (count < 0) break;
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

const std::string kGrant4 = Bytes({0x00, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string kMethodNone = Bytes({0x05, 0x00});
const std::string kMethodLogin = Bytes({0x05, 0x02});
const std::string kLoginOk = Bytes({0x01, 0x00});
const std::string kGrant5 = Bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});
// 05 01 00 03 08 "frontsrv" A0 F5: connect to frontsrv:41205 by name.
const std::string kConnectFrontsrv =
    Bytes({0x05, 0x01, 0x00, 0x03, 0x08}) + "frontsrv" + Bytes({0xA0, 0xF5});

struct TSocksCase {
    const char* name;
    std::string path;  // the location behind "<scheme>://<front>/", proxy port appended
    std::string scheme;
    std::string front;
    std::vector<TStep> script;
    std::string expectSent;  // what the client sent, whole
    bool channel;            // a channel was made
    std::string errorPart;   // part of the client's error text when none was
    std::string afterReply;  // bytes the proxy sent behind its reply, read through the channel
};

class SocksScriptTest : public ::testing::TestWithParam<TSocksCase> {};

TEST_P(SocksScriptTest, SendsTheRequestAndReadsTheAnswer) {
    const TSocksCase& c = GetParam();
    CScriptedProxy proxy(c.script);
    std::string location =
        c.scheme + "://" + c.front + "/" + c.path + "127.0.0.1:" + std::to_string(proxy.Port());
    TOutcome outcome = Negotiate(location, proxy.Port());
    if (c.channel) {
        ASSERT_NE(nullptr, outcome.channel) << outcome.error;
        if (!c.afterReply.empty()) {
            EXPECT_EQ(c.afterReply, ReadSome(outcome.channel.get(), c.afterReply.size()));
        }
        outcome.channel->Disconnect();
    } else {
        EXPECT_EQ(nullptr, outcome.channel);
        EXPECT_NE(std::string::npos, outcome.error.find(c.errorPart)) << outcome.error;
        EXPECT_TRUE(IsOpen(outcome.socket)) << "the caller keeps the socket";
        close(outcome.socket);
    }
    for (int i = 0; i < 500 && proxy.Received().size() < c.expectSent.size(); i++) usleep(2000);
    EXPECT_EQ(c.expectSent, proxy.Received());
}

std::vector<TSocksCase> Cases() {
    const std::string socks4Bob =
        Bytes({0x04, 0x01, 0xA0, 0xF5, 0x0A, 0x00, 0x00, 0x07, 'b', 'o', 'b', 0x00});
    const std::string refused91 = Bytes({0x00, 0x5B, 0x00, 0x50, 0xC0, 0xA8, 0x00, 0x01});
    std::vector<TSocksCase> cases = {
        {"Socks4Granted",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(kGrant4 + "hello")},
         socks4Bob,
         true,
         "",
         "hello"},
        {"Socks4aSendsTheNameInOneMessage",
         "",
         "socks4a",
         "frontsrv:41205",
         {Expect(18), Send(kGrant4)},
         Bytes({0x04, 0x01, 0xA0, 0xF5, 0, 0, 0, 1, 0}) + "frontsrv" + Bytes({0}),
         true,
         "",
         ""},
        {"Socks4Refused91",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(refused91)},
         socks4Bob,
         false,
         "msg=Can't complete SOCKS4 connection to 192.168.0.1:80. (91), request rejected or "
         "failed.",
         ""},
        {"Socks4Refused92",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(Bytes({0, 92, 0, 80, 192, 168, 0, 1}))},
         socks4Bob,
         false,
         "(92), request rejected because SOCKS server cannot connect to identd on the client.",
         ""},
        {"Socks4Refused93",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(Bytes({0, 93, 0, 80, 192, 168, 0, 1}))},
         socks4Bob,
         false,
         "(93), request rejected because the client program and identd report different "
         "user-ids.",
         ""},
        {"Socks4UnknownCode",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(Bytes({0, 99, 0, 80, 192, 168, 0, 1}))},
         socks4Bob,
         false,
         "(99), Unknown.",
         ""},
        {"Socks4WrongReplyVersion",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Send(Bytes({4, 90, 0, 0, 0, 0, 0, 0}))},
         socks4Bob,
         false,
         "rtn=2",
         ""},
        {"Socks5WithoutUser",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15), Send(kGrant5 + "hello")},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         true,
         "",
         "hello"},
        {"Socks5WithUserAndPassword",
         "alice:password@",
         "socks5",
         "frontsrv:41205",
         {Expect(4), Send(kMethodLogin), Expect(16), Send(kLoginOk), Expect(15), Send(kGrant5)},
         Bytes({5, 2, 0, 2}) + Bytes({1, 5}) + "alice" + Bytes({8}) + "password" + kConnectFrontsrv,
         true,
         "",
         ""},
        // A user with an empty password still sends the user/password form, password length 0.
        {"Socks5WithUserAndEmptyPassword",
         "alice@",
         "socks5",
         "frontsrv:41205",
         {Expect(4), Send(kMethodLogin), Expect(8), Send(kLoginOk), Expect(15), Send(kGrant5)},
         Bytes({5, 2, 0, 2}) + Bytes({1, 5}) + "alice" + Bytes({0}) + kConnectFrontsrv,
         true,
         "",
         ""},
        {"Socks5UserRejected",
         "alice:wrong@",
         "socks5",
         "frontsrv:41205",
         {Expect(4), Send(kMethodLogin), Expect(13), Send(Bytes({1, 1}))},
         Bytes({5, 2, 0, 2}) + Bytes({1, 5}) + "alice" + Bytes({5}) + "wrong",
         false,
         "User was rejected by the SOCKS5 server (1 1).",
         ""},
        {"Socks5NoAcceptableMethodWithoutUser",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(Bytes({5, 0xFF}))},
         Bytes({5, 1, 0}),
         false,
         "No authentication method was acceptable. (It is quite likely that the SOCKS5 server "
         "wanted a username/password, since none was supplied to the server on this "
         "connection.)",
         ""},
        {"Socks5NoAcceptableMethodWithUser",
         "alice:pw@",
         "socks5",
         "frontsrv:41205",
         {Expect(4), Send(Bytes({5, 0xFF}))},
         Bytes({5, 2, 0, 2}),
         false,
         "msg=No authentication method was acceptable.\n",
         ""},
        {"Socks5Gssapi",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(Bytes({5, 1}))},
         Bytes({5, 1, 0}),
         false,
         "SOCKS5 GSSAPI per-message authentication is not supported.",
         ""},
        {"Socks5UndocumentedMethod",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(Bytes({5, 7}))},
         Bytes({5, 1, 0}),
         false,
         "Undocumented SOCKS5 mode attempted to be used by server.",
         ""},
        {"Socks5WrongMethodVersion",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(Bytes({4, 0}))},
         Bytes({5, 1, 0}),
         false,
         "Received invalid version in initial SOCKS5 response.",
         ""},
        // The reply's length follows its address type: a name of 20 bytes, or an IPv6
        // address; the bytes behind it belong to the front.
        {"Socks5ReplyWithName",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15),
          Send(Bytes({5, 0, 0, 3, 20}) + std::string(20, 'n') + Bytes({0x1F, 0x90}) + "hello")},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         true,
         "",
         "hello"},
        {"Socks5ReplyWithIPv6",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15),
          Send(Bytes({5, 0, 0, 4}) + std::string(15, '\0') + Bytes({1, 0x1F, 0x90}) + "hello")},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         true,
         "",
         "hello"},
        // A refusal with a short name is 8 bytes long: it is reported at once, without waiting
        // for the 10 bytes an IPv4 reply has.
        {"Socks5RefusedWithShortName",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15), Send(Bytes({5, 5, 0, 3, 1, 'x', 0, 80}))},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "(5)",
         ""},
        // Refusals shorter than their address type says, as proxies send them: the code is
        // read from the first 10 bytes and reported at once, not after the wait for the rest.
        {"Socks5RefusedShortOfItsIPv6Address",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15), Send(Bytes({5, 4, 0, 4, 0, 0, 0, 0, 0, 0}))},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "msg=Can't complete SOCKS5 connection to 0.0.0.0:0. (4)\n",
         ""},
        {"Socks5RefusedShortOfItsName",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15),
          Send(Bytes({5, 1, 0, 3, 200, 'a', 'b', 'c', 'd', 'e'}))},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "msg=Can't complete SOCKS5 connection to 200.97.98.99:25701. (1)\n",
         ""},
        {"Socks5Refused",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15),
          Send(Bytes({5, 5, 0, 1, 192, 168, 0, 1, 0, 80}))},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "Proxy connect failed, rtn=2, errno=0, msg=Can't complete SOCKS5 connection to "
         "192.168.0.1:80. (5)\n",
         ""},
        {"Socks5WrongReplyVersion",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15), Send(Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}))},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "SOCKS5 reply has wrong version, version should be 5.",
         ""},
        {"Socks5ProxyClosesAfterMethods",
         "",
         "socks5",
         "frontsrv:41205",
         {Expect(3), Send(kMethodNone), Expect(15), Close()},
         Bytes({5, 1, 0}) + kConnectFrontsrv,
         false,
         "Failed to receive SOCKS5 connect request ack.",
         ""},
        // Every answer one byte per write.
        {"Socks5Trickled",
         "alice:password@",
         "socks5",
         "frontsrv:41205",
         {Expect(4), Trickle(kMethodLogin), Expect(16), Trickle(kLoginOk), Expect(15),
          Trickle(Bytes({5, 0, 0, 3, 3}) + "abc" + Bytes({0, 80}) + "hello")},
         Bytes({5, 2, 0, 2}) + Bytes({1, 5}) + "alice" + Bytes({8}) + "password" + kConnectFrontsrv,
         true,
         "",
         "hello"},
        {"Socks4Trickled",
         "bob@",
         "socks4",
         "10.0.0.7:41205",
         {Expect(12), Trickle(kGrant4)},
         socks4Bob,
         true,
         "",
         ""},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Answers, SocksScriptTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TSocksCase>& info) {
                             return std::string(info.param.name);
                         });

// A proxy that accepts and never answers the method selection: the wait (shortened here from 30
// seconds) ends the negotiation with result 4.
TEST(SocksWaitTest, SilentProxyTimesOut) {
    CScriptedProxy proxy({Expect(3)});
    int fd = testfront::ConnectLoopback(proxy.Port(), true);
    CSocksNegotiation negotiation(fd, 20);
    EXPECT_EQ(SOCKS_RESULT_TIMEOUT, negotiation.socks5_connect("", "", "frontsrv", 41205, false));
    EXPECT_STREQ("SOCKS5 read timeout", negotiation.GetProxyInfo());
    close(fd);
}

// The wait setting reaches negotiations made through the factory chain. The line alone cannot
// show it: a leftover 5 s wait or the 30 s default end with the same line, only later. The bound
// on the time taken tells them apart: 150 times the 20 ms set, room for a loaded machine or a
// sanitizer, yet 2 s short of the shortest other wait, which cannot end before 5 s.
TEST(SocksWaitTest, WaitSettingAppliesToTheClient) {
    CScriptedProxy proxy({Expect(3)});
    SetSocksWaitTimeout(20);
    auto begun = std::chrono::steady_clock::now();
    TOutcome outcome = Negotiate(
        "socks5://frontsrv:41205/127.0.0.1:" + std::to_string(proxy.Port()), proxy.Port());
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begun)
                            .count();
    SetSocksWaitTimeout(5000);
    EXPECT_EQ(nullptr, outcome.channel);
    EXPECT_EQ("Proxy connect failed, rtn=4, errno=0, msg=SOCKS5 read timeout\n", outcome.error);
    EXPECT_LT(tookMs, 3000);
    close(outcome.socket);
}

TEST(SocksLimitTest, HostNameOver255BytesIsRefusedBeforeSending) {
    CScriptedProxy proxy({});
    int fd = testfront::ConnectLoopback(proxy.Port(), true);
    CSocksNegotiation negotiation(fd, 200);
    EXPECT_EQ(SOCKS_RESULT_HOST_TOO_LONG,
              negotiation.socks5_connect("", "", std::string(256, 'h').c_str(), 41205, false));
    close(fd);
    EXPECT_EQ("", proxy.Received());
}

// A user name or password longer than its one-byte length field is refused with a clear line
// and nothing is sent.
TEST(SocksLimitTest, CredentialsOver255BytesAreRefusedBeforeSending) {
    for (bool longUser : {true, false}) {
        CScriptedProxy proxy({});
        std::string user = longUser ? std::string(256, 'u') : "alice";
        std::string password = longUser ? "pw" : std::string(300, 'p');
        TOutcome outcome = Negotiate("socks5://frontsrv:41205/" + user + ":" + password +
                                         "@127.0.0.1:" + std::to_string(proxy.Port()),
                                     proxy.Port());
        EXPECT_EQ(nullptr, outcome.channel);
        EXPECT_NE(std::string::npos,
                  outcome.error.find("SOCKS5 user name or password longer than 255 bytes."))
            << outcome.error;
        close(outcome.socket);
        EXPECT_EQ("", proxy.Received());
    }
}

// SOCKS4a with a name that would make the request longer than 262 bytes sends the name as a
// second message; the proxy sees the same bytes either way.
TEST(SocksLimitTest, Socks4aLongNameGoesInASecondMessage) {
    std::string host(250, 'h');
    std::string request =
        Bytes({4, 1, 0xA0, 0xF5, 0, 0, 0, 1}) + "bob" + Bytes({0}) + host + Bytes({0});
    CScriptedProxy proxy({Expect(request.size()), Send(kGrant4)});
    TOutcome outcome = Negotiate(
        "socks4a://" + host + ":41205/bob@127.0.0.1:" + std::to_string(proxy.Port()), proxy.Port());
    ASSERT_NE(nullptr, outcome.channel) << outcome.error;
    EXPECT_EQ(request, proxy.Received());
    outcome.channel->Disconnect();
}

// The printed line names the proxy's host and port and never the user or password.
TEST(SocksMessageTest, FailureLineNamesHostAndPortOnly) {
    CScriptedProxy proxy({Expect(4), Send(kMethodLogin), Expect(16), Send(Bytes({1, 1}))});
    std::string location =
        "socks5://frontsrv:41205/alice:s3cretpw@127.0.0.1:" + std::to_string(proxy.Port());
    ::testing::internal::CaptureStdout();
    TOutcome outcome = Negotiate(location, proxy.Port());
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, outcome.channel);
    close(outcome.socket);
    EXPECT_NE(std::string::npos, printed.find("127.0.0.1:" + std::to_string(proxy.Port())))
        << printed;
    EXPECT_EQ(std::string::npos, printed.find("s3cretpw")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("alice")) << printed;
    EXPECT_EQ("socks5://frontsrv:41205/127.0.0.1:1080",
              LocationForDisplay("socks5://frontsrv:41205/alice:s3cretpw@127.0.0.1:1080"));
}

// A readable cancel descriptor ends a negotiation at any wait: it fails with its own text and
// the socket stays the caller's.
TEST(SocksCancelTest, CancelDescriptorEndsTheNegotiation) {
    int cancelFd = eventfd(1, EFD_CLOEXEC);  // readable from the start
    ASSERT_GE(cancelFd, 0);
    for (const char* version : {"socks4a", "socks5"}) {
        CScriptedProxy proxy({});  // accepts, never answers
        int fd = testfront::ConnectLoopback(proxy.Port(), true);
        CSocksNegotiation negotiation(fd, SOCKS_WAIT_MS, cancelFd);
        int result = version[5] == '4'
                         ? negotiation.socks4_connect("", "frontsrv", 41205, true)
                         : negotiation.socks5_connect("", "", "frontsrv", 41205, false);
        EXPECT_EQ(SOCKS_RESULT_FAILED, result) << version;
        EXPECT_TRUE(negotiation.IsCancelled()) << version;
        EXPECT_STREQ("SOCKS negotiation stopped.", negotiation.GetProxyInfo()) << version;
        EXPECT_EQ(ECANCELED, negotiation.GetProxyErrorCode()) << version;
        EXPECT_TRUE(IsOpen(fd)) << version;
        close(fd);
    }
    close(cancelFd);
}

// The front connector's stop ends a negotiation with a proxy that accepts and never answers at
// once, not after the proxy wait: an engine's Release stops its connector so.
TEST(SocksCancelTest, ConnectorStopEndsANegotiationWaitingForItsProxy) {
    class CConnector : public CAPISessionFactory {
    public:
        using CAPISessionFactory::CAPISessionFactory;
        ~CConnector() override { Stop(); }
        CSession* CreateSession(CChannel*, bool) override { return nullptr; }
    };
    SetSocksWaitTimeout(SOCKS_WAIT_MS);  // the whole wait: only the stop can end it in time
    CScriptedProxy proxy({Expect(3)});   // takes the method selection, never answers
    connector_test::CRunningReactor engine;
    {
        CConnector connector(&engine.reactor, 1);
        ASSERT_TRUE(connector.RegisterConnecter(
            ("socks5://frontsrv:41205/127.0.0.1:" + std::to_string(proxy.Port())).c_str()));
        engine.Start();
        connector.Start();
        ASSERT_TRUE(connector_test::WaitFor([&] { return proxy.Received().size() >= 3; }));
        auto begun = std::chrono::steady_clock::now();
        connector.Stop();
        // Only a hang guard: the stop takes milliseconds, the proxy wait 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    }
    engine.Halt();
    SetSocksWaitTimeout(5000);
}

TEST(SocksFactoryTest, RefusesServersAndTakesSocksSchemesOnly) {
    CServiceName socks("socks5://frontsrv:41205/127.0.0.1:1080");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, CNetworkFactory::GetInstance()->CreateServer(&socks));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("Can not create socks server!"));
    std::unique_ptr<CClientBase> client(CSocksNetworkFactory::m_instance.CreateClient(&socks));
    EXPECT_NE(nullptr, dynamic_cast<CSocksClient*>(client.get()));
    // Without the TLS transport (the market-data library), "ssl" reaches the end of the chain.
    CServiceName ssl("ssl://127.0.0.1:1");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, CNetworkFactory::GetInstance()->CreateChannel(&ssl, 0));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("Unknown channel in CServiceName"));
}

// ---- Real proxies

class RealProxyTest : public ::testing::Test {
protected:
    void ExpectEcho(const std::string& location, int proxyPort) {
        TOutcome outcome = Negotiate(location, proxyPort);
        ASSERT_NE(nullptr, outcome.channel) << outcome.error;
        ASSERT_EQ(4, outcome.channel->Write(4, "ping"));
        EXPECT_EQ("ping", ReadSome(outcome.channel.get(), 4));
        outcome.channel->Disconnect();
    }
    std::string Front() { return "127.0.0.1:" + std::to_string(m_Echo.Port()); }

    CEchoServer m_Echo;
    testfront::CExternalProgram m_Proxy;
};

TEST_F(RealProxyTest, MicrosocksWithUserAndPassword) {
    int port = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&m_Proxy, &port, "trader", "pa55word", &error)) << error;
    std::string proxy = "@127.0.0.1:" + std::to_string(port);
    ExpectEcho("socks5://" + Front() + "/trader:pa55word" + proxy, port);

    TOutcome wrong = Negotiate("socks5://" + Front() + "/trader:wrong" + proxy, port);
    EXPECT_EQ(nullptr, wrong.channel);
    EXPECT_NE(std::string::npos, wrong.error.find("User was rejected by the SOCKS5 server"))
        << wrong.error;
    EXPECT_TRUE(IsOpen(wrong.socket));
    close(wrong.socket);

    TOutcome none = Negotiate("socks5://" + Front() + "/127.0.0.1:" + std::to_string(port), port);
    EXPECT_EQ(nullptr, none.channel);
    EXPECT_NE(std::string::npos, none.error.find("It is quite likely")) << none.error;
    close(none.socket);
}

TEST_F(RealProxyTest, MicrosocksWithoutLogin) {
    int port = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartMicrosocks(&m_Proxy, &port, "", "", &error)) << error;
    ExpectEcho("socks5://" + Front() + "/127.0.0.1:" + std::to_string(port), port);
}

TEST_F(RealProxyTest, DanteSocks4AndSocks5) {
    int port = 0;
    std::string error;
    ASSERT_TRUE(testfront::StartDante(&m_Proxy, &port, &error)) << error;
    std::string proxy = "127.0.0.1:" + std::to_string(port);
    ExpectEcho("socks4://" + Front() + "/" + proxy, port);
    ExpectEcho("socks4://" + Front() + "/bob@" + proxy, port);
    ExpectEcho("socks5://" + Front() + "/" + proxy, port);
    // This server does not take SOCKS4a names: its refusal is code 91, and the caller keeps
    // the socket.
    TOutcome refused = Negotiate("socks4a://" + Front() + "/" + proxy, port);
    EXPECT_EQ(nullptr, refused.channel);
    EXPECT_NE(std::string::npos, refused.error.find("(91), request rejected or failed."))
        << refused.error;
    EXPECT_TRUE(IsOpen(refused.socket));
    close(refused.socket);
}

}  // namespace
