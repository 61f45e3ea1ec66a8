// CScriptedProxy: a proxy for the SOCKS tests that does what real proxies will not do on
// request: on its loopback port it runs a script of reads and writes with the one client that
// connects (answers sent whole or one byte per write, a close, silence), records every byte the
// client sent, and then keeps the connection open until it is destroyed. CEchoServer: a loopback
// peer that echoes each connection, the front behind a real proxy.
//
// Threads: each serves on the thread of its CLoopbackService; Received() may be read any time.
#ifndef QOMET_TESTS_SOCKSNETWORK_SCRIPTEDPROXY_H
#define QOMET_TESTS_SOCKSNETWORK_SCRIPTEDPROXY_H

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace socks_test {

struct TStep {
    enum Kind { EXPECT, SEND, TRICKLE, CLOSE } kind;
    std::string bytes;  // SEND, TRICKLE: what to write
    size_t count;       // EXPECT: how many bytes to read
};

inline TStep Expect(size_t count) {
    return TStep{TStep::EXPECT, std::string(), count};
}
inline TStep Send(std::string bytes) {
    return TStep{TStep::SEND, std::move(bytes), 0};
}
inline TStep Trickle(std::string bytes) {
    return TStep{TStep::TRICKLE, std::move(bytes), 0};
}
// Closes the connection; the script ends there.
inline TStep Close() {
    return TStep{TStep::CLOSE, std::string(), 0};
}

class CScriptedProxy {
public:
    explicit CScriptedProxy(std::vector<TStep> script)
        : m_Script(std::move(script)), m_Service([this](int peer) { Serve(peer); }) {}
    int Port() const { return m_Service.Port(); }
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Received;
    }

private:
    // Reads what is there (up to want bytes) within 5 s; false when nothing came.
    bool Take(int peer, size_t want, int timeoutMs) {
        char buffer[512];
        if (m_Service.Wait(peer, timeoutMs) != 1) return false;
        ssize_t count = recv(peer, buffer, std::min(sizeof(buffer), want), 0);
        if (count <= 0) return false;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Received.append(buffer, static_cast<size_t>(count));
        return true;
    }

    void Serve(int peer) {
        for (const TStep& step : m_Script) {
            if (step.kind == TStep::EXPECT) {
                size_t target = Received().size() + step.count;
                while (Received().size() < target)
                    if (!Take(peer, target - Received().size(), 5000)) break;
            } else if (step.kind == TStep::CLOSE) {
                close(peer);
                return;
            } else if (step.kind == TStep::SEND) {
                (void)!send(peer, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
            } else {
                for (char byte : step.bytes) (void)!send(peer, &byte, 1, MSG_NOSIGNAL);
            }
        }
        // Keeps the connection open; records what else arrives.
        while (Take(peer, 512, -1)) {
        }
        close(peer);
    }

    std::vector<TStep> m_Script;
    std::mutex m_mutex;
    std::string m_Received;
    testfront::CLoopbackService m_Service;  // last: its thread uses the members above
};

class CEchoServer {
public:
    CEchoServer() : m_Service([this](int peer) { Serve(peer); }) {}
    int Port() const { return m_Service.Port(); }

private:
    void Serve(int peer) {
        char buffer[512];
        while (m_Service.Wait(peer, -1) == 1) {
            ssize_t count = recv(peer, buffer, sizeof(buffer), 0);
            if (count <= 0) break;
            (void)!send(peer, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
        }
        close(peer);
    }

    testfront::CLoopbackService m_Service;
};

}  // namespace socks_test

#endif
