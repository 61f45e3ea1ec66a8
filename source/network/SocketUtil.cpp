#include "network/SocketUtil.h"

#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

bool SetNonBlocking(int socket) {
    int on = 1;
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
    return (watch.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 ? 1 : -1;
}

bool StartConnectIPv6(int socket, const char* host, int port, bool* connected) {
    char service[16];
    std::snprintf(service, sizeof(service), "%d", port);
    struct addrinfo hints = {};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    if (getaddrinfo(host, service, &hints, &results) != 0) {
        std::perror("Failed getaddrinfo");
        return false;
    }
    if (results == nullptr) {
        std::perror("Could not connect");
        return false;
    }
    *connected = connect(socket, results->ai_addr, results->ai_addrlen) == 0;
    freeaddrinfo(results);
    return true;
}

bool ResolveHostName(const char* host, in_addr* address) {
    // The reentrant lookup: connects to different fronts may resolve on several threads.
    std::vector<char> work(1024);
    for (;;) {
        struct hostent entry;
        struct hostent* result = nullptr;
        int lookupError = 0;
        int rc = gethostbyname_r(host, &entry, work.data(), work.size(), &result, &lookupError);
        if (rc == ERANGE && work.size() < 65536) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET ||
            result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr)
            return false;
        std::memcpy(address, result->h_addr_list[0], sizeof(*address));
        return true;
    }
}
