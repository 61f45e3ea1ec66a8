// Socket helpers shared by the transports: non-blocking mode, bounded waits for readiness and
// host-name resolution. Thread-safe; they keep no state.
#ifndef QOMET_NETWORK_SOCKETUTIL_H
#define QOMET_NETWORK_SOCKETUTIL_H

#include <netinet/in.h>

// Puts the socket into non-blocking mode (ioctl FIONBIO 1), repeating the call while a signal
// interrupts it. False when the call was refused for another reason.
bool SetNonBlocking(int socket);

// Waits up to timeoutMs for the socket to become writable (the end of a non-blocking connect).
// 1 writable (or in error: getpeername tells which), 0 timed out, -1 the wait failed. Works for
// any descriptor number.
int WaitWritable(int socket, int timeoutMs);

// Starts a non-blocking connect of the socket to an IPv6 host and port (getaddrinfo, first
// result). False, with a perror line ("Failed getaddrinfo" or "Could not connect"), when the
// address cannot be had; otherwise true, with *connected telling whether the connect completed at
// once (otherwise it is in progress or failed: the wait and getpeername tell which).
bool StartConnectIPv6(int socket, const char* host, int port, bool* connected);

// Resolves a host name to its first IPv4 address. False when the name is unknown.
bool ResolveHostName(const char* host, in_addr* address);

#endif
