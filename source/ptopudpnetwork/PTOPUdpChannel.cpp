/*
 * Implements the datagram channel's reads and writes with recvfrom and sendto on an unconnected
 * IPv4 socket. It takes the client path or the server path depending on whether a server pointer
 * was given. A client channel consumes every datagram and drops other senders' datagrams. A server
 * channel peeks first and takes only its own peer's. Both paths turn would-block and interrupted
 * calls into a read of 0, so only other socket errors reach the caller as -1.
 */
#include "ptopudpnetwork/PTOPUdpChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ptopudpnetwork/PTOPUdpServer.h"

namespace {

// Another platform's would-block code, read as nothing-to-read like EAGAIN.
const int kAltWouldBlock = 251;

// Error 0 is included so that a failed call with errno unset also reads as nothing rather than as
// a failure.
bool NothingToRead(int error) {
    return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == kAltWouldBlock ||
           error == EINTR;
}

}  // namespace

// sin_zero is left out of the comparison, so two addresses that were filled in differently still
// match.
bool SameUdpPeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

CPTOPUdpChannel::CPTOPUdpChannel(int socket, const sockaddr_in& peer, CPTOPUdpServer* server)
    : CChannel(CT_DATAGRAM, socket),
      m_Peer(peer),
      m_pServer(server),
      m_bSocketClosed(false),
      m_nForeignDropped(0) {
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
        std::printf("Can not setsockopt SO_BROADCAST on udp socket %d\n", socket);
}

// A server channel never closes the shared socket. It only frees its peer's table entry, so that
// peer's next datagram can make a new channel through Accept.
CPTOPUdpChannel::~CPTOPUdpChannel() {
    if (m_pServer != nullptr) {
        m_pServer->removeClient(m_Peer);
    } else if (!m_bSocketClosed) {
        close(m_nId);
    }
}

const char* CPTOPUdpChannel::GetRemoteName() {
    return "";
}

bool CPTOPUdpChannel::IsPeer(const sockaddr_in& sender) const {
    return SameUdpPeer(sender, m_Peer);
}

int CPTOPUdpChannel::ReadImp(int size, char* buffer) {
    if (size < 0) size = 0;
    return m_pServer == nullptr ? ReadClient(size, buffer) : ReadServer(size, buffer);
}

int CPTOPUdpChannel::ReadClient(int size, char* buffer) {
    sockaddr_in sender;
    socklen_t length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    ssize_t count = recvfrom(m_nId, buffer, static_cast<size_t>(size), 0,
                             reinterpret_cast<sockaddr*>(&sender), &length);
    if (count < 0) return NothingToRead(errno) ? 0 : -1;
    // The foreign datagram has already been consumed by recvfrom, so it is counted and dropped and
    // the next read sees the following datagram.
    if (!IsPeer(sender)) {
        m_nForeignDropped++;
        return 0;
    }
    return static_cast<int>(count);
}

int CPTOPUdpChannel::ReadServer(int size, char* buffer) {
    // The sender of the datagram at the head of the shared queue, without consuming it.
    char probe[1];
    sockaddr_in sender;
    socklen_t length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    ssize_t peeked = recvfrom(m_nId, probe, sizeof(probe), MSG_PEEK,
                              reinterpret_cast<sockaddr*>(&sender), &length);
    if (peeked < 0) return NothingToRead(errno) ? 0 : -1;
    // The peek reads one byte only to learn the sender. A datagram for another channel stays at
    // the head of the queue untouched.
    if (!IsPeer(sender)) return 0;
    // The peek may have changed length, so it is reset before the real read, which consumes the
    // datagram cut to the caller's size.
    length = sizeof(sender);
    ssize_t count = recvfrom(m_nId, buffer, static_cast<size_t>(size), 0,
                             reinterpret_cast<sockaddr*>(&sender), &length);
    if (count < 0) return NothingToRead(errno) ? 0 : -1;
    return static_cast<int>(count);
}

int CPTOPUdpChannel::WriteImp(int length, const char* data) {
    if (length < 0) length = 0;
    ssize_t count = sendto(m_nId, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&m_Peer), sizeof(m_Peer));
    if (count > 0) return static_cast<int>(count);
    // A zero-byte send counts as success only when nothing was to be sent.
    if (count == 0) return length == 0 ? 0 : -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
}

bool CPTOPUdpChannel::DisconnectImp() {
    // A server channel's socket is shared with the server's other channels.
    if (m_pServer == nullptr && !m_bSocketClosed) {
        m_bSocketClosed = true;
        close(m_nId);
    }
    return false;
}
