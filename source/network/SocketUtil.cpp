/*
 * Resolves host names with a time limit and a cancel descriptor, and provides small socket helpers
 * for connecting. ResolveHost runs the current lookup function (getaddrinfo by default, or one set
 * by SetHostLookup) on a detached thread, then polls that thread's eventfd, the caller's cancel
 * descriptor and the timeout. The lookup state is shared through a shared_ptr, so whichever side
 * lets go last frees it. A failed lookup returns false and leaves its reason in a thread-local
 * buffer, which PrintHostLookupFailure prints after the location with its credentials removed.
 */
#include "network/SocketUtil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "network/ServiceName.h"

namespace {

// Keeps only the first result. Returns 0, or a getaddrinfo error code; EAI_NONAME is returned when
// the list is empty or its address does not fit the storage.
int SystemLookup(const char* host, int family, sockaddr_storage* address) {
    struct addrinfo hints = {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    int failure = getaddrinfo(host, nullptr, &hints, &results);
    if (failure != 0) return failure;
    int rc = EAI_NONAME;  // no usable address
    if (results != nullptr && results->ai_addrlen <= sizeof(*address)) {
        std::memset(address, 0, sizeof(*address));
        std::memcpy(address, results->ai_addr, results->ai_addrlen);
        rc = 0;
    }
    if (results != nullptr) freeaddrinfo(results);
    return rc;
}

// Atomic so that a lookup set from one thread is read whole on others; each ResolveHost copies it
// once into its own state.
std::atomic<THostLookup> g_lookup{SystemLookup};

// The reason of the thread's last failed lookup, kept until its next one.
thread_local char t_lookupFailure[160] = "";

// Records the reason; returns false for the caller's failed lookup.
bool LookupFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool LookupFailed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_lookupFailure, sizeof(t_lookupFailure), format, args);
    va_end(args);
    return false;
}

// One lookup, shared by the waiting caller and the lookup thread; the last to let go frees it.
struct TLookupState {
    // The eventfd is non-blocking, so the signalling write never stalls the lookup thread; a
    // negative doneFd means creation failed, and ResolveHost checks for that first.
    TLookupState() : doneFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~TLookupState() {
        if (doneFd >= 0) close(doneFd);
    }
    std::string host;
    int family = AF_INET;
    THostLookup lookup = SystemLookup;
    // Written by the lookup thread before done is set; read by the caller after it saw done.
    sockaddr_storage address = {};
    int result = -1;
    int systemError = 0;  // errno after the lookup, for EAI_SYSTEM
    std::atomic<bool> done{false};
    int doneFd;  // readable once done
};

void RunLookup(std::shared_ptr<TLookupState> state) {
    // errno is cleared so that systemError reflects only this lookup.
    errno = 0;
    state->result = state->lookup(state->host.c_str(), state->family, &state->address);
    state->systemError = errno;
    // Stored with release before the eventfd write, so a caller that sees done also sees result
    // and address.
    state->done.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t written = write(state->doneFd, &one, sizeof(one));
    (void)written;
}

}  // namespace

void SetHostLookup(THostLookup lookup) {
    // Null restores the getaddrinfo lookup.
    g_lookup.store(lookup != nullptr ? lookup : SystemLookup);
}

bool ResolveHost(const char* host, int family, sockaddr_storage* address, int cancelFd,
                 int timeoutMs) {
    // The state lives on the heap because after a timeout or cancel the caller returns while the
    // thread still writes into it.
    std::shared_ptr<TLookupState> state = std::make_shared<TLookupState>();
    if (state->doneFd < 0)
        return LookupFailed("no descriptor for the lookup: %s", std::strerror(errno));
    state->host = host;
    state->family = family;
    state->lookup = g_lookup.load();
    try {
        // Detached: nobody ever waits for this thread, so a resolver that hangs holds up no one.
        std::thread(RunLookup, state).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return LookupFailed("no thread for the lookup");
    }
    // The cancel descriptor is watched only when it is not negative; a count of 1 leaves watch[1]
    // out of the poll.
    struct pollfd watch[2] = {{state->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        // done is checked both before and after each poll, so a result that lands together with a
        // timeout or cancel still counts as success.
        if (state->done.load(std::memory_order_acquire)) break;
        int ready = poll(watch, count, timeoutMs);
        // An interrupted poll restarts with the whole timeoutMs.
        if (ready < 0 && errno == EINTR) continue;
        if (state->done.load(std::memory_order_acquire)) break;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return LookupFailed("no answer within %d ms", timeoutMs);
        }
        // Any poll failure other than EINTR is reported as a cancel.
        if (ready < 0 || (count == 2 && watch[1].revents != 0)) {
            errno = ECANCELED;
            return LookupFailed("lookup cancelled");
        }
    }
    // EAI_SYSTEM keeps its reason in errno, which the thread saved, so that text is reported
    // instead of gai_strerror's.
    if (state->result == EAI_SYSTEM && state->systemError != 0)
        return LookupFailed("%s", std::strerror(state->systemError));
    if (state->result != 0) return LookupFailed("%s", gai_strerror(state->result));
    *address = state->address;
    return true;
}

void PrintHostLookupFailure(const char* line, const char* location) {
    // Reads this thread's buffer, so it must run on the thread whose lookup failed, before that
    // thread looks up again.
    std::fprintf(stderr, "%s for %s: %s\n", line, LocationForDisplay(location).c_str(),
                 t_lookupFailure);
}

bool SetNonBlocking(int socket) {
    int on = 1;
    // FIONBIO with 1 makes the socket non-blocking; interrupted calls are retried.
    while (ioctl(socket, FIONBIO, &on) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int WaitWritable(int socket, int timeoutMs) {
    struct pollfd watch;
    watch.fd = socket;
    watch.events = POLLOUT;
    watch.revents = 0;
    int ready = poll(&watch, 1, timeoutMs);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // An error or hang-up also gives 1, leaving the caller to read the connect's outcome from the
    // socket; for example, POLLNVAL alone gives -1.
    return (watch.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 ? 1 : -1;
}

bool StartConnectIPv6(int socket, const char* host, int port, bool* connected, int cancelFd) {
    struct sockaddr_storage address;
    struct in6_addr numeric;
    // Numeric IPv6 text is used without a lookup. False only after a failed lookup; a connect that
    // fails or is still in progress returns true with *connected false and errno as connect left
    // it.
    if (inet_pton(AF_INET6, host, &numeric) == 1) {
        struct sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        std::memset(&address, 0, sizeof(address));
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = numeric;
    } else if (!ResolveHost(host, AF_INET6, &address, cancelFd, HOST_LOOKUP_TIMEOUT_MS)) {
        return false;
    }
    struct sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // The port is cut to 16 bits; ports parsed by CServiceName are already within 0..65535.
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *connected = connect(socket, reinterpret_cast<sockaddr*>(v6), sizeof(*v6)) == 0;
    return true;
}

bool ResolveHostName(const char* host, in_addr* address, int cancelFd) {
    struct sockaddr_storage found;
    if (!ResolveHost(host, AF_INET, &found, cancelFd, HOST_LOOKUP_TIMEOUT_MS)) return false;
    *address = reinterpret_cast<sockaddr_in*>(&found)->sin_addr;
    return true;
}

bool ResolveIPv4Host(const char* host, in_addr* address, int cancelFd) {
    if (host == nullptr || host[0] == '\0') host = "127.0.0.1";
    if (std::isalpha(static_cast<unsigned char>(host[0])))
        return ResolveHostName(host, address, cancelFd);
    // inet_aton, unlike inet_addr, tells a malformed text from 255.255.255.255.
    if (inet_aton(host, address) == 0) {
        errno = EINVAL;
        return LookupFailed("not a host name nor a dotted address");
    }
    return true;
}
