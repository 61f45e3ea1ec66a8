// Helpers shared by the benchmarks that measure against a raw loopback TCP baseline.
#ifndef QOMET_BENCH_BENCHSUPPORT_H
#define QOMET_BENCH_BENCHSUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// A connected pair of TCP sockets over 127.0.0.1, both with TCP_NODELAY; false when it could not
// be made.
inline bool MakeLoopbackPair(int* writer, int* reader) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) close(listener);
        return false;
    }
    *writer = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(listener);
        return false;
    }
    *reader = accept(listener, nullptr, nullptr);
    close(listener);
    int on = 1;
    setsockopt(*writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(*reader, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return *reader >= 0;
}

#endif
