#include "tlsnetwork/SslNetworkFactory.h"

#include <cstring>

#include "network/ServiceName.h"
#include "tlsnetwork/SslClient.h"
#include "utility/LibraryUnload.h"

const char* SSL_NETWORK_NAME = "ssl";

CSslNetworkFactory CSslNetworkFactory::m_instance;

CSslNetworkFactory::CSslNetworkFactory() : m_pContext(nullptr) {
    RegisterFactory();
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    m_pContext = SSL_CTX_new(TLS_client_method());
}

// At the process's exit a connector thread may still be about to make a connection on the
// context (a connection holds a reference of its own only once made): it is freed only when the
// library is unloaded with nothing of it in use.
CSslNetworkFactory::~CSslNetworkFactory() {
    if (!CLibraryUnload::KeepsState()) SSL_CTX_free(m_pContext);
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* location) {
    if (location != nullptr && location->IsValid() &&
        std::strncmp(location->GetScheme(), SSL_NETWORK_NAME, 3) == 0)
        return new CSslClient(m_pContext);
    return CNetworkFactory::CreateClient(location);
}
