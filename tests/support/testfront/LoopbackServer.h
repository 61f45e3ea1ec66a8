// CLoopbackServer: a non-blocking TCP listening socket on 127.0.0.1 that accepts TCP channels,
// for the local test front. The transport's own server listens on every local address; a test
// front must be reachable from this machine only. Port 0 lets the system pick a free port, which
// GetPort reports. Used on the reactor thread of the listener that owns it.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_LOOPBACKSERVER_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_LOOPBACKSERVER_H

#include "network/ServerBase.h"

class CLoopbackServer : public CServerBase {
public:
    // Binds 127.0.0.1 on the location's port and listens. A refusal is no fatal report: the
    // server is then not listening (IsListening false) and accepts nothing.
    explicit CLoopbackServer(CServiceName* location);
    ~CLoopbackServer() override;

    // The next waiting connection as a TCP channel (TCP_NODELAY set); null when none waits.
    CChannel* Accept(int wait) override;
    int GetId() override { return m_nSocket; }

    bool IsListening() const { return m_nSocket >= 0; }
    // The port actually bound; 0 when not listening.
    int GetPort() const { return m_nPort; }

private:
    int m_nSocket;  // owned listening socket, -1 when none
    int m_nPort;
};

#endif
