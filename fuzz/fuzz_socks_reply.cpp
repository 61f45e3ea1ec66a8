// Plays an arbitrary proxy answer to each kind of SOCKS negotiation over a socket pair, once
// written before the negotiation starts and once written by a second thread in chunks while it
// runs (the chunk lengths taken from the input), and checks that both give the same result and
// outcome text, that the result is one of the defined codes and that the text stays bounded.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network/SocketUtil.h"
#include "socksnetwork/SocksNegotiation.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Longest answer played: more than any negotiation reads.
const size_t kMaxAnswer = 1024;

struct TResult {
    int code;
    std::string info;
};

TResult Negotiate(int mode, int socket) {
    // Waits are short: the answer is either there or on its way from the writer thread.
    CSocksNegotiation negotiation(socket, 1000);
    int code;
    switch (mode) {
        case 0:
            code = negotiation.socks4_connect("bob", "127.0.0.1", 41205, false);
            break;
        case 1:
            code = negotiation.socks4_connect("", "frontsrv", 41205, true);
            break;
        case 2:
            code = negotiation.socks5_connect("", "", "frontsrv", 41205, false);
            break;
        case 3:
            code = negotiation.socks5_connect("alice", "password", "frontsrv", 41205, false);
            break;
        default:
            code = negotiation.socks5_connect("alice", "", "frontsrv", 41205, false);
            break;
    }
    const char* info = negotiation.GetProxyInfo();
    Check(std::strlen(info) < SOCKS_INFO_SIZE);
    return TResult{code, info};
}

void Play(int peer, const uint8_t* answer, size_t length, unsigned seed) {
    size_t at = 0;
    for (size_t step = 0; at < length; step++) {
        size_t chunk = seed == 0 ? length - at : 1 + (answer[step % length] + seed * step) % 7;
        if (chunk > length - at) chunk = length - at;
        if (send(peer, answer + at, chunk, MSG_NOSIGNAL) <= 0) break;
        at += chunk;
    }
    shutdown(peer, SHUT_WR);
}

TResult Run(int mode, const uint8_t* answer, size_t length, unsigned seed) {
    int pair[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    SetNonBlocking(pair[0]);
    TResult result;
    if (seed == 0) {
        Play(pair[1], answer, length, 0);
        result = Negotiate(mode, pair[0]);
    } else {
        std::thread writer([&] { Play(pair[1], answer, length, seed); });
        result = Negotiate(mode, pair[0]);
        // The negotiation may stop reading before the answer ends, and a writer of small chunks
        // fills the pair's buffer long before 1 KB: shutting the reading end down fails its
        // blocked send, so the join cannot wait for ever.
        shutdown(pair[0], SHUT_RDWR);
        writer.join();
    }
    close(pair[0]);
    close(pair[1]);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int mode = data[0] % 5;
    unsigned seed = 1 + data[1];
    const uint8_t* answer = data + 2;
    size_t length = size - 2 < kMaxAnswer ? size - 2 : kMaxAnswer;

    TResult whole = Run(mode, answer, length, 0);
    Check(whole.code >= SOCKS_RESULT_OK && whole.code <= SOCKS_RESULT_WAIT_ERROR);
    TResult chunked = Run(mode, answer, length, seed);
    Check(whole.code == chunked.code);
    Check(whole.info == chunked.info);
    return 0;
}
