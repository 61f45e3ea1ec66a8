/*
 * Checks that a listen controller registered with a select reactor reports the server's descriptor
 * for reading and 0 for writing, and returns -1 from HandleInput when no connection waits. It also
 * checks that it hands each connection that arrives to OnConnected during reactor passes the test
 * runs itself. The listener subclass collects those channels and owns them until it is destroyed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/ListenCtrl.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"

namespace {

// Keeps every accepted channel.
class CCollectingListener : public CListenCtrl {
public:
    using CListenCtrl::CListenCtrl;
    // The listener owns every channel passed to OnConnected, so each is disconnected and then
    // deleted here.
    ~CCollectingListener() override {
        for (CChannel* channel : accepted) {
            channel->Disconnect();
            delete channel;
        }
    }
    int OnConnected(CChannel* channel) override {
        accepted.push_back(channel);
        return 7;
    }
    std::vector<CChannel*> accepted;
};

// Reactor passes are run by hand on the test thread; the reactor's thread is never started.
TEST(ListenCtrlTest, AcceptsEachWaitingConnectionOnItsReactorPass) {
    CSelectReactor reactor;
    CServiceName listenAt("tcp://127.0.0.1:0");
    CServerBase* server = CNetworkFactory::GetInstance()->CreateServer(&listenAt);
    ASSERT_NE(nullptr, dynamic_cast<CTcpServer*>(server));
    CCollectingListener listener(&reactor, server);
    reactor.RegisterIO(&listener);

    // write starts at -1 so that the expected 0 can only come from GetIds writing it.
    int read = 0, write = -1;
    listener.GetIds(&read, &write);
    EXPECT_EQ(server->GetId(), read);
    EXPECT_EQ(0, write);
    EXPECT_EQ(-1, listener.HandleInput());  // nobody waiting: no channel

    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    // The server was bound to port 0, so getsockname yields the port the kernel actually chose for
    // the clients to reach.
    ASSERT_EQ(0, getsockname(server->GetId(), reinterpret_cast<sockaddr*>(&address), &length));
    CServiceName target(("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str());
    std::unique_ptr<CChannel> first(CNetworkFactory::GetInstance()->CreateChannel(&target));
    std::unique_ptr<CChannel> second(CNetworkFactory::GetInstance()->CreateChannel(&target));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Bounded: loopback connections are queued before the connects return.
    for (int pass = 0; pass < 5000 && listener.accepted.size() < 2; ++pass) {
        reactor.RequestPass();  // a pass that finds nothing ready ends at once
        reactor.DispatchIOs();
    }
    // Both connects came through, so exactly two OnConnected calls were made.
    ASSERT_EQ(2u, listener.accepted.size());
    EXPECT_STREQ("127.0.0.1", listener.accepted[0]->GetRemoteName());
    first->Disconnect();
    second->Disconnect();
}

}  // namespace
