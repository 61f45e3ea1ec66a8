/*
 * Exercises the udpp transport over loopback sockets. The network factory hands out the udpp
 * client only for the exact lowercase scheme. MakePTOPUdpLocation turns an IPv4 front location
 * into a udpp one, and refused locations leave neither a channel nor a socket behind. A client
 * channel exchanges datagrams with its one peer and drops others, and a server makes one channel
 * per peer address. Tests that need names to be unknown swap the host lookup for a failing stub.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "LoopbackUdpSocket.h"
#include "OpenDescriptors.h"
#include "Wait.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "ptopudpnetwork/PTOPUdpChannel.h"
#include "ptopudpnetwork/PTOPUdpClient.h"
#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "ptopudpnetwork/PTOPUdpServer.h"

namespace {

using testsupport::OpenDescriptorCount;

// A host lookup's thread lets go of its completion descriptor just after the caller has seen the
// result, so the count can stay one higher for a moment: wait, bounded, for it to come down.
bool DescriptorsComeDownTo(int expected) {
    // Passing at or below expected means a descriptor freed sooner than expected is never a
    // failure; the wait is bounded by WaitFor's 3000 limit.
    return testsupport::WaitFor([&] { return OpenDescriptorCount() <= expected; }, 3000);
}

// The factory singleton picks the channel type from the parsed scheme; the caller owns the result,
// which is null when the location is refused.
std::unique_ptr<CChannel> Connect(const std::string& location) {
    CServiceName name(location.c_str());
    return std::unique_ptr<CChannel>(CNetworkFactory::GetInstance()->CreateChannel(&name));
}

// Reads one datagram within a bounded wait: the read's result and the bytes.
int ReadOne(CChannel* channel, std::string* data, int size = 4096) {
    // Gives 0 without reading when nothing becomes readable, so a 0 from here can mean no
    // datagram, an empty one or a dropped one.
    if (!WaitReadable(channel->GetSelectId())) return 0;
    std::string buffer(static_cast<size_t>(size), '\0');
    int n = channel->Read(size, &buffer[0]);
    // A negative result leaves data empty instead of taking a length from n: n = 3 keeps three
    // bytes, n = -1 keeps none.
    data->assign(buffer, 0, n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

TEST(PTOPUdpNetworkFactoryTest, TakesExactlyTheUdppScheme) {
    struct Case {
        const char* location;
        bool udp;
    } cases[] = {
        {"udpp://127.0.0.1:9000", true},
        {"udp://127.0.0.1:9000", false},
        {"UDPP://127.0.0.1:9000", false},
        {"udpp6://127.0.0.1:9000", false},
    };
    // Only "udpp" in lowercase must yield a CPTOPUdpClient; whatever the factory returns for the
    // other schemes must not be one.
    for (const Case& c : cases) {
        CServiceName name(c.location);
        std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
        EXPECT_EQ(c.udp, dynamic_cast<CPTOPUdpClient*>(client.get()) != nullptr) << c.location;
    }
}

TEST(PTOPUdpLocationTest, FormsTheUdppLocationOfAnIPv4FrontAndRefusesTheRest) {
    struct Case {
        const char* front;
        bool made;
        const char* udp;
    } cases[] = {
        {"tcp://10.1.2.3:41213", true, "udpp://10.1.2.3:41213"},
        {"tcp://front.example:41213", true, "udpp://front.example:41213"},
        {"no-colon-at-all", false, ""},
        {"tcp6://::1:41213", false, ""},
        {"ssl6://[::1]:41213", false, ""},
        {"tcp://[::1]:41213", false, ""},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows that a refusal resets the output to "" rather than leaving
        // it untouched; each refusal must print a line and each success nothing.
        std::string udp = "stale";
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.made, MakePTOPUdpLocation(c.front, &udp)) << c.front;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.udp, udp) << c.front;
        EXPECT_EQ(!c.made, !printed.empty()) << c.front;
    }
    // Far longer than any fixed location buffer: refused, never cut or overrun.
    std::string longFront = "tcp://" + std::string(5000, 'h') + ":1";
    std::string udp;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MakePTOPUdpLocation(longFront.c_str(), &udp));
    EXPECT_NE("", testing::internal::GetCapturedStdout());
    // A null front is refused as well.
    EXPECT_FALSE(MakePTOPUdpLocation(nullptr, &udp));
}

int FailingLookup(const char*, int, sockaddr_storage*) {
    return 1;
}

TEST(PTOPUdpClientTest, RefusedLocationsMakeNoChannelPrintALineAndLeaveNoSocket) {
    // Every name lookup now fails, so "no-such-host" is refused without asking any resolver; it is
    // restored with nullptr once the loop ends.
    SetHostLookup(FailingLookup);
    const char* locations[] = {
        "udpp://127.0.0.1",          // port 0
        "udpp://no-such-host:9000",  // unknown host
        "udpp://999.1.2.3:9000",     // not an address
    };
    for (const char* location : locations) {
        // Counted per location, so a socket opened and left open on a refusal path shows as a
        // count above before.
        int before = OpenDescriptorCount();
        testing::internal::CaptureStdout();
        std::unique_ptr<CChannel> channel = Connect(location);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, channel) << location;
        EXPECT_NE("", printed) << location;
        EXPECT_TRUE(DescriptorsComeDownTo(before)) << location;
    }
    SetHostLookup(nullptr);
}

TEST(PTOPUdpClientTest, IPv6LocationIsRefusedWithALine) {
    CServiceName name("tcp6://::1:9000");
    CPTOPUdpClient client;
    testing::internal::CaptureStdout();
    // An IPv6 location yields no channel, and the printed line names IPv4.
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("IPv4"));
}

// A client channel to a loopback "front" socket.
class PTOPUdpChannelTest : public ::testing::Test {
protected:
    // The front learns the channel's address only from this first datagram; Reply and LastSender
    // rely on it.
    void SetUp() override {
        channel = Connect(front.UdpLocation());
        ASSERT_NE(nullptr, channel);
        EXPECT_EQ(CT_DATAGRAM, channel->GetChannelType());
        // The first datagram tells the front the channel's address.
        ASSERT_EQ(5, channel->Write(5, "hello"));
        std::string data;
        ASSERT_TRUE(front.Receive(&data));
        EXPECT_EQ("hello", data);
    }

    CLoopbackUdpSocket front;
    std::unique_ptr<CChannel> channel;
};

TEST_F(PTOPUdpChannelTest, ExchangesDatagramsWithItsPeer) {
    ASSERT_TRUE(front.Reply("one"));
    ASSERT_TRUE(front.Reply("two"));
    std::string data;
    EXPECT_EQ(3, ReadOne(channel.get(), &data));
    EXPECT_EQ("one", data);
    EXPECT_EQ(3, ReadOne(channel.get(), &data));
    EXPECT_EQ("two", data);
    // This channel reports an empty remote name.
    EXPECT_STREQ("", channel->GetRemoteName());
}

TEST_F(PTOPUdpChannelTest, DropsAForeignSendersDatagramInsteadOfStallingBehindIt) {
    CLoopbackUdpSocket stranger;
    // Aimed at the channel's own address, as the front saw it, so the foreign datagram lands in
    // the channel's queue ahead of the front's reply.
    ASSERT_TRUE(stranger.SendTo(front.LastSender(), "foreign"));
    ASSERT_TRUE(WaitReadable(channel->GetSelectId()));
    ASSERT_TRUE(front.Reply("mine"));
    std::string data;
    // The read consumes the foreign datagram and returns 0 instead of its bytes, counting it in
    // GetForeignDropped; the next read then reaches the front's datagram.
    EXPECT_EQ(0, ReadOne(channel.get(), &data));  // the stranger's, consumed and dropped
    EXPECT_EQ(4, ReadOne(channel.get(), &data));
    EXPECT_EQ("mine", data);
    EXPECT_EQ(1u, static_cast<CPTOPUdpChannel*>(channel.get())->GetForeignDropped());
    EXPECT_TRUE(channel->IsConnected());
}

TEST_F(PTOPUdpChannelTest, AnEmptyDatagramReadsAsNothingAndKeepsTheChannel) {
    ASSERT_TRUE(front.Reply(""));
    ASSERT_TRUE(front.Reply("after"));
    std::string data;
    // A zero-length datagram reads as 0, the same as nothing queued, and does not disconnect.
    EXPECT_EQ(0, ReadOne(channel.get(), &data));
    EXPECT_TRUE(channel->IsConnected());
    EXPECT_EQ(5, ReadOne(channel.get(), &data));
    EXPECT_EQ("after", data);
}

TEST_F(PTOPUdpChannelTest, ALongerDatagramIsCutToTheReadSize) {
    ASSERT_TRUE(front.Reply(std::string(1500, 'x')));
    ASSERT_TRUE(front.Reply("next"));
    std::string data;
    // Reading 1024 of a 1500-byte datagram returns 1024 and the other 476 bytes are discarded, so
    // the next read starts at "next".
    EXPECT_EQ(1024, ReadOne(channel.get(), &data, 1024));
    EXPECT_EQ(4, ReadOne(channel.get(), &data, 1024));  // the rest of the first is gone
    EXPECT_EQ("next", data);
}

TEST_F(PTOPUdpChannelTest, NothingQueuedReadsZeroAndDisconnectClosesTheSocketOnce) {
    char buffer[16];
    // With nothing queued Read returns 0 rather than blocking or failing.
    EXPECT_EQ(0, channel->Read(sizeof(buffer), buffer));
    int before = OpenDescriptorCount();
    // Disconnect returns false here yet closes exactly one descriptor; later reads give -1, and
    // destroying the channel closes nothing more.
    EXPECT_FALSE(channel->Disconnect());
    EXPECT_EQ(before - 1, OpenDescriptorCount());
    EXPECT_EQ(-1, channel->Read(sizeof(buffer), buffer));
    channel.reset();
    EXPECT_EQ(before - 1, OpenDescriptorCount());
}

// A server on an ephemeral loopback port ("udpp://127.0.0.1:0" binds one).
class PTOPUdpServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port; getsockname on the server's id reads it back so
    // peers can address the server.
    void SetUp() override {
        server.reset(CNetworkFactory::GetInstance()->CreateServer(&location));
        ASSERT_NE(nullptr, server);
        sockaddr_in bound;
        socklen_t length = sizeof(bound);
        ASSERT_EQ(0, getsockname(server->GetId(), reinterpret_cast<sockaddr*>(&bound), &length));
        // The bound port arrives in network order, so ntohs converts it before Loopback builds the
        // address.
        address = CLoopbackUdpSocket::Loopback(ntohs(bound.sin_port));
    }

    CServiceName location{"udpp://127.0.0.1:0"};
    std::unique_ptr<CServerBase> server;
    sockaddr_in address;
};

TEST_F(PTOPUdpServerTest, AcceptsOneChannelPerPeerAndEachReadsOnlyItsOwnPeer) {
    CLoopbackUdpSocket a;
    CLoopbackUdpSocket b;
    ASSERT_TRUE(a.SendTo(address, "from a"));
    ASSERT_TRUE(WaitReadable(server->GetId()));
    testing::internal::CaptureStdout();
    // Accept makes a channel for the sender of the pending datagram; asked again while that same
    // known peer's datagram is still pending, it returns null and prints no second "create" line.
    std::unique_ptr<CChannel> channelA(server->Accept(0));
    std::unique_ptr<CChannel> again(server->Accept(0));  // the same peer's datagram
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, channelA);
    EXPECT_EQ(nullptr, again);
    size_t line = printed.find("create peer-to-peer channel ok 127.0.0.1:");
    EXPECT_NE(std::string::npos, line);
    EXPECT_EQ(std::string::npos, printed.find("create", line + 1));  // once

    ASSERT_TRUE(b.SendTo(address, "from b"));
    std::string data;
    // a's datagram is at the head; b's waits behind it for b's channel.
    EXPECT_EQ(6, ReadOne(channelA.get(), &data));
    EXPECT_EQ("from a", data);
    std::unique_ptr<CChannel> channelB(server->Accept(0));
    ASSERT_NE(nullptr, channelB);
    char buffer[16];
    // With b's datagram at the head, channel A's read returns 0 and leaves it queued for b's
    // channel, unlike a client channel, which consumes a foreign datagram.
    EXPECT_EQ(0, channelA->Read(sizeof(buffer), buffer));  // b's datagram is left queued
    EXPECT_EQ(6, ReadOne(channelB.get(), &data));
    EXPECT_EQ("from b", data);

    testing::internal::CaptureStdout();
    // Destroying a server channel prints the removal line with its peer's address.
    channelA.reset();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "remove peer-to-peer channel ok 127.0.0.1:"));
    channelB.reset();
}

TEST_F(PTOPUdpServerTest, TheUnspecifiedAddressIsNeverAPeer) {
    CPTOPUdpServer* udp = static_cast<CPTOPUdpServer*>(server.get());
    sockaddr_in any = CLoopbackUdpSocket::Loopback(9000);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // registerClient refuses the unspecified address as a peer whatever the port.
    EXPECT_FALSE(udp->registerClient(any));
}

TEST(PTOPUdpServerBindTest, APortInUseMakesNoServerAndDoesNotEndTheProcess) {
    CLoopbackUdpSocket holder;  // bound without SO_REUSEADDR
    CServiceName name(holder.UdpLocation().c_str());
    testing::internal::CaptureStdout();
    // CreateServer on a port already taken returns null and prints "Can not bind" instead of
    // ending the process.
    std::unique_ptr<CServerBase> server(CNetworkFactory::GetInstance()->CreateServer(&name));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, server);
    EXPECT_NE(std::string::npos, printed.find("Can not bind"));
}

}  // namespace
