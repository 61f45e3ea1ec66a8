// Loopback sockets for the tests: a listening socket on a free port of 127.0.0.1, a connect to
// one, a port that was free a moment ago, and CLoopbackService, a listener with a thread of its
// own that hands each accepted connection to a handler (a scripted proxy, a scripted name
// server, an echo peer). Only 127.0.0.1 is ever listened on or connected to.
//
// Threads: the handler runs on the service's thread; it watches the stop descriptor (through
// Wait) so that destruction ends it.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_LOOPBACKSERVICE_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_LOOPBACKSERVICE_H

#include <functional>
#include <thread>

namespace testfront {

// A socket listening on a free port of 127.0.0.1 (*port receives it); -1 on failure.
int ListenLoopback(int* port);
// A socket connected to 127.0.0.1:port (put into non-blocking mode after the connect when asked,
// as the front connector hands sockets to the transports); -1 when nobody accepts there.
int ConnectLoopback(int port, bool nonBlocking = false);
// A port of 127.0.0.1 that was free a moment ago (bound to port 0 and released).
int FreeLoopbackPort();

class CLoopbackService {
public:
    // Handles one accepted connection (the handler closes it) on the service's thread.
    typedef std::function<void(int peer)> THandler;

    // Listens at once; accepted connections are handled one after another.
    explicit CLoopbackService(THandler handler);
    // Stops the thread (a handler waiting in Wait returns -1) and closes the listener.
    ~CLoopbackService();
    CLoopbackService(const CLoopbackService&) = delete;
    CLoopbackService& operator=(const CLoopbackService&) = delete;

    int Port() const { return m_nPort; }
    // Waits up to timeoutMs (-1: no limit) for fd to be readable: 1 readable, 0 timed out, -1
    // the service is stopping.
    int Wait(int fd, int timeoutMs) const;

private:
    void Run();

    THandler m_Handler;
    int m_nListen = -1;
    int m_nPort = 0;
    int m_nStop[2] = {-1, -1};
    std::thread m_Thread;
};

}  // namespace testfront

#endif
