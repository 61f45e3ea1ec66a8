/*
 * Turns a "udpp" location into a client channel. It checks for IPv4 and a valid port, resolves the
 * host, then opens and prepares a non-blocking datagram socket and gives it to a new channel. The
 * client holds the socket only until a channel takes it, so each failure path inside Connect
 * closes it before returning.
 */
#include "ptopudpnetwork/PTOPUdpClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "ptopudpnetwork/PTOPUdpChannel.h"

bool PreparePTOPUdpSocket(int socket) {
    int on = 1;
    // The SO_REUSEADDR result is not checked; only non-blocking mode decides success.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!SetNonBlocking(socket)) {
        std::printf("Can not set FIONBIO for udp socket: %s\n", std::strerror(errno));
        return false;
    }
    int size = PTOPUDP_SOCKET_BUFFER_SIZE;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        std::printf("Can not set the buffer sizes of udp socket %d\n", socket);
    return true;
}

CPTOPUdpClient::CPTOPUdpClient() : m_nSocket(-1) {}

CPTOPUdpClient::~CPTOPUdpClient() {
    if (m_nSocket >= 0) close(m_nSocket);
}

CChannel* CPTOPUdpClient::Connect(CServiceName* location) {
    if (location == nullptr || !location->IsValid()) return nullptr;
    std::string shown = LocationForDisplay(location->GetLocation());
    if (location->IsIPv6()) {
        std::printf("Peer-to-peer udp supports IPv4 only: %s\n", shown.c_str());
        SetErrorText("IPv6 location");
        return nullptr;
    }
    // Port 0 and anything above 65535 are refused before the cast to unsigned short, which would
    // otherwise wrap, e.g. 65536 to 0.
    if (location->GetPort() <= 0 || location->GetPort() > 65535) {
        std::printf("Invalid port in peer-to-peer udp location %s\n", shown.c_str());
        SetErrorText("Invalid port");
        return nullptr;
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<unsigned short>(location->GetPort()));
    // A host that is neither a name nor a dotted address is refused as an unknown name is.
    if (!ResolveIPv4Host(location->GetHost(), &peer.sin_addr)) {
        std::printf("Can not resolve host of peer-to-peer udp location %s\n", shown.c_str());
        SetErrorText("Unknown host");
        return nullptr;
    }

    m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        std::printf("Can not create udp socket for %s: %s\n", shown.c_str(), std::strerror(errno));
        SetErrorText("No socket");
        return nullptr;
    }
    if (!PreparePTOPUdpSocket(m_nSocket)) {
        close(m_nSocket);
        m_nSocket = -1;
        SetErrorText("Can not set FIONBIO for socket");
        return nullptr;
    }
    CChannel* channel = CreateChannel(peer);
    // Clearing m_nSocket hands the socket to the channel, so the destructor leaves it open. If a
    // derived CreateChannel returns null, the socket stays here and the destructor closes it.
    if (channel != nullptr) m_nSocket = -1;
    return channel;
}

CChannel* CPTOPUdpClient::CreateChannel(const sockaddr_in& peer) {
    return new CPTOPUdpChannel(m_nSocket, peer, nullptr);
}
