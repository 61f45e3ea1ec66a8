// Which initialisation of the crypto library comes first in a program, and when. One build links
// a shipped library (QOMET_PROGRAM_MD: the market-data library, QOMET_PROGRAM_TRADER: the trading
// library); one links the core archive and the TLS transport, as the tests do.
//
//     first_crypto_init_<build>
//
// The program defines OPENSSL_init_crypto, so that every caller in the process (the libraries,
// the TLS library's own initialisation) calls it; it notes the options of the first call and
// whether main had begun, then goes on into the crypto library's own call. It prints
//     first 0x<options> before-main <0|1>
// or "first none" when nothing initialised the crypto library by the time main ran, and exits 0.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#if defined(QOMET_PROGRAM_MD) || defined(QOMET_PROGRAM_TRADER)
#include "ProgramLibrary.h"
#endif

namespace {

std::atomic<bool> g_mainBegun{false};
std::atomic<bool> g_called{false};
uint64_t g_firstOptions = 0;
bool g_firstBeforeMain = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int OPENSSL_init_crypto(uint64_t options,
                                                                          const void* settings) {
    using TCall = int (*)(uint64_t, const void*);
    static const auto real = reinterpret_cast<TCall>(dlsym(RTLD_NEXT, "OPENSSL_init_crypto"));
    if (!g_called.exchange(true)) {
        g_firstOptions = options;
        g_firstBeforeMain = !g_mainBegun;
    }
    return real(options, settings);
}

int main() {
    g_mainBegun = true;
#if defined(QOMET_PROGRAM_MD) || defined(QOMET_PROGRAM_TRADER)
    // A use of the library, so that the program needs it whatever the linker drops.
    std::printf("version %s\n", CApi::GetApiVersion());
#endif
    if (!g_called) {
        std::printf("first none\n");
        return 0;
    }
    std::printf("first 0x%llx before-main %d\n", static_cast<unsigned long long>(g_firstOptions),
                g_firstBeforeMain ? 1 : 0);
    return 0;
}
