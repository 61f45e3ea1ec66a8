/*
 * Makes a client channel over a socket that is already connected to a proxy. When the location
 * names a proxy type, it runs the SOCKS handshake first.
 */
#include "socksnetwork/SocksClient.h"

#include <cstdio>
#include <cstring>

#include "network/ServiceName.h"
#include "socksnetwork/SocksNegotiation.h"

CSocksClient::CSocksClient() {
    m_ErrorText[0] = '\0';
}

CChannel* CSocksClient::Connect(CServiceName* location) {
    (void)location;
    // Without a socket there is no proxy to talk to, so this form always fails.
    SetErrorText("Proxy connect needs a socket connected to the proxy");
    return nullptr;
}

CChannel* CSocksClient::Connect(CServiceName* location, int socket) {
    SetErrorText(nullptr);
    const char* type = location->GetProxyType();
    // An empty proxy type means no handshake: the socket becomes a channel as it is.
    if (type[0] == '\0') return CreateChannel(socket);

    CSocksNegotiation negotiation(socket, GetSocksWaitTimeout(), GetCancelFd());
    int result;
    // socks4 and socks4a differ only in the last argument. Any other type, including an unknown
    // one, is negotiated as socks5.
    if (std::strcmp(type, "socks4") == 0)
        result = negotiation.socks4_connect(location->GetProxyUser(), location->GetHost(),
                                            location->GetPort(), false);
    else if (std::strcmp(type, "socks4a") == 0)
        result = negotiation.socks4_connect(location->GetProxyUser(), location->GetHost(),
                                            location->GetPort(), true);
    else
        result = negotiation.socks5_connect(location->GetProxyUser(), location->GetProxyPassword(),
                                            location->GetHost(), location->GetPort(), false);
    if (result == SOCKS_RESULT_OK) return CreateChannel(socket);

    // The text ends in a newline, so the printed line below adds none of its own.
    std::snprintf(m_ErrorText, sizeof(m_ErrorText),
                  "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n", result,
                  negotiation.GetProxyErrorCode(), negotiation.GetProxyInfo());
    SetErrorText(m_ErrorText);
    // The location names the front and the proxy; its credentials are left out.
    std::printf("Proxy %s: %s", LocationForDisplay(location->GetLocation()).c_str(), m_ErrorText);
    std::fflush(stdout);
    return nullptr;
}
