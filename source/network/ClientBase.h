// CClientBase: what a transport implements to make channels for a location. A client lives for
// one CNetworkFactory::CreateChannel call, on the calling thread, and keeps the error text of
// its last failed connect for the transport's own use.
#ifndef QOMET_NETWORK_CLIENTBASE_H
#define QOMET_NETWORK_CLIENTBASE_H

class CChannel;
class CServiceName;

class CClientBase {
public:
    CClientBase() : m_pErrorText(nullptr), m_nCancelFd(-1) {}
    virtual ~CClientBase() = default;
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;

    // Connects to the location and makes a channel; null on failure.
    virtual CChannel* Connect(CServiceName* location) = 0;
    // Makes a channel on a socket that the caller has already connected (for TLS and SOCKS the
    // handshake or negotiation runs here). On success the channel owns the socket; on failure
    // the socket is left open and stays the caller's. The base makes no channel.
    virtual CChannel* Connect(CServiceName* location, int socket) {
        (void)location;
        (void)socket;
        return nullptr;
    }
    // Connects through a second location; the base makes no channel.
    virtual CChannel* Connect(CServiceName* location, CServiceName* second) {
        (void)location;
        (void)second;
        return nullptr;
    }

    // Why the last connect failed; null when it succeeded or none was tried.
    const char* GetErrorText() const { return m_pErrorText; }

    // A descriptor that, once readable, ends the waits of a connect in progress at once (a
    // connector's stop); -1, the default, for none. Not owned. Set before Connect.
    void SetCancelFd(int fd) { m_nCancelFd = fd; }
    int GetCancelFd() const { return m_nCancelFd; }

protected:
    void SetErrorText(const char* text) { m_pErrorText = text; }

private:
    const char* m_pErrorText;  // static text or storage owned by the derived client
    int m_nCancelFd;
};

#endif
