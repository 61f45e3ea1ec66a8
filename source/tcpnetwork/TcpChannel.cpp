/*
 * Wraps a connected TCP socket as a non-blocking stream channel, mapping single recv and send
 * calls to the channel's count, 0 or -1 results. The socket is closed by DisconnectImp or else by
 * the destructor, and m_bSocketClosed makes sure only one of them closes it.
 */
#include "tcpnetwork/TcpChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/SocketUtil.h"
#include "utility/FatalError.h"

namespace {

// Another platform's would-block code, read as nothing-to-read like EAGAIN.
const int kAltWouldBlock = 251;

}  // namespace

CTcpChannel::CTcpChannel(int socket) : CChannel(CT_STREAM, socket), m_bSocketClosed(false) {
    m_RemoteName[0] = '\0';
    // The reads and writes below rely on non-blocking mode to return 0 instead of waiting.
    if (!SetNonBlocking(socket)) RAISE_RUNTIME_ERROR("Can not set FIONBIO\n");
}

CTcpChannel::~CTcpChannel() {
    if (!m_bSocketClosed) close(m_nId);
}

const char* CTcpChannel::GetRemoteName() {
    m_RemoteName[0] = '\0';
    // A disconnected channel's descriptor number may already belong to another socket.
    if (m_bSocketClosed || !IsConnected()) return m_RemoteName;
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    if (getpeername(m_nId, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0)
        return m_RemoteName;
    if (peer.ss_family == AF_INET6) {
        const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(&peer);
        // 47 bytes stays within the 48-byte buffer and fits any IPv6 text with its terminator.
        inet_ntop(AF_INET6, &in6->sin6_addr, m_RemoteName, 47);
    } else {
        const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &in4->sin_addr, m_RemoteName, 47);
    }
    return m_RemoteName;
}

int CTcpChannel::ReadImp(int size, char* buffer) {
    if (size < 0) size = 0;
    ssize_t count = recv(m_nId, buffer, static_cast<size_t>(size), 0);
    if (count > 0) return static_cast<int>(count);
    if (count == 0) return -1;
    // Any other errno, such as a reset connection, reports -1 just as a close does.
    if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == kAltWouldBlock) return 0;
    return -1;
}

int CTcpChannel::WriteImp(int length, const char* data) {
    if (length < 0) length = 0;
    ssize_t count = send(m_nId, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (count > 0) return static_cast<int>(count);
    if (count == 0) return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
}

bool CTcpChannel::DisconnectImp() {
    if (!m_bSocketClosed) {
        m_bSocketClosed = true;
        close(m_nId);
    }
    return false;
}
