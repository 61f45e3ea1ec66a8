// An application that returns from main while the library's thread is inside the crypto library
// for the connection's handshake: the exit must not meet the crypto library's state freed under
// that thread. Built against the shared library, one program per library (QOMET_PROGRAM_MD: the
// market-data library).
//
//     exit_in_handshake_<library> PORT FLOW_DIR
//
// The program defines the RSA call that the handshake makes, so that the library calls it: the
// first call is held there until the crypto library's clean-up at exit begins (a handler
// registered with the crypto library's own exit list), then goes on into the crypto library's
// own RSA call while that clean-up runs. main returns as soon as the call is held. A crypto
// library that leaves its clean-up to the process's end never lets the call go: the exit ends
// the held thread. Exit status 0; 2 when the handshake never reached the call within ten
// seconds.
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
std::atomic<bool> g_cleanupBegun{false};

void OnCryptoCleanup() {
    g_cleanupBegun = true;
}

bool WaitFor(const std::atomic<bool>& flag, std::chrono::seconds patience) {
    auto deadline = Clock::now() + patience;
    while (!flag) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

class CIdleSpi : public CSpiBase {};

}  // namespace

extern "C" {

// The crypto library's own names, declared here so that the program needs none of its headers.
int OPENSSL_atexit(void (*handler)(void));

using TRsaCall = int (*)(int, const unsigned char*, unsigned char*, void*, int);

__attribute__((visibility("default"))) int RSA_public_encrypt(int length,
                                                             const unsigned char* from,
                                                             unsigned char* to, void* key,
                                                             int padding) {
    static const auto real = reinterpret_cast<TRsaCall>(dlsym(RTLD_NEXT, "RSA_public_encrypt"));
    if (!g_held.exchange(true)) {
        // Held until the clean-up begins; the exit ends the thread here when it never does.
        WaitFor(g_cleanupBegun, std::chrono::seconds(30));
    }
    return real(length, from, to, key, padding);
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FLOW_DIR\n", argv[0]);
        return 1;
    }
    OPENSSL_atexit(OnCryptoCleanup);
    std::string flowPath = std::string(argv[2]) + "/";
    CApi* api = Create(flowPath.c_str());
    if (api == nullptr) return 1;
    static CIdleSpi* spi = new CIdleSpi();  // lives as long as the process
    api->RegisterSpi(spi);
    std::string location = std::string("tcp://127.0.0.1:") + argv[1];
    api->RegisterFront(&location[0]);
    api->Init();
    return WaitFor(g_held, std::chrono::seconds(10)) ? 0 : 2;
}
