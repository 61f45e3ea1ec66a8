#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpChannel.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"

namespace {

// Bounded wait used only to let loopback traffic arrive; never asserted on.
const int kWaitMs = 5000;

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

bool WaitReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) > 0;
}

int LocalPort(int fd) {
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

// Reads exactly n bytes (or up to a closed peer) through the channel.
std::string ReadBytes(CChannel* channel, size_t n) {
    std::string got;
    char buffer[256];
    while (got.size() < n && WaitReadable(channel->GetSelectId())) {
        int count =
            channel->Read(static_cast<int>(std::min(sizeof(buffer), n - got.size())), buffer);
        if (count < 0) break;
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

std::string Location(const char* scheme, const char* host, int port) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port);
}

// A TCP listener on an ephemeral port, made through the factory chain; connections go to
// 127.0.0.1 only.
class TcpTransportTest : public testing::Test {
protected:
    void SetUp() override {
        server.reset(CNetworkFactory::GetInstance()->CreateServer(&listenAt));
        ASSERT_NE(nullptr, dynamic_cast<CTcpServer*>(server.get()));
        port = LocalPort(server->GetId());
        ASSERT_GT(port, 0);
    }

    CChannel* ConnectClient() {
        CServiceName location(Location("tcp", "127.0.0.1", port).c_str());
        return CNetworkFactory::GetInstance()->CreateChannel(&location);
    }

    CChannel* AcceptOne() {
        if (!WaitReadable(server->GetId())) return nullptr;
        return server->Accept(0);
    }

    CServiceName listenAt{"tcp://127.0.0.1:0"};
    std::unique_ptr<CServerBase> server;
    int port = 0;
};

TEST_F(TcpTransportTest, ChannelsCarryBytesBothWays) {
    std::unique_ptr<CChannel> client(ConnectClient());
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> peer(AcceptOne());
    ASSERT_NE(nullptr, peer);

    char buffer[16];
    EXPECT_EQ(0, client->Read(sizeof(buffer), buffer));  // nothing there yet
    EXPECT_EQ(4, client->Write(4, "ping"));
    EXPECT_EQ("ping", ReadBytes(peer.get(), 4));
    EXPECT_EQ(4, peer->Write(4, "pong"));
    EXPECT_EQ("pong", ReadBytes(client.get(), 4));
    EXPECT_STREQ("127.0.0.1", client->GetRemoteName());
    EXPECT_STREQ("127.0.0.1", peer->GetRemoteName());
    EXPECT_EQ(CT_STREAM, client->GetChannelType());
    EXPECT_TRUE(client->Available());
    client->Disconnect();
    peer->Disconnect();
}

TEST_F(TcpTransportTest, PeerCloseEndsReadsAndWritesWithMinusOne) {
    std::unique_ptr<CChannel> client(ConnectClient());
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> peer(AcceptOne());
    ASSERT_NE(nullptr, peer);
    peer->Disconnect();

    char buffer[16];
    ASSERT_TRUE(WaitReadable(client->GetSelectId()));
    EXPECT_EQ(-1, client->Read(sizeof(buffer), buffer));
    // Writing into the reset connection fails with -1 rather than a SIGPIPE that would end
    // the process.
    int result = 0;
    for (int i = 0; i < 1000 && result >= 0; ++i) result = client->Write(5, "abcde");
    EXPECT_EQ(-1, result);
    client->Disconnect();
}

TEST_F(TcpTransportTest, SecondDisconnectLeavesTheReusedDescriptorAlone) {
    CChannel* client = ConnectClient();
    ASSERT_NE(nullptr, client);
    int fd = client->GetSelectId();
    EXPECT_FALSE(client->Disconnect());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_STREQ("", client->GetRemoteName());

    // The lowest free descriptor is the one just closed: a socket that now holds that number
    // must survive a second Disconnect and the channel's deletion.
    int other = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(client->Disconnect());
    char buffer[4];
    EXPECT_EQ(-1, client->Read(sizeof(buffer), buffer));
    EXPECT_EQ(-1, client->Write(1, "x"));
    delete client;
    EXPECT_TRUE(IsOpen(other));
    close(other);
}

TEST_F(TcpTransportTest, DeletingAConnectedChannelClosesItsSocket) {
    CChannel* client = ConnectClient();
    ASSERT_NE(nullptr, client);
    int fd = client->GetSelectId();
    delete client;
    EXPECT_FALSE(IsOpen(fd));
}

// The front connector's path: the caller starts a non-blocking connect itself, waits for the
// socket to become writable and asks the chain to wrap it.
TEST_F(TcpTransportTest, CompletedNonBlockingConnectBecomesAChannel) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    struct pollfd p = {sock, POLLOUT, 0};
    ASSERT_EQ(1, poll(&p, 1, kWaitMs));

    CServiceName location(Location("tcp", "127.0.0.1", port).c_str());
    std::unique_ptr<CChannel> client(
        CNetworkFactory::GetInstance()->CreateChannel(&location, sock));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(sock, client->GetSelectId());
    std::unique_ptr<CChannel> peer(AcceptOne());
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(3, client->Write(3, "abc"));
    EXPECT_EQ("abc", ReadBytes(peer.get(), 3));
    client->Disconnect();
    peer->Disconnect();
}

TEST_F(TcpTransportTest, EmptyHostMeansTheLocalHost) {
    CServiceName location(("tcp://:" + std::to_string(port)).c_str());
    std::unique_ptr<CChannel> client(CNetworkFactory::GetInstance()->CreateChannel(&location));
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> peer(AcceptOne());
    EXPECT_NE(nullptr, peer);
}

TEST(TcpClientTest, RefusedConnectGivesNoChannel) {
    // A bound socket that does not listen: connects to its port are refused.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    CServiceName location(Location("tcp", "127.0.0.1", LocalPort(holder)).c_str());
    CTcpClient client;
    EXPECT_EQ(nullptr, client.Connect(&location));
    EXPECT_STREQ("Can not connect to CServer", client.GetErrorText());
    close(holder);
}

// A location without a port comes from the application: the client says so in one line naming
// the location, connects to nothing, and the process goes on.
TEST(TcpClientTest, MissingPortPrintsAndGivesNoChannel) {
    for (const char* text :
         {"tcp://127.0.0.1", "tcp://127.0.0.1:0", "tcp://", "tcp://frontsrv/path"}) {
        SCOPED_TRACE(text);
        CServiceName location(text);
        ASSERT_TRUE(location.IsValid());
        testing::internal::CaptureStdout();
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&location);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, channel);
        EXPECT_EQ(
            0u, printed.rfind(std::string("DesignError:Invalid port in ") + text + " in line ", 0))
            << printed;
        EXPECT_EQ(printed.size() - 1, printed.find('\n')) << printed;
    }
}

// A host that is neither a name nor a dotted address (a letter l for a 1) is refused as an
// unknown name is, with one line on standard error naming the location: never read as
// 255.255.255.255 and connected to.
TEST(TcpClientTest, MistypedDottedHostIsRefusedWithOneLine) {
    CServiceName location("tcp://127.0.0.l:41205");
    ASSERT_TRUE(location.IsValid());
    testing::internal::CaptureStderr();
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&location);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(
        "Can not find host by name for tcp://127.0.0.l:41205: not a host name nor a dotted "
        "address\n",
        printed);
}

TEST(TcpClientTest, ConnectsOverIPv6Loopback) {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(listener);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ASSERT_EQ(0, listen(listener, 5));
    CServiceName location(Location("tcp6", "::1", LocalPort(listener)).c_str());
    ASSERT_TRUE(location.IsIPv6());
    std::unique_ptr<CChannel> client(CNetworkFactory::GetInstance()->CreateChannel(&location));
    ASSERT_NE(nullptr, client);
    EXPECT_STREQ("::1", client->GetRemoteName());
    int accepted = accept(listener, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(2, client->Write(2, "v6"));
    char buffer[2];
    EXPECT_EQ(2, recv(accepted, buffer, sizeof(buffer), MSG_WAITALL));
    client->Disconnect();
    close(accepted);
    close(listener);
}

// The TCP factory takes clients for every scheme beginning with "tcp" but servers for "tcp"
// only; everything else goes on down the chain.
TEST(TcpNetworkFactoryTest, TakesSchemesByTheirFirstThreeCharacters) {
    const struct {
        const char* location;
        bool client;
        bool server;
    } cases[] = {
        {"tcp://127.0.0.1:0", true, true}, {"tcpx://h:1", true, false},
        {"tcp6://::1:1", true, false},     {"tcpfoo://h:1", true, false},
        {"tc://h:1", false, false},        {"udp://h:1", false, false},
    };
    CNetworkFactory* chain = CNetworkFactory::GetInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName location(c.location);
        testing::internal::CaptureStdout();
        std::unique_ptr<CClientBase> client(chain->CreateClient(&location));
        std::unique_ptr<CServerBase> server(chain->CreateServer(&location));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.client, dynamic_cast<CTcpClient*>(client.get()) != nullptr);
        EXPECT_EQ(c.client, client != nullptr);
        EXPECT_EQ(c.server, dynamic_cast<CTcpServer*>(server.get()) != nullptr);
        EXPECT_EQ(c.server, server != nullptr);
        int unknown = (c.client ? 0 : 1) + (c.server ? 0 : 1);
        size_t lines = 0;
        for (size_t at = printed.find("Unknown channel in CServiceName"); at != std::string::npos;
             at = printed.find("Unknown channel in CServiceName", at + 1))
            ++lines;
        EXPECT_EQ(static_cast<size_t>(unknown), lines) << printed;
    }

    bool found = false;
    for (CNetworkFactory* f = chain; f != nullptr; f = f->GetNext())
        found = found || f == &CTcpNetworkFactory::m_instance;
    EXPECT_TRUE(found);
}

}  // namespace
