// CSocksNetworkFactory: the factory of the SOCKS proxy transport in the transport factory chain.
// Takes clients for every scheme whose first five characters are "socks" (the location parser
// admits "socks4", "socks4a" and "socks5"); a server for such a scheme is refused. Its static
// instance registers itself while the library loads and is read-only afterwards.
#ifndef QOMET_SOCKSNETWORK_SOCKSNETWORKFACTORY_H
#define QOMET_SOCKSNETWORK_SOCKSNETWORKFACTORY_H

#include "QometApiExport.h"
#include "network/NetworkFactory.h"

// The scheme text "socks".
extern QOMET_API const char* SOCKS_NETWORK_NAME;

class CSocksNetworkFactory : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    CSocksNetworkFactory();
    ~CSocksNetworkFactory() override;

    // A SOCKS location cannot be listened on: "Can not create socks server!" is printed and no
    // server made. Anything else goes down the chain.
    CServerBase* CreateServer(CServiceName* location) override;
    // A CSocksClient for a valid location whose scheme begins with "socks"; anything else goes
    // down the chain.
    CClientBase* CreateClient(CServiceName* location) override;

    static CSocksNetworkFactory m_instance;
};

#endif
