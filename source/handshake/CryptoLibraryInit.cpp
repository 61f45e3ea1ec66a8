// Initialises the crypto library when this library is loaded, leaving its clean-up to the
// process's end.
//
// The crypto library frees its state at exit from a handler of its own, which runs while the
// process's other threads go on: a thread of this library inside a handshake (the RSA call of
// the connection's handshake on the engine's thread, a TLS handshake on the connector's) would
// meet its locks freed and crash the exit. Initialised with OPENSSL_INIT_NO_ATEXIT, it registers
// no such handler, and the system takes back its memory with the process. The choice is made by
// the first initialisation in the process: this constructor runs before the library's others
// (the TLS factory's among them) and, for a library linked into the program, before the
// program's own code. A program that initialised the crypto library itself before loading this
// one, or that calls OPENSSL_cleanup, keeps the clean-up.
//
// The crypto library is never unloaded (it marks itself so), so loading this library again finds
// it initialised and initialises nothing more.
//
// Nothing refers to this file's one name, so a program linking the core archive would leave it
// out: the archive's consumers are linked with that name undefined (source/CMakeLists.txt), which
// makes every program built from the core (the tests, the benchmarks, the fuzz targets, the test
// front) start the crypto library as the libraries do.
#include <openssl/crypto.h>

extern "C" __attribute__((constructor(101))) void QometInitialiseCryptoLibrary() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
