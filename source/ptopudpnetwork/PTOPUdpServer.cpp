/*
 * Implements the shared-socket UDP server. The constructor binds one non-blocking socket on every
 * local address. Accept peeks at the sender of the next queued datagram and makes a channel only
 * for a sender not yet in the peer table. Channels remove their peer again when they are
 * destroyed. Because Accept only peeks, the datagram that announced a new peer stays queued and is
 * read by that peer's own channel.
 */
#include "ptopudpnetwork/PTOPUdpServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "network/ServiceName.h"
#include "ptopudpnetwork/PTOPUdpChannel.h"
#include "ptopudpnetwork/PTOPUdpClient.h"

CPTOPUdpServer::CPTOPUdpServer(CServiceName* location) : CServerBase(location), m_nSocket(-1) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::printf("Can not create socket for peer-to-peer udp CServer: %s\n",
                    std::strerror(errno));
        return;
    }
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<unsigned short>(location->GetPort()));
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::printf("Can not bind port %d for peer-to-peer udp CServer: %s\n", location->GetPort(),
                    std::strerror(errno));
        close(sock);
        return;
    }
    if (!PreparePTOPUdpSocket(sock)) {
        close(sock);
        return;
    }
    m_nSocket = sock;
}

CPTOPUdpServer::~CPTOPUdpServer() {
    {
        CMutexGuard1 guard(&m_lock);
        m_Peers.clear();
    }
    if (m_nSocket >= 0) close(m_nSocket);
}

std::string CPTOPUdpServer::PeerText(const sockaddr_in& peer) {
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    char text[INET_ADDRSTRLEN + 8];
    std::snprintf(text, sizeof(text), "%s:%d", address, ntohs(peer.sin_port));
    return text;
}

CChannel* CPTOPUdpServer::Accept(int wait) {
    (void)wait;
    if (m_nSocket < 0) return nullptr;
    char probe[50];
    sockaddr_in sender;
    socklen_t length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    // A would-block or any other recvfrom failure returns null, so the listener sees no new peer
    // on this call.
    if (recvfrom(m_nSocket, probe, sizeof(probe), MSG_PEEK, reinterpret_cast<sockaddr*>(&sender),
                 &length) < 0)
        return nullptr;
    if (!registerClient(sender)) return nullptr;
    return CreateChannel(m_nSocket, sender);
}

bool CPTOPUdpServer::registerClient(const sockaddr_in& peer) {
    CMutexGuard1 guard(&m_lock);
    std::string text = PeerText(peer);
    // The key is the address and port text, so one host sending from two ports gets two channels.
    if (peer.sin_addr.s_addr == htonl(INADDR_ANY) || m_Peers.count(text) != 0) return false;
    m_Peers[text] = peer.sin_port;
    std::printf("create peer-to-peer channel ok %s\n", text.c_str());
    return true;
}

int CPTOPUdpServer::removeClient(const sockaddr_in& peer) {
    CMutexGuard1 guard(&m_lock);
    std::string text = PeerText(peer);
    if (m_Peers.erase(text) != 0) std::printf("remove peer-to-peer channel ok %s\n", text.c_str());
    // Always 0, whether or not the peer was in the table.
    return 0;
}

CChannel* CPTOPUdpServer::CreateChannel(int socket, const sockaddr_in& peer) {
    return new CPTOPUdpChannel(socket, peer, this);
}
