/*
 * Moves the process into a new network namespace once, and prepares its loopback interface for
 * multicast through ioctl calls on a datagram socket. The call_once block makes the namespace and
 * stores the result in static state; every later call only reads ready and reason. PrepareLoopback
 * stops at the first step that fails and stores that step, with strerror, as the reason.
 */
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace testfront {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string Failure(const char* step) {
    return std::string(step) + ": " + strerror(errno);
}

// lo up with multicast, and the multicast range routed through it.
bool PrepareLoopback(std::string* why) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        *why = Failure("socket");
        return false;
    }
    ifreq request = {};
    // Copying at most IFNAMSIZ - 1 bytes keeps the zeroed last byte as the name's terminator.
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (!ok) *why = Failure("SIOCGIFFLAGS lo");
    if (ok) {
        // The current flags are read first and then or-ed, so the flags already set on lo are
        // kept.
        request.ifr_flags |= IFF_UP | IFF_MULTICAST;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (!ok) *why = Failure("SIOCSIFFLAGS lo");
    }
    if (ok) {
        rtentry route = {};
        sockaddr_in* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        dst->sin_family = AF_INET;
        dst->sin_addr.s_addr = inet_addr("224.0.0.0");
        sockaddr_in* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = inet_addr("240.0.0.0");
        char device[] = "lo";
        route.rt_dev = device;
        route.rt_flags = RTF_UP;
        // EEXIST counts as success, because the route is already there.
        ok = ioctl(fd, SIOCADDRT, &route) == 0 || errno == EEXIST;
        if (!ok) *why = Failure("SIOCADDRT 224.0.0.0/4 dev lo");
    }
    close(fd);
    return ok;
}

}  // namespace

bool EnterMulticastNamespace(std::string* why) {
    static std::once_flag once;
    static bool ready = false;
    static std::string reason;
    std::call_once(once, [] {
        if (unshare(CLONE_NEWNET) != 0)
            reason = Failure("unshare(CLONE_NEWNET)");
        else
            ready = PrepareLoopback(&reason);
        if (ready)
            printf("multicast namespace: made (lo up with multicast, 224.0.0.0/4 via lo)\n");
        else
            printf("multicast namespace: not made (%s); multicast cases skip\n", reason.c_str());
        fflush(stdout);
    });
    if (!ready && why != nullptr) *why = "no network namespace: " + reason;
    return ready;
}

}  // namespace testfront
