// CNetworkFactory: the process-wide chain of transport factories that turns a location into a
// client, server or channel of the transport its scheme names. One static factory per scheme
// family registers itself in front of the chain while the library loads; the plain
// g_NetworkFactory ends the chain. Built during load and read-only afterwards, so any thread may
// use it without a lock.
//
// A scheme that no factory takes prints "Unknown channel in CServiceName" and yields nothing; an
// invalid location (CServiceName::IsValid() false, its error already printed) yields nothing
// either. Neither ends the process: locations come from the application and from name servers.
#ifndef QOMET_NETWORK_NETWORKFACTORY_H
#define QOMET_NETWORK_NETWORKFACTORY_H

class CChannel;
class CClientBase;
class CServerBase;
class CServiceName;

class CNetworkFactory {
public:
    // Constant-initialised, so that the end of the chain is usable by the first registration
    // whichever static factory the loader builds first.
    constexpr CNetworkFactory() : m_pNext(nullptr) {}
    virtual ~CNetworkFactory();
    CNetworkFactory(const CNetworkFactory&) = delete;
    CNetworkFactory& operator=(const CNetworkFactory&) = delete;

    // A server listening on the location, owned by the caller; the location must outlive it.
    // The base passes the call to the next factory.
    virtual CServerBase* CreateServer(CServiceName* location);
    // A connected channel for the location (a blocking connect), owned by the caller; null
    // when the location is invalid, its scheme unknown or the connect failed.
    virtual CChannel* CreateChannel(CServiceName* location);
    // A channel on a socket that the caller has already connected; the TLS handshake or SOCKS
    // negotiation runs inside. On success the channel owns the socket and closes it once, on
    // Disconnect; on failure the socket is left open and stays the caller's to close.
    virtual CChannel* CreateChannel(CServiceName* location, int socket);
    // The same, ended at once (no channel, the socket still the caller's) when cancelFd becomes
    // readable while the handshake or negotiation waits.
    CChannel* CreateChannel(CServiceName* location, int socket, int cancelFd);
    // A channel through a second location, or failing that a plain connect to the first.
    virtual CChannel* CreateChannel(CServiceName* location, CServiceName* second);
    // A client of the transport that takes the location's scheme, owned by the caller. The
    // base passes the call to the next factory. A derived factory takes only valid locations.
    virtual CClientBase* CreateClient(CServiceName* location);
    virtual CClientBase* CreateClient(CServiceName* location, CServiceName* second);

    // The head of the chain (g_NetworkFactory until a factory registers).
    static CNetworkFactory* GetInstance();
    // Puts this factory in front of the chain; each concrete factory calls it from its
    // constructor, during load.
    void RegisterFactory();

    CNetworkFactory* GetNext() const { return m_pNext; }

protected:
    CNetworkFactory* m_pNext;  // not owned; null at the end of the chain

private:
    static CNetworkFactory* m_pInstance;
};

// The end of the chain: it takes no scheme.
extern CNetworkFactory g_NetworkFactory;

#endif
