/*
 * Plugs the "udpp" transport into the factory chain. A static instance registers itself on load,
 * and each create call checks the scheme exactly before making a UDP client or server; other
 * locations go down the chain. MakePTOPUdpLocation derives a UDP location from a TCP front by text
 * alone.
 */
#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"

#include <cstdio>
#include <cstring>

#include "network/ServiceName.h"
#include "ptopudpnetwork/PTOPUdpClient.h"
#include "ptopudpnetwork/PTOPUdpServer.h"

const char* PTOPUDP_NETWORK_NAME = "udpp";

CPTOPUdpNetworkFactory CPTOPUdpNetworkFactory::m_instance;

namespace {

bool IsUdpLocation(CServiceName* location) {
    return location != nullptr && location->IsValid() &&
           std::strcmp(location->GetScheme(), PTOPUDP_NETWORK_NAME) == 0;
}

}  // namespace

CPTOPUdpNetworkFactory::CPTOPUdpNetworkFactory() {
    RegisterFactory();
}

CPTOPUdpNetworkFactory::~CPTOPUdpNetworkFactory() = default;

CServerBase* CPTOPUdpNetworkFactory::CreateServer(CServiceName* location) {
    if (!IsUdpLocation(location)) return CNetworkFactory::CreateServer(location);
    CPTOPUdpServer* server = new CPTOPUdpServer(location);
    // A server whose socket could not be made or bound is deleted here, so callers see either an
    // open server or null.
    if (server->IsOpen()) return server;
    delete server;
    return nullptr;
}

CClientBase* CPTOPUdpNetworkFactory::CreateClient(CServiceName* location) {
    if (IsUdpLocation(location)) return new CPTOPUdpClient();
    return CNetworkFactory::CreateClient(location);
}

bool MakePTOPUdpLocation(const char* frontLocation, std::string* udpLocation) {
    udpLocation->clear();
    const char* colon = frontLocation != nullptr ? std::strchr(frontLocation, ':') : nullptr;
    if (colon == nullptr) {
        std::printf("No udp location for front without ':' %s\n",
                    frontLocation != nullptr ? LocationForDisplay(frontLocation).c_str() : "");
        return false;
    }
    std::string scheme(frontLocation, static_cast<size_t>(colon - frontLocation));
    // The bracket test looks at everything after the first ':', so a bracketed IPv6 host is
    // refused under any scheme.
    if (scheme == "tcp6" || scheme == "ssl6" || std::strchr(colon, '[') != nullptr) {
        std::printf("UDP market data is IPv4 only, no udp location for front %s\n",
                    LocationForDisplay(frontLocation).c_str());
        return false;
    }
    size_t length = std::strlen(PTOPUDP_NETWORK_NAME) + std::strlen(colon);
    if (length > PTOPUDP_MAX_LOCATION) {
        std::printf("Front location too long for a udp location (%zu bytes)\n", length);
        return false;
    }
    *udpLocation = std::string(PTOPUDP_NETWORK_NAME) + colon;
    return true;
}
