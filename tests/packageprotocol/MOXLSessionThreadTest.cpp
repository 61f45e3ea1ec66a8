// Direct sends from several application threads while the reactor thread publishes a flow that
// another thread appends to, all through one session over a real socket with a small send
// buffer: every frame must arrive whole, each flow in flow order, each sender's packages in the
// order it sent them. And the session's end (heartbeat timeout, peer close, Disconnect) while
// several threads keep sending: no write ever reaches another socket, the end is reported once
// and the session deleted once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "MOXLTestSupport.h"
#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpChannel.h"

using fakes::TBytes;
using moxltest::Package;

namespace {

const int kRecords = 300;
const int kSenders = 3;
const int kSendsEach = 200;
const DWORD kSenderTid = 0x5000;

// Reads from fd into stream until it holds expected packages or seconds have passed; the
// packages read so far, *whole telling whether the stream ends on a frame boundary.
std::vector<TBytes> ReadPackages(int fd, size_t expected, int seconds, TBytes& stream,
                                 bool* whole) {
    std::vector<TBytes> packages = moxltest::PackagesIn(stream, whole);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (packages.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        unsigned char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        stream.insert(stream.end(), buffer, buffer + n);
        packages = moxltest::PackagesIn(stream, whole);
    }
    return packages;
}

TEST(MOXLSessionThreadTest, ConcurrentDirectSendsAndPublicationArriveWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

    CSelectReactor reactor;
    CCachedFlow dialog(false, 0, 8192);
    auto* session = new CMOXLSession(&reactor, new CTcpChannel(fds[0]));
    session->Publish(&dialog, 1, 0);
    reactor.RegisterIO(session);
    ASSERT_TRUE(reactor.Create());

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRecords; i++) {
            TBytes record = Package(0, 0, 0x1001, 40, 0x33, static_cast<DWORD>(i));
            dialog.Append(record.data(), static_cast<int>(record.size()));
        }
    });
    for (int s = 0; s < kSenders; s++) {
        threads.emplace_back([session, s] {
            CMOXLPackage* package = session->CreatePackage();
            for (int i = 0; i < kSendsEach; i++) {
                package->PreparePackage(kSenderTid + static_cast<DWORD>(s), MOXL_CHAIN_LAST,
                                        MOXL_VERSION);
                package->RequestId = static_cast<DWORD>(i);
                char* body = package->AllocField(0x0001, static_cast<WORD>(8 + i % 200));
                std::memset(body, 0x44, static_cast<size_t>(8 + i % 200));
                EXPECT_EQ(session->SendRequestPackage(package), 0);
            }
            package->Release();
        });
    }

    // Read what arrives until every package is there (bounded).
    const size_t expected = kRecords + kSenders * kSendsEach;
    TBytes stream;
    bool whole = true;
    std::vector<TBytes> packages = ReadPackages(fds[1], expected, 60, stream, &whole);
    for (std::thread& thread : threads) thread.join();
    reactor.Stop(0);
    reactor.Join();
    delete session;
    close(fds[1]);

    ASSERT_EQ(packages.size(), expected);
    EXPECT_TRUE(whole);  // the stream ends on a frame boundary after the last package
    std::vector<DWORD> published;
    std::map<DWORD, std::vector<DWORD>> direct;
    for (const TBytes& package : packages) {
        if (moxltest::SeriesOf(package) == 1) {
            EXPECT_EQ(moxltest::RequestIdOf(package) + 1, moxltest::SequenceOf(package));
            published.push_back(moxltest::SequenceOf(package));
        } else {
            direct[moxltest::GetBE(package, 4, 4)].push_back(moxltest::RequestIdOf(package));
        }
    }
    ASSERT_EQ(published.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; i++) EXPECT_EQ(published[static_cast<size_t>(i)], i + 1u);
    ASSERT_EQ(direct.size(), static_cast<size_t>(kSenders));
    for (const auto& sender : direct) {
        ASSERT_EQ(sender.second.size(), static_cast<size_t>(kSendsEach));
        for (int i = 0; i < kSendsEach; i++)
            EXPECT_EQ(sender.second[static_cast<size_t>(i)], static_cast<DWORD>(i));
    }
}

// A TCP channel whose writes pause before the socket call, as a preempted sender would between
// its check of the channel and its send(): it widens the window in which the session could close
// the socket under the sender and a new socket take the descriptor number.
class CPausingTcpChannel : public CTcpChannel {
public:
    explicit CPausingTcpChannel(int socket) : CTcpChannel(socket) {}

protected:
    int WriteImp(int length, const char* data) override {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        return CTcpChannel::WriteImp(length, data);
    }
};

class CEndedSession : public CMOXLSession {
public:
    CEndedSession(CReactor* reactor, CChannel* channel, std::atomic<int>* deletions)
        : CMOXLSession(reactor, channel), m_deletions(deletions) {}
    ~CEndedSession() override { m_deletions->fetch_add(1); }

private:
    std::atomic<int>* m_deletions;
};

// The session's owner as an engine would be: senders take the session under the owner's lock
// and hold it across the send; the end clears it under the same lock.
class CSendingOwner : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pSession = nullptr;
        m_reason.store(reason);
        m_ends.fetch_add(1);
    }
    void OnSessionWarning(CSession*, int, int) override {}

    void SetSession(CMOXLSession* session) { m_pSession = session; }
    // The send result; 1 once the session has ended.
    int Send(CMOXLPackage* package) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pSession == nullptr) return 1;
        return m_pSession->SendRequestPackage(package);
    }
    void Disconnect(int reason) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pSession != nullptr) m_pSession->Disconnect(reason);
    }
    int Ends() const { return m_ends.load(); }
    int Reason() const { return m_reason.load(); }

private:
    std::mutex m_mutex;
    CMOXLSession* m_pSession = nullptr;  // guarded by m_mutex
    std::atomic<int> m_ends{0};
    std::atomic<int> m_reason{-1};
};

// Opens socket pairs again and again, each held a moment, so that a freed descriptor number is
// soon taken by one of them; counts every byte that arrives on them, which nobody sends.
class CBystander {
public:
    CBystander()
        : m_thread([this] {
              while (!m_stop.load()) {
                  // Several pairs, so that a freed number is among the lowest free ones taken.
                  int fds[8];
                  int open = 0;
                  while (open < 8 && socketpair(AF_UNIX, SOCK_STREAM, 0, fds + open) == 0)
                      open += 2;
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                  for (int i = 0; i < open; i++) {
                      char buffer[4096];
                      ssize_t n = recv(fds[i], buffer, sizeof(buffer), MSG_DONTWAIT);
                      if (n > 0) m_stray.fetch_add(n);
                  }
                  for (int i = 0; i < open; i++) close(fds[i]);
              }
          }) {}
    ~CBystander() {
        m_stop.store(true);
        m_thread.join();
    }
    long Stray() const { return m_stray.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_stray{0};
    std::thread m_thread;
};

enum TEndWay { END_BY_HEARTBEAT_TIMEOUT, END_BY_PEER, END_BY_DISCONNECT };

TEST(MOXLSessionThreadTest, SessionEndRacingSendersNeverWritesOnAnotherSocket) {
    const struct {
        const char* name;
        TEndWay way;
        int rounds;
    } cases[] = {
        {"heartbeat timeout", END_BY_HEARTBEAT_TIMEOUT, 3},
        {"peer close", END_BY_PEER, 10},
        {"disconnect", END_BY_DISCONNECT, 10},
    };
    CBystander bystander;
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; round++) {
            SCOPED_TRACE(c.name);
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            fakes::CFakeClock reactorClock;
            CSelectReactor reactor;
            reactorClock.Drive(&reactor);
            std::atomic<DWORD> clock{1000};
            std::atomic<int> deletions{0};
            CSendingOwner owner;
            auto* session = new CEndedSession(&reactor, new CPausingTcpChannel(fds[0]), &deletions);
            session->GetXMPProtocol()->SetClock([&clock] { return clock.load(); });
            session->SetHeartbeatTimeout(120);
            session->SetCompressMethod(3);
            session->SetCallback(&owner);
            owner.SetSession(session);
            reactor.RegisterIO(session);
            ASSERT_TRUE(reactor.Create());

            // The peer reads everything until it closes its end.
            std::atomic<bool> peerOpen{true};
            std::mutex peerMutex;
            std::thread peer([&] {
                char buffer[65536];
                for (;;) {
                    std::lock_guard<std::mutex> guard(peerMutex);
                    if (!peerOpen.load()) return;
                    pollfd p = {fds[1], POLLIN, 0};
                    if (poll(&p, 1, 1) > 0 && read(fds[1], buffer, sizeof(buffer)) <= 0) return;
                }
            });

            std::atomic<int> sent{0};
            std::atomic<bool> badResult{false};
            std::atomic<bool> giveUp{false};
            std::vector<std::thread> senders;
            for (int s = 0; s < 4; s++) {
                senders.emplace_back([&, s] {
                    CMOXLPackage* package = CMOXLPackage::CreatePackage(1000);
                    for (int i = 0; i < 100000 && !giveUp.load(); i++) {
                        package->PreparePackage(kSenderTid + static_cast<DWORD>(s), MOXL_CHAIN_LAST,
                                                MOXL_VERSION);
                        std::memset(package->AllocField(0x0001, 100), 0x11, 100);
                        int result = owner.Send(package);
                        if (result == 1) break;
                        if (result == 0) sent.fetch_add(1);
                        if (result != 0 && result != -1) badResult.store(true);
                    }
                    package->Release();
                });
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (sent.load() < 20 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

            int expected = 0;
            switch (c.way) {
                case END_BY_HEARTBEAT_TIMEOUT:
                    clock.fetch_add(121);
                    expected = XMP_EVENT_READ_TIMEOUT;
                    break;
                case END_BY_PEER: {
                    std::lock_guard<std::mutex> guard(peerMutex);
                    peerOpen.store(false);
                    close(fds[1]);
                    expected = CHANNEL_EVENT_READ_FAILED;
                    break;
                }
                case END_BY_DISCONNECT:
                    owner.Disconnect(0x7001);
                    expected = 0x7001;
                    break;
            }
            // The reactor's clock steps its heartbeat timer round instead of waiting a second.
            reactorClock.StepUntil([&] { return owner.Ends() != 0 && deletions.load() != 0; },
                                   100, 10000);
            giveUp.store(true);
            for (std::thread& sender : senders) sender.join();
            reactor.Stop(0);
            reactor.Join();
            {
                std::lock_guard<std::mutex> guard(peerMutex);
                if (peerOpen.exchange(false)) close(fds[1]);
            }
            peer.join();
            if (deletions.load() == 0) delete session;

            EXPECT_EQ(owner.Ends(), 1);
            EXPECT_EQ(deletions.load(), 1);
            // A peer's close may first be met by a sender's write: either reason is the peer's.
            if (c.way == END_BY_PEER && owner.Reason() == CHANNEL_EVENT_WRITE_FAILED)
                expected = CHANNEL_EVENT_WRITE_FAILED;
            EXPECT_EQ(owner.Reason(), expected);
            EXPECT_FALSE(badResult.load());
        }
    }
    EXPECT_EQ(bystander.Stray(), 0);
}

// A burst queued on a flow leaves whole and in order although the reactor's clock stands still
// (no timer ever fires): the flow's append wakes the reactor, the publisher takes 40 per pass and
// asks for the next pass at once while records remain, and the queue gives back what was sent.
TEST(MOXLSessionThreadTest, QueuedBurstLeavesWithoutWaitingForATimer) {
    const int kBurst = 1000;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fakes::CFakeClock clock;
    CSelectReactor reactor;
    reactor.SetClock(&clock);
    CCachedFlow dialog(false, 0, 8192);
    dialog.SetReleaseConsumed(true);
    dialog.SetNotifyThread(&reactor);
    auto* session = new CMOXLSession(&reactor, new CTcpChannel(fds[0]));
    session->Publish(&dialog, 1, 0);
    reactor.RegisterIO(session);
    ASSERT_TRUE(reactor.Create());

    // Two bursts: the first ends on a whole number of 40-package shares, so the publisher takes
    // the last record without looking beyond it; the second must wake the reactor all the same.
    TBytes stream;
    std::vector<TBytes> packages;
    bool whole = true;
    for (int burst = 1; burst <= 2; burst++) {
        for (int i = 0; i < kBurst; i++) {
            TBytes record = Package(0, 0, 0x1001, 40, 0x33, static_cast<DWORD>(dialog.GetCount()));
            ASSERT_GE(dialog.Append(record.data(), static_cast<int>(record.size())), 0);
        }
        packages = ReadPackages(fds[1], static_cast<size_t>(burst * kBurst), 20, stream, &whole);
    }
    reactor.Stop(0);
    reactor.Join();
    delete session;
    close(fds[1]);

    ASSERT_EQ(packages.size(), static_cast<size_t>(2 * kBurst));
    for (int i = 0; i < 2 * kBurst; i++)
        EXPECT_EQ(moxltest::SequenceOf(packages[static_cast<size_t>(i)]), i + 1u);
    char buffer[100];
    EXPECT_LT(dialog.Get(2 * kBurst - 1, buffer, sizeof(buffer)), 0);  // sent, then given back
}

}  // namespace
