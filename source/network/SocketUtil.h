// Socket helpers shared by the transports: non-blocking mode, bounded waits for readiness and
// host-name resolution. Thread-safe.
//
// Name lookups can block for as long as the system's resolver takes (seconds per server). They
// therefore never run on the caller's thread: each runs on a detached thread of its own, which
// nobody joins, while the caller waits with a bound and gives up at once when its cancel
// descriptor becomes readable. A lookup given up on finishes unseen and frees what it used.
#ifndef QOMET_NETWORK_SOCKETUTIL_H
#define QOMET_NETWORK_SOCKETUTIL_H

#include <netinet/in.h>
#include <sys/socket.h>

// How long a connect start waits for a name lookup at most.
const int HOST_LOOKUP_TIMEOUT_MS = 5000;

// A lookup of host's first address of the family (AF_INET or AF_INET6) into *address: 0, or
// getaddrinfo's error code (EAI_*) when the name is unknown or the lookup failed.
typedef int (*THostLookup)(const char* host, int family, sockaddr_storage* address);

// Replaces the lookup (getaddrinfo by default; null restores it), for tests that need a slow or
// failing resolver. Lookups already under way keep the one they started with.
void SetHostLookup(THostLookup lookup);

// Looks host up off the calling thread and waits for the answer at most timeoutMs, or until
// cancelFd (when not -1) becomes readable. True with *address filled; false when the name is
// unknown, the wait timed out (errno ETIMEDOUT) or was cancelled (errno ECANCELED).
bool ResolveHost(const char* host, int family, sockaddr_storage* address, int cancelFd,
                 int timeoutMs);

// Prints "<line> for <location>: <why>" on standard error for the calling thread's last failed
// ResolveHost or ResolveIPv4Host: the resolver's own text for an unknown name or a failed
// lookup, what ended the wait, or that the host is neither a name nor a dotted address. The
// location is shown as LocationForDisplay shows it (no proxy credentials).
void PrintHostLookupFailure(const char* line, const char* location);

// Puts the socket into non-blocking mode (ioctl FIONBIO 1), repeating the call while a signal
// interrupts it. False when the call was refused for another reason.
bool SetNonBlocking(int socket);

// Waits up to timeoutMs for the socket to become writable (the end of a non-blocking connect).
// 1 writable (or in error: getpeername tells which), 0 timed out, -1 the wait failed. Works for
// any descriptor number.
int WaitWritable(int socket, int timeoutMs);

// Starts a non-blocking connect of the socket to an IPv6 host and port (the first address of
// the host, looked up as ResolveHost does with cancelFd). False when the address cannot be had
// (the caller prints "Failed getaddrinfo" with PrintHostLookupFailure); otherwise true, with
// *connected telling whether the connect completed at once (otherwise it is in progress or
// failed: the wait and getpeername tell which).
bool StartConnectIPv6(int socket, const char* host, int port, bool* connected, int cancelFd = -1);

// Resolves a host name to its first IPv4 address, as ResolveHost does with cancelFd. False when
// the name is unknown or the lookup was given up.
bool ResolveHostName(const char* host, in_addr* address, int cancelFd = -1);

// The IPv4 address of a location's host: 127.0.0.1 for an empty host; a host whose first
// character is a letter is a name, looked up as ResolveHostName does; any other must be a
// dotted address (the forms inet_aton takes). False when the name is unknown, the lookup was
// given up, or the text is neither a name nor a dotted address: a mistyped address such as
// "127.0.0.l" is refused, never read as 255.255.255.255.
bool ResolveIPv4Host(const char* host, in_addr* address, int cancelFd = -1);

#endif
