/*
 * Connects TCP sockets and turns them into channels through the virtual CreateChannel, which
 * derived clients replace with their own handshake. Connect(location) starts a non-blocking
 * connect in StartConnect and waits up to 5 seconds for it to finish. It checks the result with
 * getpeername and hands the socket to ChannelOrClose, which closes it when no channel was made.
 * Each failure path closes the socket before returning null.
 */
#include "tcpnetwork/TcpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "network/ServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/TcpChannel.h"
#include "utility/FatalError.h"

namespace {

const int kConnectTimeoutMs = 5000;

}  // namespace

CChannel* CTcpClient::Connect(CServiceName* location, int socket) {
    (void)location;
    return CreateChannel(socket);
}

CChannel* CTcpClient::CreateChannel(int socket) {
    return new CTcpChannel(socket);
}

int CTcpClient::StartConnect(CServiceName* location, bool* connected) {
    *connected = false;
    // Only IPv4 locations are checked here: port 0 is refused before any socket is made.
    if (!location->IsIPv6() && location->GetPort() == 0) {
        std::string line = "Invalid port in " + LocationForDisplay(location->GetLocation());
        PRINT_DESIGN_ERROR(line.c_str());
        return -1;
    }
    int sock =
        socket(location->IsIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        std::perror("Create Socket Failed\n");
        PRINT_DESIGN_ERROR("Can not create socket for tcp CClient");
        return -1;
    }
    int on = 1;
    // Neither option is required: a failed nodelay setting is only printed, and the address-reuse
    // result is ignored.
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        std::perror("setsockopt of TCP_NODELAY error");
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!SetNonBlocking(sock)) RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");

    if (location->IsIPv6()) {
        if (!StartConnectIPv6(sock, location->GetHost(), location->GetPort(), connected)) {
            PrintHostLookupFailure("Failed getaddrinfo", location->GetLocation());
            close(sock);
            return -1;
        }
        return sock;
    }

    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(location->GetPort()));
    // A host that is neither a name nor a dotted address is refused as an unknown name is.
    if (!ResolveIPv4Host(location->GetHost(), &address.sin_addr)) {
        PrintHostLookupFailure("Can not find host by name", location->GetLocation());
        close(sock);
        return -1;
    }
    *connected = connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    return sock;
}

CChannel* CTcpClient::Connect(CServiceName* location) {
    if (location == nullptr || !location->IsValid()) {
        SetErrorText("Invalid location");
        return nullptr;
    }
    bool connected = false;
    int sock = StartConnect(location, &connected);
    if (sock < 0) return nullptr;
    if (connected) return ChannelOrClose(sock);

    // The connect is under way: wait for it to finish, then ask for the peer to learn whether
    // it succeeded.
    int ready = WaitWritable(sock, kConnectTimeoutMs);
    if (ready == 0) {
        SetErrorText("Can not connect to CServer due to timeout");
        close(sock);
        return nullptr;
    }
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    // Writability also signals a failed connect, and getpeername succeeds only on a connected
    // socket, so it tells the two apart.
    if (ready < 0 || getpeername(sock, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) {
        SetErrorText("Can not connect to CServer");
        close(sock);
        return nullptr;
    }
    return ChannelOrClose(sock);
}

CChannel* CTcpClient::ChannelOrClose(int sock) {
    // Clears any earlier text first, so a channel that was made leaves none, and a derived
    // CreateChannel that fails sets its own.
    SetErrorText(nullptr);
    CChannel* channel = CreateChannel(sock);
    // A failed TLS handshake or SOCKS negotiation leaves the socket here, with its error text.
    if (channel == nullptr) close(sock);
    return channel;
}
