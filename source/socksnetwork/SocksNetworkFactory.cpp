/*
 * Lets the transport chain hand SOCKS locations to this factory. A client request for a valid
 * location whose scheme starts with "socks" gets a CSocksClient, and a server request for one is
 * refused. All other locations go down the base chain.
 */
#include "socksnetwork/SocksNetworkFactory.h"

#include <cstring>

#include "network/ServiceName.h"
#include "socksnetwork/SocksClient.h"
#include "utility/FatalError.h"

const char* SOCKS_NETWORK_NAME = "socks";

CSocksNetworkFactory CSocksNetworkFactory::m_instance;

namespace {

// Compares only the first five characters, so any scheme beginning with "socks" matches.
bool TakesScheme(CServiceName* location) {
    return location != nullptr && location->IsValid() &&
           std::strncmp(location->GetScheme(), SOCKS_NETWORK_NAME, 5) == 0;
}

}  // namespace

CSocksNetworkFactory::CSocksNetworkFactory() {
    RegisterFactory();
}

CSocksNetworkFactory::~CSocksNetworkFactory() = default;

CServerBase* CSocksNetworkFactory::CreateServer(CServiceName* location) {
    if (TakesScheme(location)) {
        // A location can come from the application: refused, the process goes on.
        PRINT_RUNTIME_ERROR("Can not create socks server!");
        return nullptr;
    }
    return CNetworkFactory::CreateServer(location);
}

CClientBase* CSocksNetworkFactory::CreateClient(CServiceName* location) {
    if (TakesScheme(location)) return new CSocksClient();
    return CNetworkFactory::CreateClient(location);
}
