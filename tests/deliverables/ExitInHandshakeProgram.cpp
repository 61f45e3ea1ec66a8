// An application that returns from main while the library's thread is in the crypto library for
// a connection: the exit must not free under that thread what it uses there. Built against the
// shared library, one program per library (QOMET_PROGRAM_MD: the market-data library).
//
//     exit_in_handshake_<library> LOCATION FLOW_DIR
//
// The program defines the calls that a connection makes into the crypto library, so that the
// library calls them: the first of them (the RSA call of the connection's handshake; for an
// "ssl://" LOCATION, the making of the TLS connection before it) is held until the exit frees
// the crypto library's state (its clean-up at exit begins, seen by a handler registered with its
// own exit list) or the TLS context (the context's free, which lingers a little before it returns
// so that the held call runs into what was freed), then goes on into the crypto library's own
// call. main returns as soon as the call is held. When the exit frees none of this, the call is
// never let go: the exit ends the held thread. Exit status 0; 2 when the connection never
// reached the call within ten seconds.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ProgramLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_held{false};
std::atomic<bool> g_stateFreed{false};

bool WaitFor(const std::atomic<bool>& flag, std::chrono::seconds patience) {
    auto deadline = Clock::now() + patience;
    while (!flag) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void OnCryptoCleanup() {
    g_stateFreed = true;
}

// Holds the first call made into the crypto library until the exit frees its state; the exit
// ends the thread here when it never does.
void HoldTheFirstCall() {
    if (!g_held.exchange(true)) WaitFor(g_stateFreed, std::chrono::seconds(30));
}

// The crypto library's own definition of name.
template <typename TFunction>
TFunction Real(const char* name) {
    return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
}

class CIdleSpi : public CSpiBase {};

}  // namespace

// The crypto library's own names, declared here so that the program needs none of its headers.
extern "C" {

int OPENSSL_atexit(void (*handler)(void));

__attribute__((visibility("default"))) int RSA_public_encrypt(int length,
                                                             const unsigned char* from,
                                                             unsigned char* to, void* key,
                                                             int padding) {
    using TCall = int (*)(int, const unsigned char*, unsigned char*, void*, int);
    static const auto real = Real<TCall>("RSA_public_encrypt");
    HoldTheFirstCall();
    return real(length, from, to, key, padding);
}

__attribute__((visibility("default"))) void* SSL_new(void* context) {
    static const auto real = Real<void* (*)(void*)>("SSL_new");
    HoldTheFirstCall();
    return real(context);
}

__attribute__((visibility("default"))) void SSL_CTX_free(void* context) {
    static const auto real = Real<void (*)(void*)>("SSL_CTX_free");
    real(context);
    g_stateFreed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LOCATION FLOW_DIR\n", argv[0]);
        return 1;
    }
    OPENSSL_atexit(OnCryptoCleanup);
    std::string flowPath = std::string(argv[2]) + "/";
    CApi* api = Create(flowPath.c_str());
    if (api == nullptr) return 1;
    static CIdleSpi* spi = new CIdleSpi();  // lives as long as the process
    api->RegisterSpi(spi);
    std::string location = argv[1];
    api->RegisterFront(&location[0]);
    api->Init();
    return WaitFor(g_held, std::chrono::seconds(10)) ? 0 : 2;
}
