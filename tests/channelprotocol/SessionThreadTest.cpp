// Sessions on a running reactor, ended from other threads and by the peer at the same time: the
// end is reported once, on the reactor thread, and the session is deleted once. And the reactor's
// side of the channel protocol never waits for a sender that holds the send lock inside a write.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "FakeChannel.h"
#include "channelprotocol/Session.h"
#include "event/SelectReactor.h"
#include "tcpnetwork/TcpChannel.h"

namespace {

class CCountingCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override {
        lastReason.store(reason);
        onReactor.store(reactor->IsCurrentThread());
        ends.fetch_add(1);
    }
    void OnSessionWarning(CSession*, int, int) override {}
    CReactor* reactor = nullptr;
    std::atomic<int> ends{0};
    std::atomic<int> lastReason{-1};
    std::atomic<bool> onReactor{false};
};

// A session whose stack consumes and drops whatever arrives, and that counts its deletions.
class CTrackedSession : public CSession {
public:
    CTrackedSession(CReactor* reactor, CChannel* channel, std::atomic<int>* deletions)
        : CSession(reactor, channel, 4096),
          m_sink(new CProtocol(reactor, 0, new CPackage(), nullptr)),
          m_deletions(deletions) {
        m_sink->AttachLower(m_pChannelProtocol, 0);
    }
    ~CTrackedSession() override {
        delete m_sink;
        m_deletions->fetch_add(1);
    }

private:
    CProtocol* m_sink;
    std::atomic<int>* m_deletions;
};

// Waits (bounded) until the condition holds; the result is what the condition gives at the end.
template <class F>
bool WaitFor(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

struct TRunningSession {
    TRunningSession() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        callback.reactor = &reactor;
        session = new CTrackedSession(&reactor, new CTcpChannel(fds[0]), &deletions);
        session->SetCallback(&callback);
        reactor.RegisterIO(session);
        reactor.Create();
    }
    ~TRunningSession() {
        reactor.Stop(0);
        reactor.Join();
        if (deletions.load() == 0) delete session;
        close(peer);
    }
    CSelectReactor reactor;
    CCountingCallback callback;
    std::atomic<int> deletions{0};
    CSession* session = nullptr;
    int peer = -1;
};

// Ended from another thread while the reactor is busy reading what the peer keeps sending: the
// end runs on the reactor thread, once, and the session is deleted there.
TEST(SessionThreadTest, DisconnectFromAnotherThreadEndsTheSessionOnTheReactorThread) {
    TRunningSession t;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        char bytes[512] = {};
        while (!stop.load()) {
            if (send(t.peer, bytes, sizeof(bytes), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                std::this_thread::yield();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.session->Disconnect(0x2001);
    EXPECT_TRUE(WaitFor([&] { return t.deletions.load() == 1; }));
    stop.store(true);
    writer.join();
    EXPECT_EQ(t.callback.ends.load(), 1);
    EXPECT_EQ(t.callback.lastReason.load(), 0x2001);
    EXPECT_TRUE(t.callback.onReactor.load());
}

// Once the reactor has stopped, a Disconnect runs on the caller's thread; the deletion it posts
// is never handled, and the owner deleting the session then cancels it.
TEST(SessionThreadTest, DisconnectAfterTheReactorStoppedRunsOnTheCaller) {
    TRunningSession t;
    t.reactor.Stop(0);
    t.reactor.Join();
    t.session->Disconnect(0);
    EXPECT_EQ(t.callback.ends.load(), 1);
    EXPECT_EQ(t.callback.lastReason.load(), 0);
    EXPECT_FALSE(t.callback.onReactor.load());
    EXPECT_EQ(t.deletions.load(), 0);
}

// A channel whose first write blocks until released, as a send() that takes its time.
class CBlockingChannel : public CFakeChannel {
public:
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};

protected:
    int WriteImp(int length, const char* data) override {
        inside.store(true);
        while (!release.load()) std::this_thread::yield();
        return CFakeChannel::WriteImp(length, data);
    }
};

// While a sender is inside its write under the send lock, what the reactor thread calls (the
// ids of every pass, the busy flag, the writability and timer flushes) returns without waiting
// for it; the flushes leave the writing to the sender.
TEST(SessionThreadTest, ReactorSideNeverWaitsForASenderInsideItsWrite) {
    CSelectReactor reactor;
    CBlockingChannel channel;
    CChannelProtocol protocol(&reactor, &channel, 4096);
    std::thread sender([&] {
        CPackage package;
        package.ConstructAllocate(3, 0);
        std::memcpy(package.AllocateMax(), "abc", 3);
        EXPECT_EQ(protocol.Push(&package, nullptr), 0);
    });
    while (!channel.inside.load()) std::this_thread::yield();
    std::future<void> reactorSide = std::async(std::launch::async, [&] {
        int readId = 0, writeId = 0;
        protocol.GetIds(&readId, &writeId);
        EXPECT_EQ(readId, 7);
        EXPECT_EQ(writeId, 7);  // the sender's bytes wait
        EXPECT_TRUE(protocol.IsWriteBusy());
        EXPECT_EQ(protocol.HandleOutput(), 0);
        protocol.OnTimer(CHANNEL_TIMER_FLUSH);
    });
    // A deadlock detector, not a timing: the calls above either return or never do.
    bool returned = reactorSide.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    channel.release.store(true);
    sender.join();
    reactorSide.wait();
    EXPECT_TRUE(returned);
    EXPECT_EQ(channel.written, "abc");
    EXPECT_FALSE(protocol.IsWriteBusy());
}

}  // namespace
