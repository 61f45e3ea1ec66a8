// Helpers shared by the benchmarks that measure against a raw loopback TCP baseline: the
// loopback pair, the raw ping-pong, percentiles and block-ratio spreads, and the process's CPU
// time, resident size and heap in use.
#ifndef QOMET_BENCH_BENCHSUPPORT_H
#define QOMET_BENCH_BENCHSUPPORT_H

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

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

inline uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The sample at fraction p (0 to 1) of the sorted samples; 0 for none.
inline double Percentile(std::vector<uint64_t> samples, double p) {
    if (samples.empty()) return 0;
    size_t at = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.end());
    return static_cast<double>(samples[at]);
}

struct TSpread {
    double min = 0, median = 0, max = 0;
};

inline TSpread SpreadOf(std::vector<double> values) {
    TSpread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.min = values.front();
    spread.median = values[values.size() / 2];
    spread.max = values.back();
    return spread;
}

// The raw baseline of the round-trip benchmarks: a TCP ping-pong between two threads over
// 127.0.0.1. The echo thread reads each request whole and answers with a reply of the size
// asked, as a server would; sizes change only between round trips.
class CRawPingPong {
public:
    bool Start() {
        if (!MakeLoopbackPair(&m_client, &m_server)) return false;
        m_echo = std::thread([this] { Echo(); });
        return true;
    }
    void Stop() {
        shutdown(m_client, SHUT_WR);
        if (m_echo.joinable()) m_echo.join();
        close(m_client);
        close(m_server);
    }
    // One round trip of size bytes each way; nanoseconds from the send to the last byte back.
    uint64_t RoundTrip(int size) { return RoundTrip(size, size); }
    // A request of request bytes answered by reply bytes.
    uint64_t RoundTrip(int request, int reply) {
        m_request.store(request, std::memory_order_relaxed);
        m_reply.store(reply, std::memory_order_relaxed);
        m_buffer.resize(static_cast<size_t>(std::max(request, reply)), 'r');
        uint64_t start = NowNs();
        if (!WriteAll(m_client, m_buffer.data(), request) ||
            !ReadAll(m_client, m_buffer.data(), reply))
            std::exit(1);
        return NowNs() - start;
    }

private:
    void Echo() {
        std::vector<char> buffer(65536);
        for (;;) {
            ssize_t n = recv(m_server, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            int request = m_request.load(std::memory_order_relaxed);
            if (n < request && !ReadAll(m_server, buffer.data() + n, request - static_cast<int>(n)))
                return;
            if (!WriteAll(m_server, buffer.data(), m_reply.load(std::memory_order_relaxed))) return;
        }
    }
    static bool WriteAll(int fd, const char* data, int length) {
        while (length > 0) {
            ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<int>(n);
        }
        return true;
    }
    static bool ReadAll(int fd, char* data, int length) {
        while (length > 0) {
            ssize_t n = recv(fd, data, static_cast<size_t>(length), 0);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<int>(n);
        }
        return true;
    }

    int m_client = -1;
    int m_server = -1;
    std::thread m_echo;
    std::vector<char> m_buffer;
    std::atomic<int> m_request{0};
    std::atomic<int> m_reply{0};
};

inline double ProcessCpuSeconds() {
    timespec cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

inline long ResidentKiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline long HeapInUseKiB() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks / 1024);
}

#endif
