#include "LoopbackService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/SocketUtil.h"

namespace testfront {

namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Binds a new socket to 127.0.0.1:port (0: any free port) and reports the port bound.
int BindLoopback(int port, int* bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = LoopbackAddress(port);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int ListenLoopback(int* port) {
    int fd = BindLoopback(0, port);
    if (fd >= 0 && listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectLoopback(int port, bool nonBlocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    // Non-blocking mode is set only after the connect, so the connect itself waits until it is
    // accepted or refused; a refused connect gives -1.
    if (nonBlocking) SetNonBlocking(fd);
    return fd;
}

int FreeLoopbackPort() {
    int port = 0;
    int fd = BindLoopback(0, &port);
    // The socket is closed at once, so another process may take the port before the caller binds
    // it; StartDante tries again for this reason.
    if (fd >= 0) close(fd);
    return port;
}

CLoopbackService::CLoopbackService(THandler handler) : m_Handler(std::move(handler)) {
    m_nListen = ListenLoopback(&m_nPort);
    if (pipe2(m_nStop, O_CLOEXEC) != 0) m_nStop[0] = m_nStop[1] = -1;
    m_Thread = std::thread([this] { Run(); });
}

CLoopbackService::~CLoopbackService() {
    (void)!write(m_nStop[1], "x", 1);
    m_Thread.join();
    for (int fd : {m_nStop[0], m_nStop[1], m_nListen})
        if (fd >= 0) close(fd);
}

int CLoopbackService::Wait(int fd, int timeoutMs) const {
    pollfd watch[2] = {{fd, POLLIN, 0}, {m_nStop[0], POLLIN, 0}};
    int ready = poll(watch, 2, timeoutMs);
    // A stop signal wins when both descriptors are ready, so a handler stops even while data is
    // waiting.
    if (ready > 0 && watch[1].revents != 0) return -1;
    return ready > 0 ? 1 : 0;
}

void CLoopbackService::Run() {
    // Wait returns 0 when poll fails, which also ends the loop because the timeout is unlimited. A
    // failed accept4 is skipped and the loop waits again.
    while (Wait(m_nListen, -1) == 1) {
        int peer = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) m_Handler(peer);
    }
}

}  // namespace testfront
