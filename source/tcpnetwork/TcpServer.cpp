/*
 * Opens, binds and listens on an IPv4 TCP socket in the constructor, and raises a runtime error
 * when any step is refused. Each accepted connection goes to CreateChannel, which a subclass may
 * override to wrap the socket in another channel type. The listening descriptor is the server's
 * id, and the destructor closes it.
 */
#include "tcpnetwork/TcpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/TcpChannel.h"
#include "utility/FatalError.h"

CTcpServer::CTcpServer(CServiceName* location) : CServerBase(location), m_nSocket(-1) {
    m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_nSocket < 0) RAISE_RUNTIME_ERROR("Can not create socket for tcp CServer");
    int on = 1;
    // Lets the port be bound again while earlier connections on it are still closing.
    setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(location->GetPort()));
    if (bind(m_nSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
        RAISE_RUNTIME_ERROR("Can not bind port for tcp CServer");
    if (!SetNonBlocking(m_nSocket)) RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    if (listen(m_nSocket, 5) != 0) RAISE_RUNTIME_ERROR("Server can not listen");
}

CTcpServer::~CTcpServer() {
    if (m_nSocket >= 0) close(m_nSocket);
}

CChannel* CTcpServer::Accept(int wait) {
    (void)wait;
    // The listening socket is non-blocking, so this fails at once when nothing is queued, as on
    // any other error, and the caller gets null.
    int sock = accept4(m_nSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) return nullptr;
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        std::perror("setsockopt of TCP_NODELAY error");
    return CreateChannel(sock);
}

CChannel* CTcpServer::CreateChannel(int socket) {
    return new CTcpChannel(socket);
}
