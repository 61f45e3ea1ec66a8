// The TLS transport against real TLS servers: openssl s_server with a self-signed certificate and
// one from a test CA (both accepted: certificates are not verified), an anonymous server, a plain
// TCP peer, a peer that stays silent through the handshake budget or until a cancel, and the
// server's close notification. After a failed handshake the socket stays the caller's, open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalProgram.h"
#include "LoopbackService.h"
#include "OpenDescriptors.h"
#include "RealServers.h"
#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "tlsnetwork/SslClient.h"
#include "tlsnetwork/SslNetworkFactory.h"

using testfront::CExternalProgram;

namespace {

const int kWaitMs = 5000;

using testsupport::OpenDescriptorCount;

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A loopback peer that answers each connection with the bytes given (none: silence) and keeps
// it open until the test ends.
class CRawPeer {
public:
    explicit CRawPeer(std::string answer)
        : m_Answer(std::move(answer)), m_Service([this](int peer) {
              if (!m_Answer.empty())
                  (void)!send(peer, m_Answer.data(), m_Answer.size(), MSG_NOSIGNAL);
              m_Service.Wait(-1, -1);
              close(peer);
          }) {}
    int Port() const { return m_Service.Port(); }

private:
    std::string m_Answer;
    testfront::CLoopbackService m_Service;
};

class SslTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_certificates = new testfront::TCertificates();
        s_bCertificatesMade = testfront::MakeCertificates(s_certificates, &s_Error);
    }
    static void TearDownTestSuite() { delete s_certificates; }

    // Starts an s_server echoing each line reversed (-rev) with the certificate and key.
    void StartServer(const std::vector<std::string>& extra) {
        ASSERT_TRUE(s_bCertificatesMade) << s_Error;
        std::string error;
        ASSERT_TRUE(testfront::StartTlsServer(&m_Server, &m_nPort, extra, &error)) << error;
    }

    // Runs the handshake on a fresh connection; the client's error text goes to *error.
    CChannel* Handshake(int* socketOut, std::string* error) {
        int fd = testfront::ConnectLoopback(m_nPort, true);
        *socketOut = fd;
        CServiceName location(("ssl://127.0.0.1:" + std::to_string(m_nPort)).c_str());
        std::unique_ptr<CClientBase> client(
            CNetworkFactory::GetInstance()->CreateClient(&location));
        if (client == nullptr) return nullptr;
        CChannel* channel = client->Connect(&location, fd);
        *error = client->GetErrorText() != nullptr ? client->GetErrorText() : "";
        return channel;
    }

    static std::string Exchange(CChannel* channel, const std::string& line) {
        EXPECT_EQ(static_cast<int>(line.size()),
                  channel->Write(static_cast<int>(line.size()), line.data()));
        std::string got;
        char buffer[512];
        while (got.size() < line.size()) {
            pollfd watch = {channel->GetSelectId(), POLLIN, 0};
            if (!channel->HasPendingInput() && poll(&watch, 1, kWaitMs) <= 0) break;
            int count = channel->Read(sizeof(buffer), buffer);
            if (count < 0) break;
            got.append(buffer, static_cast<size_t>(count));
        }
        return got;
    }

    static testfront::TCertificates* s_certificates;
    static bool s_bCertificatesMade;
    static std::string s_Error;
    CExternalProgram m_Server;
    int m_nPort = 0;
};

testfront::TCertificates* SslTransportTest::s_certificates = nullptr;
bool SslTransportTest::s_bCertificatesMade = false;
std::string SslTransportTest::s_Error;

// Certificates are not verified: a self-signed one and one of an unknown CA both give a channel
// whose reads and writes go through TLS.
TEST_F(SslTransportTest, AcceptsSelfSignedAndCaSignedServers) {
    for (bool selfSigned : {true, false}) {
        SCOPED_TRACE(selfSigned ? "self-signed" : "CA-signed");
        m_Server.Stop();
        StartServer({"-rev", "-cert",
                     selfSigned ? s_certificates->selfCert : s_certificates->caSignedCert, "-key",
                     selfSigned ? s_certificates->selfKey : s_certificates->caSignedKey});
        int fd = -1;
        std::string error;
        std::unique_ptr<CChannel> channel(Handshake(&fd, &error));
        ASSERT_NE(nullptr, channel) << error << "\nserver: " << m_Server.Log();
        EXPECT_EQ("olleh\n", Exchange(channel.get(), "hello\n"));
        channel->Disconnect();
    }
}

// The server's close notification reads as a closed peer.
TEST_F(SslTransportTest, CloseNotifyReadsAsClosed) {
    StartServer({"-rev", "-cert", s_certificates->selfCert, "-key", s_certificates->selfKey});
    int fd = -1;
    std::string error;
    std::unique_ptr<CChannel> channel(Handshake(&fd, &error));
    ASSERT_NE(nullptr, channel) << error << "\nserver: " << m_Server.Log();
    std::string close = "CLOSE\n";
    ASSERT_EQ(6, channel->Write(6, close.data()));
    int result = 0;
    char buffer[64];
    for (int i = 0; i < 100 && result >= 0; i++) {
        pollfd watch = {fd, POLLIN, 0};
        poll(&watch, 1, kWaitMs);
        result = channel->Read(sizeof(buffer), buffer);
    }
    EXPECT_EQ(-1, result);
    channel->Disconnect();
}

// Decrypted bytes held inside the TLS library are invisible to poll: a reader that reads only
// when the socket is readable must still get a whole 9,000-byte record through a 1,000-byte
// receive buffer.
TEST_F(SslTransportTest, BytesHeldByTheTlsLibraryReachTheReader) {
    StartServer({"-rev", "-cert", s_certificates->selfCert, "-key", s_certificates->selfKey});
    int fd = -1;
    std::string error;
    std::unique_ptr<CChannel> channel(Handshake(&fd, &error));
    ASSERT_NE(nullptr, channel) << error << "\nserver: " << m_Server.Log();

    struct CSink : CProtocolCallback {
        std::string got;
        int HandlePackage(CPackage* package, CProtocol*) override {
            got.append(package->Address(), static_cast<size_t>(package->Length()));
            package->Pop(package->Length());  // taken
            return 0;
        }
    } sink;
    CChannelProtocol protocol(nullptr, channel.get(), 1000);
    protocol.SetDefaultUpper(&sink);
    std::string line(9000, 'x');
    line += "\n";
    ASSERT_EQ(static_cast<int>(line.size()),
              channel->Write(static_cast<int>(line.size()), line.data()));
    // Read only when poll reports the socket readable, as the reactor does.
    while (sink.got.size() < line.size()) {
        pollfd watch = {fd, POLLIN, 0};
        if (poll(&watch, 1, 2000) <= 0) break;
        if (protocol.HandleInput() < 0) break;
    }
    EXPECT_EQ(line.size(), sink.got.size());
    channel->Disconnect();
}

// Failed handshakes give no channel, with the reason, and leave the socket open and the
// caller's.
TEST_F(SslTransportTest, AnonymousServerGivesNoChannel) {
    StartServer({"-rev", "-nocert", "-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"});
    int fd = -1;
    std::string error;
    CChannel* channel = Handshake(&fd, &error);
    EXPECT_EQ(nullptr, channel);
    // The library's default cipher list offers no anonymous suite, so the handshake itself
    // fails; were one agreed, the missing certificate would refuse the channel.
    EXPECT_TRUE(error == "Can not connect to SSL server" || error == "Get perr certificate error")
        << error;
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
}

// A peer that is not a TLS server fails the handshake at once; one that accepts and stays
// silent uses up the handshake's budget (shortened here). Either way the socket stays open and
// the caller's.
TEST(SslHandshakeTest, FailedHandshakeKeepsTheSocket) {
    struct {
        const char* answer;
        int budgetMs;  // 0: the client's own
        const char* error;
    } cases[] = {
        {"HTTP/1.0 400 Bad Request\r\n\r\nnot a TLS server\r\n", 0,
         "Can not connect to SSL server"},
        {"", 50, "Connect to SSL server timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CRawPeer peer(c.answer);
        int fd = testfront::ConnectLoopback(peer.Port(), true);
        CServiceName location(("ssl://127.0.0.1:" + std::to_string(peer.Port())).c_str());
        std::unique_ptr<CClientBase> client(
            CNetworkFactory::GetInstance()->CreateClient(&location));
        ASSERT_NE(nullptr, dynamic_cast<CSslClient*>(client.get()));
        if (c.budgetMs > 0) static_cast<CSslClient*>(client.get())->SetHandshakeBudget(c.budgetMs);
        EXPECT_EQ(nullptr, client->Connect(&location, fd));
        EXPECT_STREQ(c.error, client->GetErrorText());
        EXPECT_TRUE(IsOpen(fd));
        close(fd);
    }
}

// A cancel ends a handshake that waits for a silent peer: with a budget far longer than the
// test, only the cancel descriptor can end it. The socket stays open and the caller's.
TEST(SslHandshakeTest, CancelEndsAWaitingHandshake) {
    CRawPeer peer("");
    int fd = testfront::ConnectLoopback(peer.Port(), true);
    int cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(cancelFd, 0);
    CServiceName location(("ssl://127.0.0.1:" + std::to_string(peer.Port())).c_str());
    std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&location));
    ASSERT_NE(nullptr, dynamic_cast<CSslClient*>(client.get()));
    static_cast<CSslClient*>(client.get())->SetHandshakeBudget(600000);
    client->SetCancelFd(cancelFd);
    std::thread canceller([cancelFd] {
        uint64_t one = 1;
        EXPECT_EQ(static_cast<ssize_t>(sizeof(one)), write(cancelFd, &one, sizeof(one)));
    });
    EXPECT_EQ(nullptr, client->Connect(&location, fd));
    canceller.join();
    EXPECT_STREQ("Connect to SSL server cancelled", client->GetErrorText());
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
    close(cancelFd);
}

// The blocking connect of the TLS client closes its own socket when the handshake fails.
TEST(SslHandshakeTest, BlockingConnectClosesItsSocketAfterAFailedHandshake) {
    CRawPeer peer("plain bytes, no TLS\r\n");
    int before = OpenDescriptorCount();
    CServiceName location(("ssl://127.0.0.1:" + std::to_string(peer.Port())).c_str());
    EXPECT_EQ(nullptr, CNetworkFactory::GetInstance()->CreateChannel(&location));
    // The peer's side of the connection stays open until the test ends.
    EXPECT_EQ(before + 1, OpenDescriptorCount());
}

// Writes larger than one TLS record, as a framing session makes them: a TLS write in
// partial-write mode returns after each record of at most 16 KiB, while the socket takes more.
class SslWriteTest : public SslTransportTest {
protected:
    static const int kWriteSize = 65535;

    // An s_server that writes what it receives, and nothing else, to its standard output. TLS 1.2:
    // no session tickets follow the handshake, so the client's close meets no unread bytes (which
    // would make it a reset that drops what the socket still holds). The client's socket takes
    // 1 MiB, so every write of the test finds room whether or not the server has read yet.
    CChannel* Connect() {
        EXPECT_TRUE(s_bCertificatesMade) << s_Error;
        std::string error;
        EXPECT_TRUE(
            testfront::StartTlsServer(&m_Server, &m_nPort,
                                      {"-quiet", "-tls1_2", "-cert", s_certificates->selfCert,
                                       "-key", s_certificates->selfKey},
                                      &error, true))
            << error;
        int fd = -1;
        CChannel* channel = Handshake(&fd, &error);
        EXPECT_NE(nullptr, channel) << error << "\nserver: " << m_Server.Log();
        int size = 1 << 20;
        EXPECT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)));
        return channel;
    }

    // What the server received, once count bytes have arrived or the patience ran out.
    std::string Received(size_t count) {
        std::string got;
        std::vector<char> buffer(65536);
        while (got.size() < count) {
            pollfd watch = {m_Server.StdoutFd(), POLLIN, 0};
            if (poll(&watch, 1, testsupport::kPatienceMs) <= 0) break;
            ssize_t n = read(m_Server.StdoutFd(), buffer.data(), buffer.size());
            if (n <= 0) break;
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        return got;
    }

    static std::string Pattern(size_t length) {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; i++)
            bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return bytes;
    }

    static void PushBytes(CChannelProtocol* protocol, const std::string& bytes) {
        CPackage package;
        package.ConstructAllocate(static_cast<int>(bytes.size()), 0);
        package.AllocateMax();
        bytes.copy(package.Address(), bytes.size());
        EXPECT_EQ(0, protocol->Push(&package, nullptr));
    }
};

// A 100 KiB push on an idle socket is written whole by the push itself: nothing waits in the
// send cache, and the server receives every byte with no flush after it.
TEST_F(SslWriteTest, PushOnAnIdleSocketLeavesWhole) {
    std::unique_ptr<CChannel> channel(Connect());
    ASSERT_NE(nullptr, channel);
    CChannelProtocol protocol(nullptr, channel.get(), kWriteSize);
    protocol.SetWriteSize(kWriteSize);
    const std::string bytes = Pattern(100 * 1024);
    PushBytes(&protocol, bytes);
    EXPECT_FALSE(protocol.IsWriteBusy());
    EXPECT_TRUE(Received(bytes.size()) == bytes) << "server: " << m_Server.Log();
    channel->Disconnect();
}

// An orderly close writes all that waits in the send cache before it closes: here 300 KiB,
// more than one flush's bound of writes, gathered so that none of it left before the close.
TEST_F(SslWriteTest, OrderlyCloseDeliversEverything) {
    CChannel* channel = Connect();
    ASSERT_NE(nullptr, channel);
    CSelectReactor reactor;
    CSession* session = new CSession(&reactor, channel, kWriteSize);
    session->GetChannelProtocol()->SetWriteSize(kWriteSize);
    const std::string bytes = Pattern(300 * 1024);
    session->GetChannelProtocol()->BeginGather();
    PushBytes(session->GetChannelProtocol(), bytes);
    session->Disconnect(0);
    EXPECT_TRUE(Received(bytes.size()) == bytes) << "server: " << m_Server.Log();
    reactor.DispatchEvents();  // deletes the session
}

TEST(SslFactoryTest, TakesEverySchemeBeginningWithSsl) {
    for (const char* text : {"ssl://127.0.0.1:1", "ssl6://::1:1", "sslx://127.0.0.1:1"}) {
        CServiceName location(text);
        std::unique_ptr<CClientBase> client(CSslNetworkFactory::m_instance.CreateClient(&location));
        EXPECT_NE(nullptr, dynamic_cast<CSslClient*>(client.get())) << text;
    }
}

}  // namespace
