/*
 * Keeps one loopback socket and a pending buffer that Read, NextFrame and WaitClosed all draw on
 * through ReadSome. Unconsumed bytes stay buffered, so reads and frame cuts may be mixed in any
 * order. PackagesOfFrame then splits a frame's content into packages.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "LoopbackService.h"

using testfront::TBytes;

namespace {

// Clamps to 0 once the deadline has passed, so callers stop looping and poll returns at once.
int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Big-endian: bytes 0x01 0x02 read with length 2 give 258.
unsigned BE(const TBytes& bytes, size_t at, int length) {
    unsigned value = 0;
    for (int i = 0; i < length; i++) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

}  // namespace

CRawClient::CRawClient(int port) : m_nSocket(testfront::ConnectLoopback(port)) {}

CRawClient::~CRawClient() {
    if (m_nSocket >= 0) close(m_nSocket);
}

bool CRawClient::Write(const TBytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE.
        ssize_t n = send(m_nSocket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

int CRawClient::ReadSome(int timeoutMs) {
    pollfd p = {m_nSocket, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    // A timeout and a poll error both count as 0, so neither ends a caller's loop.
    if (ready <= 0) return 0;
    unsigned char buffer[65536];
    ssize_t n = recv(m_nSocket, buffer, sizeof(buffer), 0);
    if (n <= 0) return -1;
    m_Pending.insert(m_Pending.end(), buffer, buffer + n);
    return static_cast<int>(n);
}

TBytes CRawClient::Read(size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_Pending.size() < count && MillisLeft(deadline) > 0)
        if (ReadSome(MillisLeft(deadline)) < 0) break;
    size_t take = m_Pending.size() < count ? m_Pending.size() : count;
    TBytes out(m_Pending.begin(), m_Pending.begin() + static_cast<long>(take));
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<long>(take));
    return out;
}

TBytes CRawClient::NextFrame(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_Pending.size() >= 4) {
            // Four header bytes, then as many extension bytes as byte 1 says, then content of the
            // big-endian length at bytes 2–3. Byte 1 = 2 with 0x00 0x10 gives 4 + 2 + 16 = 22.
            size_t length = 4 + m_Pending[1] + BE(m_Pending, 2, 2);
            if (m_Pending.size() >= length) {
                TBytes frame(m_Pending.begin(), m_Pending.begin() + static_cast<long>(length));
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<long>(length));
                // A control frame is dropped, and the buffer is checked again before any new read.
                if (frame[0] != 0) return frame;
                continue;
            }
        }
        // A partial frame stays pending for the next call.
        if (MillisLeft(deadline) == 0 || ReadSome(MillisLeft(deadline)) < 0) return TBytes();
    }
}

bool CRawClient::WaitClosed(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (MillisLeft(deadline) > 0) {
        if (ReadSome(MillisLeft(deadline)) < 0) return true;
        // Data is dropped so the buffer does not grow while waiting for the close.
        m_Pending.clear();
    }
    return false;
}

std::vector<TBytes> PackagesOfFrame(const TBytes& frame) {
    std::vector<TBytes> packages;
    // Skips the header, the extension and two more bytes. Each package has a 20-byte head with its
    // body length at offset 14, and a cut-off last package is left out.
    size_t at = 4 + frame[1] + 2;
    while (at + 20 <= frame.size()) {
        size_t end = at + 20 + BE(frame, at + 14, 2);
        if (end > frame.size()) break;
        packages.emplace_back(frame.begin() + static_cast<long>(at),
                              frame.begin() + static_cast<long>(end));
        at = end;
    }
    return packages;
}
