// CPTOPUdpNetworkFactory: the factory of the peer-to-peer UDP transport in the transport factory
// chain. Takes clients and servers for the scheme "udpp" exactly (neither "udp" nor "UDPP");
// passes everything else on. Its one static instance registers itself while the library loads
// and is read-only afterwards.
#ifndef QOMET_PTOPUDPNETWORK_PTOPUDPNETWORKFACTORY_H
#define QOMET_PTOPUDPNETWORK_PTOPUDPNETWORKFACTORY_H

#include <string>

#include "network/NetworkFactory.h"

// The scheme text "udpp".
extern const char* PTOPUDP_NETWORK_NAME;

// The longest location text MakePTOPUdpLocation makes.
const size_t PTOPUDP_MAX_LOCATION = 1024;

class CPTOPUdpNetworkFactory : public CNetworkFactory {
public:
    using CNetworkFactory::CreateClient;

    // Registers the factory in front of the chain.
    CPTOPUdpNetworkFactory();
    ~CPTOPUdpNetworkFactory() override;

    // A CPTOPUdpServer for a valid "udpp" location; null (its reason printed) when the server's
    // socket cannot be made or bound. Other schemes go down the chain.
    CServerBase* CreateServer(CServiceName* location) override;
    // A CPTOPUdpClient for a valid "udpp" location; other schemes go down the chain.
    CClientBase* CreateClient(CServiceName* location) override;

    static CPTOPUdpNetworkFactory m_instance;
};

// The "udpp" location of a TCP front: "udpp" followed by the front's location from its first
// ':' on, so that "tcp://10.1.2.3:41213" becomes "udpp://10.1.2.3:41213". False, with a line
// printed and *udpLocation left empty, for a location without ':', one longer than
// PTOPUDP_MAX_LOCATION, and an IPv6 front ("tcp6", "ssl6", or a bracketed host): the UDP
// transport is IPv4 only.
bool MakePTOPUdpLocation(const char* frontLocation, std::string* udpLocation);

#endif
