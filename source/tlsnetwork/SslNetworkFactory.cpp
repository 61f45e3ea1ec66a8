#include "tlsnetwork/SslNetworkFactory.h"

#include <cstring>

#include "network/ServiceName.h"
#include "tlsnetwork/SslClient.h"
#include "utility/LibraryUnload.h"

const char* SSL_NETWORK_NAME = "ssl";

namespace {

// The one client context. It outlives the factory's static instance: at the process's exit a
// connector thread may still be about to make a connection on it (a connection holds a
// reference of its own only once made), and so may an exit handler that runs after the library's
// static destructors. So it is freed only when dlclose unloads the library with nothing of it in
// use, after the static destructors and exit handlers.
SSL_CTX* g_context = nullptr;

__attribute__((destructor(101))) void FreeContextAtUnload() {
    if (CLibraryUnload::KeepsState()) return;
    SSL_CTX_free(g_context);
    g_context = nullptr;
}

}  // namespace

CSslNetworkFactory CSslNetworkFactory::m_instance;

CSslNetworkFactory::CSslNetworkFactory() {
    RegisterFactory();
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_context = SSL_CTX_new(TLS_client_method());
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* location) {
    if (location != nullptr && location->IsValid() &&
        std::strncmp(location->GetScheme(), SSL_NETWORK_NAME, 3) == 0)
        return new CSslClient(g_context);
    return CNetworkFactory::CreateClient(location);
}
