// CScriptedNameServer: a name server for the tests on a loopback port. For every connection it
// reads the client's request (the 28-byte record, or what arrives before a short pause), records
// it, sends its reply in the chunks given (one write each; none for a silent server) and keeps
// the connection until the client closes it. Counts the connections (queries). Serves on the
// thread of its CLoopbackService.
#ifndef QOMET_TESTS_SUPPORT_SCRIPTEDNAMESERVER_H
#define QOMET_TESTS_SUPPORT_SCRIPTEDNAMESERVER_H

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace ns_test {

// A front record of a reply: IPv4 address 127.0.0.1, then the port, little-endian.
inline std::string Ipv4Loopback(int port) {
    const char record[] = {
        127, 0, 0, 1, static_cast<char>(port & 0xFF), static_cast<char>((port >> 8) & 0xFF)};
    return std::string(record, sizeof(record));
}

// The reply naming one front on loopback: one group of type 1 (IPv4 over TCP) holding one record.
inline std::string OneLoopbackFrontReply(int port) {
    return std::string("\x01\x01") + Ipv4Loopback(port);
}

class CScriptedNameServer {
public:
    explicit CScriptedNameServer(std::vector<std::string> chunks)
        : m_Chunks(std::move(chunks)), m_Service([this](int peer) { Serve(peer); }) {}
    int Port() const { return m_Service.Port(); }
    std::string Location() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }
    int Queries() const { return m_nQueries.load(); }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Requests;
    }

private:
    void Serve(int peer) {
        m_nQueries++;
        std::string request;
        char buffer[256];
        while (request.size() < 28 && m_Service.Wait(peer, 200) == 1) {
            ssize_t count = recv(peer, buffer, sizeof(buffer), 0);
            if (count <= 0) break;
            request.append(buffer, static_cast<size_t>(count));
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_Requests.push_back(request);
        }
        for (const std::string& chunk : m_Chunks) {
            (void)!send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            // A pause between the chunks, so that each tends to arrive on its own.
            m_Service.Wait(-1, 20);
        }
        while (m_Service.Wait(peer, -1) == 1)
            if (recv(peer, buffer, sizeof(buffer), 0) <= 0) break;
        close(peer);
    }

    std::vector<std::string> m_Chunks;
    std::atomic<int> m_nQueries{0};
    std::mutex m_mutex;
    std::vector<std::string> m_Requests;
    testfront::CLoopbackService m_Service;  // last: its thread uses the members above
};

}  // namespace ns_test

#endif
