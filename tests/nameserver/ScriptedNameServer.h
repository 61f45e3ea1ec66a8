// CScriptedNameServer: a name server for the tests on a loopback port. For every connection it
// reads the client's request (what arrives within a short pause), records it, sends its reply in
// the chunks given (one write each; none for a silent server) and keeps the connection until the
// client closes it. Counts the connections (queries). Runs one thread of its own.
#ifndef QOMET_TESTS_NAMESERVER_SCRIPTEDNAMESERVER_H
#define QOMET_TESTS_NAMESERVER_SCRIPTEDNAMESERVER_H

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

namespace ns_test {

class CScriptedNameServer {
public:
    explicit CScriptedNameServer(std::vector<std::string> chunks) : m_Chunks(std::move(chunks)) {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_nListen, 8);
        socklen_t length = sizeof(address);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &length);
        m_nPort = ntohs(address.sin_port);
        (void)!pipe(m_nStop);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CScriptedNameServer() {
        (void)!write(m_nStop[1], "x", 1);
        m_Thread.join();
        close(m_nStop[0]);
        close(m_nStop[1]);
        close(m_nListen);
    }
    int Port() const { return m_nPort; }
    std::string Location() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    int Queries() const { return m_nQueries.load(); }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Requests;
    }

private:
    // 1 fd readable, 0 timed out, -1 stopped.
    int Wait(int fd, int timeoutMs) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {m_nStop[0], POLLIN, 0}};
        int ready = poll(watch, 2, timeoutMs);
        if (ready > 0 && watch[1].revents != 0) return -1;
        return ready > 0 ? 1 : 0;
    }

    void Run() {
        while (Wait(m_nListen, -1) == 1) {
            int peer = accept(m_nListen, nullptr, nullptr);
            m_nQueries++;
            std::string request;
            char buffer[256];
            while (Wait(peer, 200) == 1) {
                ssize_t count = recv(peer, buffer, sizeof(buffer), 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<size_t>(count));
                if (request.size() >= 28) break;
            }
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_Requests.push_back(request);
            }
            for (const std::string& chunk : m_Chunks) {
                (void)!send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                // Each chunk goes out on its own once the previous one left.
                Wait(m_nStop[0], 20);
            }
            // Until the client closes.
            while (Wait(peer, -1) == 1) {
                if (recv(peer, buffer, sizeof(buffer), 0) <= 0) break;
            }
            close(peer);
        }
    }

    std::vector<std::string> m_Chunks;
    int m_nListen = -1;
    int m_nPort = 0;
    int m_nStop[2] = {-1, -1};
    std::atomic<int> m_nQueries{0};
    std::mutex m_mutex;
    std::vector<std::string> m_Requests;
    std::thread m_Thread;
};

}  // namespace ns_test

#endif
