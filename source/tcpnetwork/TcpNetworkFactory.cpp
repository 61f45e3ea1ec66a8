/*
 * Plugs TCP into the transport factory chain: the static instance registers itself at load, and
 * each Create call either builds a TCP object for a valid, matching location or passes the
 * location down the chain through the base class.
 */
#include "tcpnetwork/TcpNetworkFactory.h"

#include <cstring>

#include "network/ServiceName.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

const char* TCP_NETWORK_NAME = "tcp";

// Defined here so its constructor, and with it the registration, runs during static
// initialisation.
CTcpNetworkFactory CTcpNetworkFactory::m_instance;

CTcpNetworkFactory::CTcpNetworkFactory() {
    RegisterFactory();
}

CTcpNetworkFactory::~CTcpNetworkFactory() = default;

CServerBase* CTcpNetworkFactory::CreateServer(CServiceName* location) {
    if (location != nullptr && location->IsValid() &&
        std::strcmp(location->GetScheme(), TCP_NETWORK_NAME) == 0)
        return new CTcpServer(location);
    return CNetworkFactory::CreateServer(location);
}

CClientBase* CTcpNetworkFactory::CreateClient(CServiceName* location) {
    if (location != nullptr && location->IsValid() &&
        std::strncmp(location->GetScheme(), TCP_NETWORK_NAME, 3) == 0)
        return new CTcpClient();
    return CNetworkFactory::CreateClient(location);
}
