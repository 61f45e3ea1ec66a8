// CTcpClient: makes TCP channels, by a blocking connect of its own or on a socket that the
// caller connected. The base of the TLS and SOCKS clients, which add their handshake or
// negotiation through the virtual CreateChannel(socket). Lives for one factory call on the
// calling thread.
#ifndef QOMET_TCPNETWORK_TCPCLIENT_H
#define QOMET_TCPNETWORK_TCPCLIENT_H

#include "network/ClientBase.h"

class CTcpClient : public CClientBase {
public:
    using CClientBase::Connect;

    // Connects to the location's host and port, blocking for up to 5 seconds, and returns
    // CreateChannel(socket), or null with the error text set (no socket left open). IPv4
    // locations need a port; an empty host means 127.0.0.1.
    CChannel* Connect(CServiceName* location) override;
    // CreateChannel(socket); the location is not used.
    CChannel* Connect(CServiceName* location, int socket) override;

    // A channel on the connected socket: here a plain TCP channel. A derived client that makes
    // no channel sets the error text and leaves the socket open: it stays the caller's.
    virtual CChannel* CreateChannel(int socket);

private:
    // CreateChannel(sock); closes the socket when no channel was made.
    CChannel* ChannelOrClose(int sock);
    // Creates the non-blocking socket and starts the connect; *connected tells whether it
    // finished at once. -1 (nothing left open) when no connect could be started.
    int StartConnect(CServiceName* location, bool* connected);
};

#endif
