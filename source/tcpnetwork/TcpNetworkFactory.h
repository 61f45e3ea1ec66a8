// CTcpNetworkFactory: the factory of the TCP transport in the transport factory chain. Takes
// clients for every scheme whose first three characters are "tcp" (so "tcp" and "tcp6") and
// servers for the scheme "tcp" exactly; passes everything else on. Its one static instance
// registers itself while the library loads and is read-only afterwards.
#ifndef QOMET_TCPNETWORK_TCPNETWORKFACTORY_H
#define QOMET_TCPNETWORK_TCPNETWORKFACTORY_H

#include "QometApiExport.h"
#include "network/NetworkFactory.h"

// The scheme text "tcp".
extern QOMET_API const char* TCP_NETWORK_NAME;

class CTcpNetworkFactory : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    // Registers the factory in front of the chain.
    CTcpNetworkFactory();
    ~CTcpNetworkFactory() override;

    // A CTcpServer for a valid "tcp" location; anything else goes down the chain.
    CServerBase* CreateServer(CServiceName* location) override;
    // A CTcpClient for a valid location whose scheme begins with "tcp"; anything else goes down
    // the chain.
    CClientBase* CreateClient(CServiceName* location) override;

    static CTcpNetworkFactory m_instance;
};

#endif
