// A raw UDP socket bound to an ephemeral port on 127.0.0.1, standing in for a front's UDP side
// (or a stranger) in the UDP transport tests. Receives with a bounded wait; single-threaded.
#ifndef QOMET_TESTS_SUPPORT_LOOPBACKUDPSOCKET_H
#define QOMET_TESTS_SUPPORT_LOOPBACKUDPSOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

class CLoopbackUdpSocket {
public:
    CLoopbackUdpSocket() {
        m_nFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = Loopback(0);
        if (m_nFd >= 0) bind(m_nFd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(m_Address);
        std::memset(&m_Address, 0, sizeof(m_Address));
        if (m_nFd >= 0) getsockname(m_nFd, reinterpret_cast<sockaddr*>(&m_Address), &length);
    }
    ~CLoopbackUdpSocket() {
        if (m_nFd >= 0) close(m_nFd);
    }
    CLoopbackUdpSocket(const CLoopbackUdpSocket&) = delete;
    CLoopbackUdpSocket& operator=(const CLoopbackUdpSocket&) = delete;

    static sockaddr_in Loopback(int port) {
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Frees the port (for a test that needs a port nobody holds).
    void Close() {
        if (m_nFd >= 0) close(m_nFd);
        m_nFd = -1;
    }

    int Fd() const { return m_nFd; }
    int Port() const { return ntohs(m_Address.sin_port); }
    const sockaddr_in& Address() const { return m_Address; }
    // "udpp://127.0.0.1:<port>"
    std::string UdpLocation() const { return "udpp://127.0.0.1:" + std::to_string(Port()); }

    bool SendTo(const sockaddr_in& to, const std::string& data) {
        return sendto(m_nFd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(data.size());
    }
    // Sends to the sender of the last datagram received.
    bool Reply(const std::string& data) { return SendTo(m_LastSender, data); }

    // One datagram within timeoutMs; false when none came.
    bool Receive(std::string* data, int timeoutMs = 2000) {
        pollfd p = {m_nFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        char buffer[4096];
        socklen_t length = sizeof(m_LastSender);
        ssize_t n = recvfrom(m_nFd, buffer, sizeof(buffer), 0,
                             reinterpret_cast<sockaddr*>(&m_LastSender), &length);
        if (n < 0) return false;
        data->assign(buffer, static_cast<size_t>(n));
        return true;
    }
    const sockaddr_in& LastSender() const { return m_LastSender; }

private:
    int m_nFd;
    sockaddr_in m_Address;
    sockaddr_in m_LastSender{};
};

// Waits up to timeoutMs for fd to become readable.
inline bool WaitReadable(int fd, int timeoutMs = 2000) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

#endif
