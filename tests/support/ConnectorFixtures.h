// Loopback fronts and reactor helpers for the connector tests: an accepting front built on the
// project's TCP server and listener, a refusing port, a front that never answers, and a way to
// run code on a running reactor's thread and to wait for a condition checked there.
#ifndef QOMET_TESTS_SUPPORT_CONNECTORFIXTURES_H
#define QOMET_TESTS_SUPPORT_CONNECTORFIXTURES_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OpenDescriptors.h"
#include "Wait.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/ListenCtrl.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"

namespace connector_test {

using testsupport::kPatienceMs;
using testsupport::WaitFor;

inline int LocalPort(int fd) {
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A TCP socket bound to a free port of 127.0.0.1, not listening.
inline int BindLoopback() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

inline std::string Tcp(int port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

using testsupport::OpenDescriptorCount;

// A select reactor whose thread runs for the fixture's lifetime, with a handler that runs
// closures on that thread (at once when it does not run).
class CRunningReactor {
public:
    CRunningReactor() : m_caller(&reactor) {}
    ~CRunningReactor() { Halt(); }
    void Start() { reactor.Create(); }
    void Halt() {
        if (reactor.IsRunning()) reactor.Stop(0);
        reactor.Join();
    }
    void Call(const std::function<void()>& work) { m_caller.RunOnReactor(work); }
    template <class T>
    T Get(const std::function<T()>& read) {
        T value{};
        Call([&] { value = read(); });
        return value;
    }
    // Waits until the condition, evaluated on the reactor's thread, holds.
    bool WaitOn(const std::function<bool()>& condition) {
        return WaitFor([&] { return Get<bool>(condition); });
    }

    CSelectReactor reactor;

private:
    CEventHandler m_caller;
};

// An accepting front: the project's TCP server under a listener on a reactor thread of its
// own. Keeps every accepted channel until Drop closes them all.
class CAcceptingFront {
public:
    CAcceptingFront() {
        m_name.reset(new CServiceName("tcp://127.0.0.1:0"));
        m_listener.reset(new CKeeper(&m_thread.reactor, new CTcpServer(m_name.get())));
        m_thread.reactor.RegisterIO(m_listener.get());
        m_port = LocalPort(m_listener->GetServer()->GetId());
        m_thread.Start();
    }
    ~CAcceptingFront() {
        m_thread.Halt();
        m_listener.reset();
    }
    int Port() const { return m_port; }
    std::string Location() const { return Tcp(m_port); }
    int Accepted() const { return m_listener->accepted.load(); }
    // Closes every accepted connection: the client sees its peer close.
    void Drop() {
        m_thread.Call([this] { m_listener->CloseAll(); });
    }

private:
    class CKeeper : public CListenCtrl {
    public:
        using CListenCtrl::CListenCtrl;
        ~CKeeper() override { CloseAll(); }
        int OnConnected(CChannel* channel) override {
            channels.push_back(channel);
            accepted++;
            return 0;
        }
        void CloseAll() {
            for (CChannel* channel : channels) {
                channel->Disconnect();
                delete channel;
            }
            channels.clear();
        }
        std::vector<CChannel*> channels;
        std::atomic<int> accepted{0};
    };

    CRunningReactor m_thread;
    std::unique_ptr<CServiceName> m_name;
    std::unique_ptr<CKeeper> m_listener;
    int m_port = 0;
};

// A port that refuses: a socket bound to it that does not listen (connects get a reset). Listen
// turns it into a front that completes connects (nobody accepts them).
class CRefusingPort {
public:
    CRefusingPort() : m_fd(BindLoopback()), m_port(LocalPort(m_fd)) {}
    ~CRefusingPort() { close(m_fd); }
    void Listen(int backlog = 16) { listen(m_fd, backlog); }
    std::string Location() const { return Tcp(m_port); }

private:
    int m_fd;
    int m_port;
};

// A front that never answers: a listening socket with a backlog of 0 whose queue is filled, so
// that the kernel drops further connection requests. The listener's own account of its queue
// (its length over its limit) tells when it is full, without waiting to see a connect not
// complete.
class CSilentFront {
public:
    CSilentFront() : m_fd(BindLoopback()) {
        listen(m_fd, 0);
        m_port = LocalPort(m_fd);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        // Fill the queue until it is over its limit: a connect completes within moments on
        // loopback and takes its place in the queue.
        for (int i = 0; i < 16 && !m_silent; i++) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(filler);
            const unsigned queued = static_cast<unsigned>(m_fillers.size());
            tcp_info queue = {};
            if (!WaitFor([&] { return ReadQueue(&queue) && queue.tcpi_unacked >= queued; }, 2000))
                break;  // the kernel gives no account of the queue
            m_silent = queue.tcpi_unacked > queue.tcpi_sacked;
        }
    }
    ~CSilentFront() {
        for (int filler : m_fillers) close(filler);
        close(m_fd);
    }
    bool IsSilent() const { return m_silent; }
    std::string Location() const { return Tcp(m_port); }

private:
    // For a listener the kernel reports the length of its accept queue as tcpi_unacked and the
    // queue's limit as tcpi_sacked; a queue over its limit drops every connection request.
    bool ReadQueue(tcp_info* info) const {
        socklen_t length = sizeof(*info);
        return getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, info, &length) == 0;
    }

    int m_fd;
    int m_port;
    bool m_silent = false;
    std::vector<int> m_fillers;
};

}  // namespace connector_test

#endif
