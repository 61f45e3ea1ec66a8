// CTcpServer: a non-blocking IPv4 listening socket on the location's port (all local
// addresses) that accepts TCP channels. Used on the reactor thread of the listener that owns it;
// closes its listening socket when deleted.
#ifndef QOMET_TCPNETWORK_TCPSERVER_H
#define QOMET_TCPNETWORK_TCPSERVER_H

#include "network/ServerBase.h"

class CTcpServer : public CServerBase {
public:
    // Binds and listens (backlog 5). A socket, bind or listen that the system refuses is a
    // fatal report. The location must outlive the server.
    explicit CTcpServer(CServiceName* location);
    ~CTcpServer() override;

    // The next waiting connection as a channel (TCP_NODELAY set); null when none is waiting.
    CChannel* Accept(int wait) override;
    int GetId() override { return m_nSocket; }

    virtual CChannel* CreateChannel(int socket);

private:
    int m_nSocket;  // owned listening socket
};

#endif
