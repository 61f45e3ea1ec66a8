/*
 * Implements the base of the transport factory chain. Each base Create method rejects a null or
 * invalid location, then passes the call to the next factory; only the end of the chain prints the
 * unknown-scheme line. CreateChannel gets a client from the chain, connects it and deletes the
 * client before returning, so no client outlives the call.
 */
#include "network/NetworkFactory.h"

#include "network/ClientBase.h"
#include "network/ServiceName.h"
#include "utility/FatalError.h"

CNetworkFactory g_NetworkFactory;
CNetworkFactory* CNetworkFactory::m_pInstance = nullptr;

CNetworkFactory::~CNetworkFactory() = default;

CNetworkFactory* CNetworkFactory::GetInstance() {
    // m_pInstance starts null and points at g_NetworkFactory on first use, so the first
    // registration links in front of the chain's end.
    if (m_pInstance == nullptr) m_pInstance = &g_NetworkFactory;
    return m_pInstance;
}

void CNetworkFactory::RegisterFactory() {
    // Next is taken before this factory becomes the head, so the last factory registered is asked
    // first: with A and then B registered, a lookup asks B, then A, then g_NetworkFactory.
    m_pNext = GetInstance();
    m_pInstance = this;
}

CServerBase* CNetworkFactory::CreateServer(CServiceName* location) {
    // An invalid location had its error printed when it was parsed.
    if (location == nullptr || !location->IsValid()) return nullptr;
    // Only a factory that does not take the scheme reaches this line; at the end of the chain
    // m_pNext is null, so the call falls through to the error line.
    if (m_pNext != nullptr) return m_pNext->CreateServer(location);
    PRINT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* location) {
    // An invalid location had its error printed when it was parsed.
    if (location == nullptr || !location->IsValid()) return nullptr;
    if (m_pNext != nullptr) return m_pNext->CreateClient(location);
    PRINT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* location, CServiceName* second) {
    // An invalid location had its error printed when it was parsed.
    if (location == nullptr || !location->IsValid()) return nullptr;
    if (m_pNext != nullptr) return m_pNext->CreateClient(location, second);
    PRINT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* location) {
    if (location == nullptr || !location->IsValid()) return nullptr;
    CClientBase* client = CreateClient(location);
    if (client == nullptr) return nullptr;
    CChannel* channel = client->Connect(location);
    // The client is deleted right after its connect, whether or not it succeeded, and its error
    // text goes with it; the channel belongs to the caller.
    delete client;
    return channel;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* location, int socket) {
    // -1 means no cancel descriptor.
    return CreateChannel(location, socket, -1);
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* location, int socket, int cancelFd) {
    if (location == nullptr || !location->IsValid()) return nullptr;
    CClientBase* client = CreateClient(location);
    if (client == nullptr) return nullptr;
    // Set before Connect so that the waits inside the handshake or negotiation can see it.
    client->SetCancelFd(cancelFd);
    CChannel* channel = client->Connect(location, socket);
    delete client;
    return channel;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* location, CServiceName* second) {
    if (location == nullptr || !location->IsValid()) return nullptr;
    if (second == nullptr || !second->IsValid()) return nullptr;
    CClientBase* client = CreateClient(location, second);
    if (client == nullptr) return nullptr;
    CChannel* channel = client->Connect(location, second);
    // When the connect through the second location fails, the same client falls back to a direct
    // connect to the first.
    if (channel == nullptr) channel = client->Connect(location);
    delete client;
    return channel;
}
