// CSslClient: makes TLS channels. On a socket that the caller connected it runs the client
// handshake before any channel exists, so a channel is only handed out with a completed
// handshake and a server that presented a certificate. The certificate is not verified: the
// front is authenticated by the connection handshake above, not by TLS. Lives for one factory
// call on the calling thread (the front connector's); blocks it for the handshake's budget at
// most, and no longer once its cancel descriptor (when set) becomes readable.
#ifndef QOMET_TLSNETWORK_SSLCLIENT_H
#define QOMET_TLSNETWORK_SSLCLIENT_H

#include <openssl/ssl.h>

#include "tcpnetwork/TcpClient.h"

// The handshake waits for the socket at most this many times, and for this long in all.
const int SSL_HANDSHAKE_MAX_WAITS = 31;
const int SSL_HANDSHAKE_BUDGET_MS = 1000;

class CSslClient : public CTcpClient {
public:
    using CTcpClient::Connect;

    // context: the factory's (not owned).
    explicit CSslClient(SSL_CTX* context)
        : m_pContext(context), m_nBudgetMs(SSL_HANDSHAKE_BUDGET_MS) {}

    // Replaces the handshake's budget of SSL_HANDSHAKE_BUDGET_MS, so that a test sees it spent
    // without waiting a second. Before CreateChannel.
    void SetHandshakeBudget(int ms) { m_nBudgetMs = ms; }

    // CreateChannel(socket); the location is not used.
    CChannel* Connect(CServiceName* location, int socket) override;
    // The handshake on the connected non-blocking socket. A CSslChannel owning the socket, or
    // null with the error text set (also when the cancel descriptor became readable); the
    // socket is then left open and stays the caller's.
    CChannel* CreateChannel(int socket) override;

private:
    SSL_CTX* m_pContext;  // not owned
    int m_nBudgetMs;
};

#endif
