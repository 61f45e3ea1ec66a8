// CPTOPUdpClient: makes the client channels of "udpp" locations. A UDP "connect" only creates a
// socket and the peer's address; nothing is sent. Lives for one factory call on the calling
// thread; the channel it makes owns the socket.
#ifndef QOMET_PTOPUDPNETWORK_PTOPUDPCLIENT_H
#define QOMET_PTOPUDPNETWORK_PTOPUDPCLIENT_H

#include <netinet/in.h>

#include "network/ClientBase.h"

// Send and receive buffer size of every peer-to-peer UDP socket.
const int PTOPUDP_SOCKET_BUFFER_SIZE = 0x100000;

class CPTOPUdpClient : public CClientBase {
public:
    using CClientBase::Connect;

    CPTOPUdpClient();
    // Closes the socket when no channel took it.
    ~CPTOPUdpClient() override;

    // A channel for the location's IPv4 host (127.0.0.1 when empty; a name is looked up) and
    // port. Null, with a line printed and no socket left open, when the location is IPv6, has
    // port 0, names an unknown or malformed host, or no socket can be made: the caller treats
    // it as a failed connect and tries again later.
    CChannel* Connect(CServiceName* location) override;
    // A channel on the client's socket for the peer; the channel then owns the socket.
    virtual CChannel* CreateChannel(const sockaddr_in& peer);

private:
    // -1 when no socket is open or a channel has taken it.
    int m_nSocket;
};

// Sets SO_REUSEADDR, non-blocking mode and the 1 MiB buffers on a new UDP socket; false (with
// a line printed) when non-blocking mode is refused. A refused buffer size only prints.
bool PreparePTOPUdpSocket(int socket);

#endif
