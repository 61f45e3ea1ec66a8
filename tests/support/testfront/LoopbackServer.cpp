#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/TcpChannel.h"

CLoopbackServer::CLoopbackServer(CServiceName* location)
    : CServerBase(location), m_nSocket(-1), m_nPort(0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(location->GetPort()));
    socklen_t length = sizeof(address);
    // Any failed step closes the descriptor and leaves the server not listening. getsockname comes
    // last because only a bound socket has a port to report.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        !SetNonBlocking(fd) || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return;
    }
    m_nSocket = fd;
    m_nPort = ntohs(address.sin_port);
}

CLoopbackServer::~CLoopbackServer() {
    if (m_nSocket >= 0) close(m_nSocket);
}

CChannel* CLoopbackServer::Accept(int wait) {
    (void)wait;
    if (m_nSocket < 0) return nullptr;
    // The wait is not used: the socket is non-blocking, so accept4 fails at once when no
    // connection waits, and Accept returns null.
    int fd = accept4(m_nSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return new CTcpChannel(fd);
}
