// CSocketInit: process-wide socket library set-up, built once while the library loads and torn
// down at exit. Sockets need no set-up on this platform, so both do nothing.
#ifndef QOMET_NETWORK_SOCKETINIT_H
#define QOMET_NETWORK_SOCKETINIT_H

class CSocketInit {
public:
    CSocketInit() {}
    ~CSocketInit() {}
    CSocketInit(const CSocketInit&) = delete;
    CSocketInit& operator=(const CSocketInit&) = delete;
};

// The one instance, built at load.
extern CSocketInit _SOCKET_INIT;

#endif
