// CSslNetworkFactory: the factory of the TLS transport in the transport factory chain. Takes
// clients for every scheme whose first three characters are "ssl" (so "ssl" and "ssl6"); servers
// are passed on. Makes and hands out the one client context that every TLS client of the library
// shares: no certificate authority, verification mode, host-name check or cipher list is set on
// it. Its static instance initialises the TLS library and registers itself while the library
// loads, and is read-only afterwards; the TLS library synchronises its own shared state. The
// context is freed when the library is unloaded, and kept at the process's exit, where connector
// threads may still use it.
#ifndef QOMET_TLSNETWORK_SSLNETWORKFACTORY_H
#define QOMET_TLSNETWORK_SSLNETWORKFACTORY_H

#include <openssl/ssl.h>

#include "QometApiExport.h"
#include "network/NetworkFactory.h"

// The scheme text "ssl".
extern QOMET_API const char* SSL_NETWORK_NAME;

class CSslNetworkFactory : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    // Registers in front of the chain, initialises the TLS library and creates the context (a
    // null context makes every handshake fail at its first step).
    CSslNetworkFactory();

    // A CSslClient for a valid location whose scheme begins with "ssl"; anything else goes down
    // the chain.
    CClientBase* CreateClient(CServiceName* location) override;

    static CSslNetworkFactory m_instance;
};

#endif
