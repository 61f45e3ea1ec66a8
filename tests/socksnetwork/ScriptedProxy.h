// CScriptedProxy: a proxy for the SOCKS tests that does what real proxies will not do on
// request: it accepts one connection on a loopback port and runs a script of reads and writes
// (answers sent whole or one byte per write, silence), records every byte the client sent, and
// then keeps the connection open until it is destroyed. CEchoServer: a loopback peer that echoes
// one connection, the front behind a real proxy.
//
// Threads: each runs one thread of its own; Received() may be read once the script ran.
#ifndef QOMET_TESTS_SOCKSNETWORK_SCRIPTEDPROXY_H
#define QOMET_TESTS_SOCKSNETWORK_SCRIPTEDPROXY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace socks_test {

inline int ListenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd, 8);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits up to timeoutMs (-1: no limit) for the descriptor or the stop pipe; true when fd is
// ready.
inline bool WaitIn(int fd, int stopFd, int timeoutMs = 5000) {
    pollfd watch[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    return poll(watch, 2, timeoutMs) > 0 && watch[1].revents == 0 && watch[0].revents != 0;
}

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
    explicit CScriptedProxy(std::vector<TStep> script) : m_Script(std::move(script)) {
        m_nListen = ListenLoopback(&m_nPort);
        (void)!pipe(m_nStop);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CScriptedProxy() {
        (void)!write(m_nStop[1], "x", 1);
        m_Thread.join();
        close(m_nStop[0]);
        close(m_nStop[1]);
        close(m_nListen);
    }
    int Port() const { return m_nPort; }
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Received;
    }
    bool ScriptDone() const { return m_bDone.load(); }

private:
    void Run() {
        if (!WaitIn(m_nListen, m_nStop[0], -1)) return;
        int peer = accept(m_nListen, nullptr, nullptr);
        for (const TStep& step : m_Script) {
            if (step.kind == TStep::EXPECT) {
                size_t got = 0;
                char buffer[512];
                while (got < step.count && WaitIn(peer, m_nStop[0])) {
                    size_t want = std::min(sizeof(buffer), step.count - got);
                    ssize_t count = recv(peer, buffer, want, 0);
                    if (count <= 0) break;
                    got += static_cast<size_t>(count);
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_Received.append(buffer, static_cast<size_t>(count));
                }
                if (got < step.count) break;
            } else if (step.kind == TStep::CLOSE) {
                close(peer);
                m_bDone = true;
                return;
            } else if (step.kind == TStep::SEND) {
                (void)!send(peer, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
            } else {
                for (char byte : step.bytes) (void)!send(peer, &byte, 1, MSG_NOSIGNAL);
            }
        }
        m_bDone = true;
        // Keeps the connection open; records what else arrives.
        char buffer[512];
        while (WaitIn(peer, m_nStop[0], -1)) {
            ssize_t count = recv(peer, buffer, sizeof(buffer), 0);
            if (count <= 0) break;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_Received.append(buffer, static_cast<size_t>(count));
        }
        close(peer);
    }

    std::vector<TStep> m_Script;
    int m_nListen = -1;
    int m_nPort = 0;
    int m_nStop[2] = {-1, -1};
    std::mutex m_mutex;
    std::string m_Received;
    std::atomic<bool> m_bDone{false};
    std::thread m_Thread;
};

class CEchoServer {
public:
    CEchoServer() {
        m_nListen = ListenLoopback(&m_nPort);
        (void)!pipe(m_nStop);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CEchoServer() {
        (void)!write(m_nStop[1], "x", 1);
        m_Thread.join();
        close(m_nStop[0]);
        close(m_nStop[1]);
        close(m_nListen);
    }
    int Port() const { return m_nPort; }

private:
    void Run() {
        while (WaitIn(m_nListen, m_nStop[0], -1)) {
            int peer = accept(m_nListen, nullptr, nullptr);
            char buffer[512];
            while (WaitIn(peer, m_nStop[0], -1)) {
                ssize_t count = recv(peer, buffer, sizeof(buffer), 0);
                if (count <= 0) break;
                (void)!send(peer, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
            }
            close(peer);
        }
    }

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nStop[2] = {-1, -1};
    std::thread m_Thread;
};

}  // namespace socks_test

#endif
