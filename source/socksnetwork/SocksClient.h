// CSocksClient: makes TCP channels through a SOCKS4, SOCKS4a or SOCKS5 proxy. On a socket that
// the caller connected to the proxy it asks the proxy to connect to the front (the location's
// host and port); on success the socket becomes a plain TCP channel and the proxy is invisible
// from then on. Lives for one factory call on the calling thread (the front connector's), which
// the negotiation blocks for up to the SOCKS wait per piece of the proxy's answer.
#ifndef QOMET_SOCKSNETWORK_SOCKSCLIENT_H
#define QOMET_SOCKSNETWORK_SOCKSCLIENT_H

#include "tcpnetwork/TcpClient.h"

// Room for "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n" with the longest outcome text.
const int SOCKS_ERROR_TEXT_SIZE = 600;

class CSocksClient : public CTcpClient {
public:
    using CTcpClient::Connect;

    CSocksClient();

    // Negotiates by the location's proxy type ("socks4", "socks4a", any other: SOCKS5, the proxy
    // resolving the front's name); a location without one needs no negotiation. A TCP channel
    // owning the socket, or null with the error text set and one line printed that names the
    // proxy's host and port (never the user or password); the socket is then left open and
    // stays the caller's.
    CChannel* Connect(CServiceName* location, int socket) override;
    // Not built: the front connector connects the proxy itself. Null with an error text.
    CChannel* Connect(CServiceName* location) override;

private:
    char m_ErrorText[SOCKS_ERROR_TEXT_SIZE];
};

#endif
