#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "event/SelectReactor.h"

namespace {

// A select reactor that counts its passes (on its own thread).
class CCountingReactor : public CSelectReactor {
public:
    void DispatchIOs() override {
        ++m_passes;
        CSelectReactor::DispatchIOs();
    }
    int Passes() const { return m_passes; }

private:
    int m_passes = 0;
};

// Logs "<id>@<pass>" for every event; all calls on the reactor's thread, read after Join.
class CLoggingHandler : public CEventHandler {
public:
    explicit CLoggingHandler(CCountingReactor* reactor)
        : CEventHandler(reactor), m_reactor(reactor) {}
    int HandleEvent(int id, DWORD param, void* ptr) override {
        log.push_back(std::to_string(id) + "@" + std::to_string(m_reactor->Passes()));
        onThread = onThread && m_reactor->IsCurrentThread();
        if (id == 1) PostEvent(2, 0, nullptr);  // handled in this same drain
        if (id == 3) {
            log.push_back("nested=" + std::to_string(SendEvent(4, 0, nullptr)));
        }
        if (id == 4) return 44;
        if (id == 2 && done != nullptr) done->UnLock();
        (void)param;
        (void)ptr;
        return id * 10;
    }
    std::vector<std::string> log;
    bool onThread = true;
    CSemaphore* done = nullptr;

private:
    CCountingReactor* m_reactor;
};

TEST(EventDispatcherTest, SelfPostedEventIsHandledInTheSameDrain) {
    CCountingReactor reactor;
    CLoggingHandler handler(&reactor);
    CSemaphore done(0);
    handler.done = &done;
    ASSERT_TRUE(handler.PostEvent(1, 0, nullptr));  // queued before the thread starts
    ASSERT_TRUE(reactor.Create());
    while (!done.Lock()) {
    }
    EXPECT_EQ(0, reactor.Stop(0));
    ASSERT_TRUE(reactor.Join());
    ASSERT_EQ(2u, handler.log.size());
    EXPECT_EQ("1@1", handler.log[0]);
    EXPECT_EQ("2@1", handler.log[1]);
    EXPECT_TRUE(handler.onThread);
}

TEST(EventDispatcherTest, SendEventOnTheReactorsOwnThreadRunsNested) {
    CCountingReactor reactor;
    CLoggingHandler handler(&reactor);
    ASSERT_TRUE(handler.PostEvent(3, 0, nullptr));
    ASSERT_TRUE(reactor.Create());
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    ASSERT_EQ(3u, handler.log.size());
    EXPECT_EQ("3@1", handler.log[0]);
    EXPECT_EQ("4@1", handler.log[1]);
    EXPECT_EQ("nested=44", handler.log[2]);
}

// Holds its thread in InitInstance until released, so that the test acts between Create and
// the first pass.
class CHeldReactor : public CCountingReactor {
public:
    bool InitInstance() override {
        while (!release.Lock()) {
        }
        return true;
    }
    CSemaphore release{0};
};

TEST(EventDispatcherTest, SendEventRightAfterCreateRunsOnTheReactorThread) {
    CHeldReactor reactor;
    CLoggingHandler handler(&reactor);
    EXPECT_FALSE(reactor.IsRunning());
    ASSERT_TRUE(reactor.Create());
    EXPECT_TRUE(reactor.IsRunning()) << "running before the thread's first pass";
    std::atomic<bool> sent{false};
    int result = 0;
    std::thread sender([&] {
        result = handler.SendEvent(7, 0, nullptr);
        sent = true;
    });
    while (reactor.GetEventQueue()->Empty() && !sent) CThread::SleepMs(1);
    reactor.release.UnLock();
    sender.join();
    EXPECT_EQ(70, result);
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    EXPECT_FALSE(reactor.IsRunning());
    ASSERT_EQ(1u, handler.log.size());
    EXPECT_TRUE(handler.onThread) << "handled on the reactor's thread, not the sender's";
}

TEST(EventDispatcherTest, StopFromAnotherThread) {
    for (unsigned reason : {0u, 255u}) {
        CCountingReactor reactor;
        ASSERT_TRUE(reactor.Create());
        int result = -1;
        bool runningAfterStop = true;
        std::thread stopper([&] {
            result = reactor.Stop(reason);
            if (reason == 0) runningAfterStop = reactor.IsRunning();
        });
        stopper.join();
        ASSERT_TRUE(reactor.Join()) << reason;
        EXPECT_EQ(reason == 255 ? 1 : 0, result);
        if (reason == 0) {
            EXPECT_FALSE(runningAfterStop) << "a sent stop returns once handled";
        }
        EXPECT_EQ(reason, reactor.GetStopReason());
        EXPECT_EQ(0u, reactor.GetThreadId());
    }
}

// Blocks the reactor thread in its first event until released.
class CGateHandler : public CEventHandler {
public:
    explicit CGateHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void* ptr) override {
        ++handled;
        if (id == 1) {
            entered.UnLock();
            while (!gate.Lock()) {
            }
            delete static_cast<CEventHandler*>(ptr);
        }
        return 0;
    }
    CSemaphore entered{0};
    CSemaphore gate{0};
    int handled = 0;
};

TEST(EventDispatcherTest, PostedStopOnAFullQueueStillStops) {
    CCountingReactor reactor;
    CGateHandler gate(&reactor);
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(gate.PostEvent(1, 0, nullptr));
    while (!gate.entered.Lock()) {
    }
    int posted = 0;
    while (gate.PostEvent(2, 0, nullptr)) ++posted;
    EXPECT_EQ(2047, posted);
    EXPECT_EQ(1, reactor.Stop(255));
    gate.gate.UnLock();
    ASSERT_TRUE(reactor.Join());
    EXPECT_FALSE(reactor.IsRunning());
    EXPECT_EQ(1 + posted, gate.handled);
}

// Handlers that must never run at the same time: each holds the shared state (a plain counter,
// so that ThreadSanitizer sees a second thread inside) while it runs. Event 1 is the reactor's
// last drain: it waits for event 2 to be sent, at most a bound, then leaves.
class CExclusiveHandler : public CEventHandler {
public:
    explicit CExclusiveHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void*) override {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++state;
        if (id == 1) {
            entered.UnLock();
            for (int waited = 0; waited < 200 && !sendStarted; ++waited) CThread::SleepMs(1);
            CThread::SleepMs(20);
        }
        ++state;
        inside.fetch_sub(1);
        return id;
    }
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> sendStarted{false};
    int state = 0;
    CSemaphore entered{0};
};

// A sent event that arrives while the reactor drains its queue after its stop is served by
// that drain or after it, never on the sender's thread beside it; both stop forms.
TEST(EventDispatcherTest, SendEventWhileTheReactorEndsWaitsForItsLastDrain) {
    for (unsigned reason : {255u, 0u}) {
        CCountingReactor reactor;
        CGateHandler gate(&reactor);
        CExclusiveHandler handler(&reactor);
        ASSERT_TRUE(reactor.Create());
        ASSERT_TRUE(gate.PostEvent(1, 0, new CEventHandler(&reactor)));
        while (!gate.entered.Lock()) {
        }
        // Queued behind the gate: the stop, then event 1, handled in the stop's drain.
        std::thread stopper([&] { reactor.Stop(reason); });
        while (reactor.GetEventQueue()->Empty()) CThread::SleepMs(1);
        ASSERT_TRUE(handler.PostEvent(1, 0, nullptr));
        gate.gate.UnLock();
        while (!handler.entered.Lock()) {
        }
        int result = 0;
        std::thread sender([&] {
            handler.sendStarted = true;
            result = handler.SendEvent(2, 0, nullptr);
        });
        sender.join();
        stopper.join();
        ASSERT_TRUE(reactor.Join());
        EXPECT_EQ(2, result) << reason;
        EXPECT_EQ(4, handler.state) << reason;
        EXPECT_FALSE(handler.overlapped)
            << "the sent event ran beside the reactor's drain, stop " << reason;
    }
}

struct TVictimLog {
    std::vector<std::string> calls;
};

class CVictimHandler : public CEventHandler {
public:
    CVictimHandler(CReactor* reactor, TVictimLog* log) : CEventHandler(reactor), m_log(log) {}
    ~CVictimHandler() override { m_log->calls.push_back("deleted"); }
    int HandleInput() override {
        m_log->calls.push_back("input");
        return 0;
    }
    void OnTimer(int) override { m_log->calls.push_back("timer"); }
    int HandleEvent(int, DWORD, void*) override {
        m_log->calls.push_back("event");
        return 0;
    }
    void GetIds(int* readId, int* writeId) override {
        *readId = -1;  // every pass with readiness
        *writeId = 0;
    }

private:
    TVictimLog* m_log;
};

// Keeps a pipe readable so that every pass has readiness; deletes the victim on event 1.
class CKillerHandler : public CEventHandler {
public:
    CKillerHandler(CReactor* reactor, int readFd) : CEventHandler(reactor), m_fd(readFd) {}
    void GetIds(int* readId, int* writeId) override {
        *readId = m_fd;
        *writeId = 0;
    }
    int HandleEvent(int id, DWORD, void* ptr) override {
        CVictimHandler* victim = static_cast<CVictimHandler*>(ptr);
        if (id == 1) {
            victim->SetTimer(1, 0);
            for (int i = 0; i < 5; ++i) victim->PostEvent(9, 0, nullptr);
            delete victim;
            PostEvent(2, 0, nullptr);
        }
        if (id == 2) ++afterDelete;
        return 0;
    }
    int afterDelete = 0;

private:
    int m_fd;
};

TEST(EventDispatcherTest, DestroyedHandlerGetsNoFurtherEventsTimersOrInput) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(1, write(fds[1], "x", 1));
    TVictimLog log;
    {
        CCountingReactor reactor;
        CKillerHandler killer(&reactor, fds[0]);
        CVictimHandler* victim = new CVictimHandler(&reactor, &log);
        reactor.RegisterIO(&killer);
        reactor.RegisterIO(victim);
        victim->SetTimer(2, 0);
        ASSERT_TRUE(reactor.Create());
        EXPECT_EQ(0, killer.SendEvent(1, 0, victim));
        // A few more passes with readiness and due timers.
        for (int i = 0; i < 3; ++i) killer.SendEvent(3, 0, nullptr);
        reactor.Stop(0);
        ASSERT_TRUE(reactor.Join());
        EXPECT_EQ(1, killer.afterDelete);
    }
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ("deleted", log.calls.back());
    close(fds[0]);
    close(fds[1]);
}

TEST(EventDispatcherTest, ClearedSentEventReleasesItsSender) {
    CCountingReactor reactor;
    CGateHandler gate(&reactor);
    TVictimLog log;
    CVictimHandler* target = new CVictimHandler(&reactor, &log);
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(gate.PostEvent(1, 0, target));  // deletes the target once released
    while (!gate.entered.Lock()) {
    }
    int result = -1;
    std::thread sender([&] { result = target->SendEvent(9, 0, nullptr); });
    while (reactor.GetEventQueue()->Empty()) CThread::SleepMs(1);
    gate.gate.UnLock();
    sender.join();
    EXPECT_EQ(0, result);
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(std::vector<std::string>{"deleted"}, log.calls);
}

std::atomic<bool> g_drainVictimDeleted{false};

// Handled in the reactor's last drain: its event waits a bounded while for its own deletion,
// then writes its state, which is freed memory if it was deleted meanwhile.
class CDrainVictim : public CEventHandler {
public:
    explicit CDrainVictim(CReactor* reactor) : CEventHandler(reactor) {}
    ~CDrainVictim() override { g_drainVictimDeleted = true; }
    int HandleEvent(int, DWORD, void*) override {
        inside = true;
        entered->UnLock();
        for (int waited = 0; waited < 100 && !g_drainVictimDeleted; ++waited) CThread::SleepMs(1);
        ++state;
        inside = false;
        return 0;
    }
    std::atomic<bool> inside{false};
    CSemaphore* entered = nullptr;
    int state = 0;
};

// LeaveReactor off the reactor's thread returns only once the reactor's thread is done with the
// handler, also when the running flag fell already and the last drain still handles it: the
// handler may be deleted right after.
TEST(EventDispatcherTest, LeaveReactorWaitsForTheLastDrain) {
    g_drainVictimDeleted = false;
    CCountingReactor reactor;
    CGateHandler gate(&reactor);
    CSemaphore entered(0);
    CDrainVictim* victim = new CDrainVictim(&reactor);
    victim->entered = &entered;
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(gate.PostEvent(1, 0, nullptr));
    while (!gate.entered.Lock()) {
    }
    // Queued behind the gate: the stop, then the victim's event, handled in the stop's drain.
    EXPECT_EQ(1, reactor.Stop(CEventDispatcher::STOP_REASON_POSTED));
    ASSERT_TRUE(victim->PostEvent(1, 0, nullptr));
    gate.gate.UnLock();
    while (!entered.Lock()) {
    }
    EXPECT_FALSE(reactor.IsRunning());
    victim->LeaveReactor();
    EXPECT_FALSE(victim->inside) << "LeaveReactor returned while the last drain handled it";
    delete victim;
    ASSERT_TRUE(reactor.Join());
}

// Queues work for its own thread once its loop has ended, so that the last drain runs it.
class CLastDrainReactor : public CCountingReactor {
public:
    void ExitInstance() override {
        PostTask(nullptr, work);
        CCountingReactor::ExitInstance();
    }
    std::function<void()> work;
};

// Work in the reactor's last drain, after its loop has ended, runs on a dispatcher's thread as
// every other event does: code there that must not wait for another thread to end sees so.
TEST(EventDispatcherTest, LastDrainRunsOnADispatchersThread) {
    CLastDrainReactor reactor;
    int runs = 0;
    bool running = true;
    bool onDispatcherThread = false;
    reactor.work = [&] {
        ++runs;
        running = reactor.IsRunning();
        onDispatcherThread = CEventDispatcher::IsDispatcherThread();
    };
    ASSERT_TRUE(reactor.Create());
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(running);
    EXPECT_TRUE(onDispatcherThread);
}

std::atomic<int> g_signals{0};

// Interrupts its sender's wait with SIGUSR1 several times before answering.
class CInterruptingHandler : public CEventHandler {
public:
    explicit CInterruptingHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, DWORD, void* ptr) override {
        pthread_t sender = *static_cast<pthread_t*>(ptr);
        for (int i = 0; i < 5; ++i) {
            pthread_kill(sender, SIGUSR1);
            CThread::SleepMs(5);
        }
        answered = true;
        return 42;
    }
    std::atomic<bool> answered{false};
};

TEST(EventDispatcherTest, SenderInterruptedBySignalKeepsWaiting) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) { ++g_signals; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    CCountingReactor reactor;
    CInterruptingHandler handler(&reactor);
    ASSERT_TRUE(reactor.Create());
    pthread_t self = pthread_self();
    EXPECT_EQ(42, handler.SendEvent(1, 0, &self));
    EXPECT_TRUE(handler.answered.load());
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    EXPECT_GT(g_signals.load(), 0);
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The clock and the wait

namespace {

class CTimerCounter : public CEventHandler {
public:
    using CEventHandler::CEventHandler;
    void OnTimer(int) override { ++fired; }
    std::atomic<int> fired{0};
};

}  // namespace

// Timers run on the monotonic clock: a step of the time of day, back or forward, by a second or
// by a day, neither holds a timer back nor fires it early; the time of day itself is reported
// as it is.
TEST(EventDispatcherTest, TimersIgnoreStepsOfTheTimeOfDay) {
    const int64_t steps[] = {-1, -3600, +200, +86400, -86400 * 30};
    fakes::CFakeClock clock;
    CSelectReactor reactor;
    reactor.SetClock(&clock);
    CTimerCounter handler(&reactor);
    handler.SetTimer(1, 1000);
    int expected = 0;
    for (int64_t step : steps) {
        clock.Advance(500);
        clock.StepWall(step);
        reactor.SyncTime();
        reactor.CheckTimer();
        EXPECT_EQ(expected, handler.fired.load()) << "step " << step;
        EXPECT_EQ(static_cast<DWORD>(clock.wallSeconds.load()), reactor.Time());
        clock.Advance(500);
        reactor.SyncTime();
        reactor.CheckTimer();
        EXPECT_EQ(++expected, handler.fired.load()) << "step " << step;
        EXPECT_EQ(1000, reactor.GetTimerWaitMs()) << "step " << step;
    }
}

// Wake-ups: posts and sends signal the reactor's descriptor only when its queue was empty, once
// for a whole burst.
TEST(EventDispatcherTest, QueueWakesTheReactorOnlyFromEmpty) {
    CSelectReactor reactor;
    CEventHandler handler(&reactor);
    ASSERT_GE(reactor.GetWakeFd(), 0);
    auto takeWakeUps = [&] {
        uint64_t count = 0;
        if (read(reactor.GetWakeFd(), &count, sizeof(count)) != sizeof(count)) count = 0;
        reactor.AcknowledgeWakeUp();
        return count;
    };
    EXPECT_EQ(0u, takeWakeUps());
    for (int i = 0; i < 100; i++) ASSERT_TRUE(handler.PostEvent(0x3000, 0, nullptr));
    EXPECT_EQ(1u, takeWakeUps());
    ASSERT_TRUE(handler.PostEvent(0x3000, 0, nullptr));
    EXPECT_EQ(0u, takeWakeUps());  // the queue was not empty
    reactor.DispatchEvents();
    ASSERT_TRUE(handler.PostEvent(0x3000, 0, nullptr));
    EXPECT_EQ(1u, takeWakeUps());
}

// A running reactor with nothing to do sleeps until its next timer: it passes about once per
// firing instead of once a millisecond, the timer still fires, and an event from another
// thread wakes it at once.
TEST(EventDispatcherTest, IdleReactorSleepsUntilItsTimerOrAWakeUp) {
    CSelectReactor reactor;
    CTimerCounter handler(&reactor);
    handler.SetTimer(1, 100);
    ASSERT_TRUE(reactor.Create());
    for (int i = 0; i < 500 && handler.fired.load() < 3; i++) CThread::SleepMs(10);
    EXPECT_GE(handler.fired.load(), 3);
    // Three firings took at least 300 ms: a millisecond loop would have passed hundreds of
    // times. A pass per firing, plus the first, is what sleeping until the timer gives.
    EXPECT_LE(reactor.GetPassCount(), static_cast<unsigned long>(handler.fired.load() + 3));
    EXPECT_EQ(0, reactor.Stop(0));  // sent from here: handled only if the wake-up works
    ASSERT_TRUE(reactor.Join());
}

namespace {

// Reads a pipe and sets its timer when input arrives, as a connecter does on a lost session.
class CInputTimerSetter : public CTimerCounter {
public:
    CInputTimerSetter(CReactor* reactor, int fd) : CTimerCounter(reactor), m_fd(fd) {}
    void GetIds(int* readId, int* writeId) override {
        *readId = m_fd;
        *writeId = 0;
    }
    int HandleInput() override {
        char byte;
        if (read(m_fd, &byte, 1) == 1) SetTimer(1, 1000);
        return 0;
    }

private:
    int m_fd;
};

}  // namespace

// The reactor sleeps until something happens, so the time of its last timer pass can lie far
// behind: a timer set on input after a long idle still runs its whole interval from then.
TEST(EventDispatcherTest, TimerSetOnInputAfterALongIdleRunsItsWholeInterval) {
    fakes::CFakeClock clock;
    CSelectReactor reactor;  // driven pass by pass on this thread, as Run does
    reactor.SetClock(&clock);
    auto pass = [&] {
        reactor.RequestPass();  // a pass without input must not block this thread
        reactor.DispatchIOs();
        reactor.SyncTime();
        reactor.CheckTimer();
        reactor.DispatchEvents();
    };
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    CInputTimerSetter handler(&reactor, fds[0]);
    reactor.RegisterIO(&handler);
    pass();  // a first pass, then 3 s without anything to do
    clock.Advance(3000);
    ASSERT_EQ(1, write(fds[1], "x", 1));
    pass();  // input: the timer is set
    EXPECT_EQ(0, handler.fired.load());
    const struct {
        int advance;
        int fired;
    } steps[] = {{0, 0}, {999, 0}, {1, 1}, {999, 1}, {1, 2}};
    for (const auto& s : steps) {
        clock.Advance(s.advance);
        reactor.SyncTime();
        reactor.CheckTimer();
        EXPECT_EQ(s.fired, handler.fired.load()) << "after " << s.advance;
    }
    reactor.RemoveIO(&handler);
    close(fds[0]);
    close(fds[1]);
}
