#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "Wait.h"
#include "event/ReactorCall.h"
#include "event/SelectReactor.h"

namespace {

// Records the events its HandleEvent sees and on which thread; blocks in event 7 until let go.
class CRecordingHandler : public CEventHandler {
public:
    explicit CRecordingHandler(CSelectReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void*) override {
        if (id == 7) {
            blocking = true;
            while (!release) std::this_thread::yield();
            return 0;
        }
        ids.push_back(id);
        onThread = onThread && GetReactor()->IsCurrentThread();
        return id + 1;
    }
    std::vector<int> ids;  // reactor thread; read after Join
    bool onThread = true;
    std::atomic<bool> blocking{false};
    std::atomic<bool> release{false};
};

// Work carried to the reactor thread never reaches the handler's HandleEvent, and a call's
// result is the handler's.
TEST(ReactorCallTest, RunOnReactorAndSendRunOnTheReactorThreadOnly) {
    CSelectReactor reactor;
    CRecordingHandler handler(&reactor);
    ASSERT_TRUE(reactor.Create());
    bool ranOnReactor = false;
    handler.RunOnReactor([&] { ranOnReactor = reactor.IsCurrentThread(); });
    EXPECT_TRUE(ranOnReactor);
    CReactorCall call;
    EXPECT_EQ(5, call.Send(&handler, 4, 0, nullptr));
    reactor.Stop(0);
    reactor.Join();
    EXPECT_EQ(std::vector<int>{4}, handler.ids);
    EXPECT_TRUE(handler.onThread);
}

// A cancel releases a call its owner has not begun with 0, and the owner never handles it; after
// Reset the next call goes through.
TEST(ReactorCallTest, CancelReleasesAWaitingCallUnhandled) {
    CSelectReactor reactor;
    CRecordingHandler handler(&reactor);
    ASSERT_TRUE(reactor.Create());
    handler.PostEvent(7, 0, nullptr);  // keeps the reactor thread busy
    while (!handler.blocking) std::this_thread::yield();
    CReactorCall call;
    std::atomic<int> result{-1};
    std::thread sender([&] { result = call.Send(&handler, 4, 0, nullptr); });
    // The reactor thread is held in event 7: the queue fills only once the call is pending.
    while (reactor.GetEventQueue()->Empty()) std::this_thread::yield();
    call.Cancel();
    sender.join();
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(0, call.Send(&handler, 4, 0, nullptr));  // cancelled before the call
    handler.release = true;
    call.Reset();
    EXPECT_EQ(9, call.Send(&handler, 8, 0, nullptr));
    reactor.Stop(0);
    reactor.Join();
    EXPECT_EQ(std::vector<int>{8}, handler.ids);
}

// Holds the reactor thread in its first event until let go, while the test fills the queue with
// its events; let go, it stops the reactor from its own thread and drops its remaining events at
// once, so that the queue stays full until the reactor's last drain is over.
class CStoppingFiller : public CEventHandler {
public:
    explicit CStoppingFiller(CSelectReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, DWORD, void*) override {
        if (m_held) return 0;
        m_held = true;
        entered.UnLock();
        while (!gate.Lock()) {
        }
        GetReactor()->Stop(0);
        GetReactor()->GetEventQueue()->ClearEvent(this);
        return 0;
    }
    CSemaphore entered{0};
    CSemaphore gate{0};

private:
    bool m_held = false;
};

// A thread that sends one call to an owner and records what it returned; the test waits until
// the call sleeps between its offers (it has found the owner's reactor running or its lock held).
class CSleepingSender {
public:
    CSleepingSender(CReactorCall* call, CEventHandler* owner, int id)
        : m_thread([this, call, owner, id] {
              m_tid = testsupport::CurrentThreadId();
              result = call->Send(owner, id, 0, nullptr);
              returned = true;
          }) {}
    ~CSleepingSender() { Join(); }
    bool WaitUntilAsleep() {
        while (m_tid == 0) std::this_thread::yield();
        return testsupport::WaitUntilAsleep(m_tid);
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<bool> returned{false};
    int result = -1;  // read after Join

private:
    std::atomic<long> m_tid{0};
    std::thread m_thread;
};

// A call that found the reactor running and waits for room in its full queue while the reactor
// ends is handled on the caller's thread once the last drain is over, and returns; a carrier
// queued after that drain would wait for ever.
TEST(ReactorCallTest, CallWaitingForRoomWhenTheReactorEndsRunsOnTheCaller) {
    CSelectReactor reactor;
    CStoppingFiller filler(&reactor);
    CRecordingHandler owner(&reactor);
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(filler.PostEvent(1, 0, nullptr));
    while (!filler.entered.Lock()) {
    }
    while (filler.PostEvent(1, 0, nullptr)) {
    }
    CReactorCall call;
    CSleepingSender sender(&call, &owner, 4);
    // The call sleeps between its offers only once it has found the reactor running.
    EXPECT_TRUE(sender.WaitUntilAsleep());
    filler.gate.UnLock();
    bool inTime = testsupport::WaitFor([&] { return sender.returned.load(); });
    if (!inTime) call.Cancel();  // lets the test end
    sender.Join();
    ASSERT_TRUE(reactor.Join());
    ASSERT_TRUE(inTime) << "the call kept waiting after its reactor had ended";
    EXPECT_EQ(5, sender.result);
    EXPECT_EQ(std::vector<int>{4}, owner.ids);
    EXPECT_FALSE(owner.onThread) << "handled on the caller's thread";
}

// A call that waits for its owner's dispatcher lock is released by a cancel at once, with 0 and
// unhandled. The owner's reactor thread holds that lock throughout a sent event it handles on
// itself (here a nested RunOnReactor), and a thread that cancels the call there and then waits
// for its sender (as a connector reactor's Finish does) would otherwise wait for ever.
TEST(ReactorCallTest, CancelReleasesACallWaitingForTheOwnersLock) {
    CSelectReactor reactor;
    CRecordingHandler owner(&reactor);
    ASSERT_TRUE(reactor.Create());
    CSemaphore holding(0);
    CSemaphore letGo(0);
    std::thread holder([&] {
        owner.RunOnReactor([&] {
            owner.RunOnReactor([&] {
                holding.UnLock();
                while (!letGo.Lock()) {
                }
            });
        });
    });
    while (!holding.Lock()) {
    }
    CReactorCall call;
    CSleepingSender sender(&call, &owner, 4);
    EXPECT_TRUE(sender.WaitUntilAsleep());
    call.Cancel();
    bool inTime = testsupport::WaitFor([&] { return sender.returned.load(); }, 10000);
    letGo.UnLock();  // lets the test end either way
    sender.Join();
    holder.join();
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    ASSERT_TRUE(inTime) << "the cancel left the call waiting for the owner's lock";
    EXPECT_EQ(0, sender.result);
    EXPECT_EQ(std::vector<int>{}, owner.ids);
}

// Holds its reactor's dispatcher lock in holds that the test steps: event 1 (posted) sends event
// 2 to itself again and again until told enough, so the reactor thread lets go of its lock only
// for the moment between two of them; each event 2 records whether a call's carrier waits in the
// queue by then, and holds until the test lets it go.
class CSteppedHolder : public CEventHandler {
public:
    explicit CSteppedHolder(CSelectReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void*) override {
        if (id == 1) {
            while (!enough) SendEvent(2, 0, nullptr);
            return 0;
        }
        carrierQueued = !GetReactor()->GetEventQueue()->Empty();
        holding.UnLock();
        while (!letGo.Lock()) {
        }
        return 0;
    }
    CSemaphore holding{0};
    CSemaphore letGo{0};
    std::atomic<bool> carrierQueued{false};
    std::atomic<bool> enough{false};
};

// A call that meets its owner's dispatcher lock held gets it when the holder lets go, before the
// holder's next hold, even though the holder takes it again at once: the reactor thread holds it
// through sent events that it handles itself, back to back. Each hold ends only once the call
// sleeps in its wait. The holder's next hold waits a slice at most for the woken call's thread
// to run, so on a loaded machine the call may miss a few releases; it must not miss them all.
TEST(ReactorCallTest, CallMeetingAHeldLockGoesBeforeTheHoldersNextHold) {
    CSelectReactor reactor;
    CSteppedHolder holder(&reactor);
    CRecordingHandler owner(&reactor);
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(holder.PostEvent(1, 0, nullptr));
    while (!holder.holding.Lock()) {
    }
    CReactorCall call;
    CSleepingSender sender(&call, &owner, 4);
    const int kReleases = 32;
    int releases = 0;
    int queuedAfter = -1;  // releases before a hold found the carrier queued
    for (;;) {
        EXPECT_TRUE(sender.WaitUntilAsleep());
        if (holder.carrierQueued && queuedAfter < 0) queuedAfter = releases;
        if (queuedAfter >= 0 || releases == kReleases) holder.enough = true;
        holder.letGo.UnLock();
        if (holder.enough) break;
        ++releases;
        while (!holder.holding.Lock()) {
        }
    }
    sender.Join();
    reactor.Stop(0);
    ASSERT_TRUE(reactor.Join());
    EXPECT_GE(queuedAfter, 0) << "the call was not let in during " << kReleases
                              << " releases of the lock";
    EXPECT_EQ(5, sender.result);
    EXPECT_EQ(std::vector<int>{4}, owner.ids);
}

// A cancelled call returns 0 without touching its owner, whether the owner's reactor does not
// run (the event would be handled at once on the caller's thread) or the owner has left its
// reactor (a stop on another reactor thread takes it off before the connector thread ends).
TEST(ReactorCallTest, CancelledCallLeavesTheOwnerUntouched) {
    CSelectReactor reactor;  // never started
    CRecordingHandler idle(&reactor);
    CRecordingHandler left(nullptr);
    for (CRecordingHandler* owner : {&idle, &left}) {
        CReactorCall call;
        call.Cancel();
        EXPECT_EQ(0, call.Send(owner, 4, 0, nullptr));
        EXPECT_TRUE(owner->ids.empty());
    }
}

// Posted work runs once on the reactor thread; the queue frees every task it drops unrun: with
// its handler's events, when it refuses it, in RemoveAll, and when it ends holding it. The
// token's use count tells which copies of the work are still alive.
TEST(ReactorCallTest, PostedWorkRunsOnceOrIsFreedWhenDropped) {
    auto token = std::make_shared<int>(0);
    {
        CSelectReactor reactor;
        CRecordingHandler kept(&reactor);
        auto dropped = std::make_unique<CRecordingHandler>(&reactor);
        std::atomic<int> runs{0};
        bool onThread = false;
        ASSERT_TRUE(kept.PostToReactor([token, &runs, &onThread, &reactor] {
            onThread = reactor.IsCurrentThread();
            runs++;
        }));
        ASSERT_TRUE(dropped->PostToReactor([token, &runs] { runs += 100; }));
        EXPECT_EQ(3, token.use_count());
        dropped.reset();
        EXPECT_EQ(2, token.use_count());
        ASSERT_TRUE(reactor.Create());
        reactor.Stop(0);
        reactor.Join();
        EXPECT_EQ(1, runs.load());
        EXPECT_TRUE(onThread);
        EXPECT_EQ(1, token.use_count());
        EXPECT_EQ(std::vector<int>{}, kept.ids);

        // Its thread ended: work queued now stays until the queue drops it.
        int queued = 0;
        while (reactor.PostTask(nullptr, [token] {})) ASSERT_LT(++queued, 1 << 20);
        EXPECT_EQ(queued + 1, token.use_count());  // the refused one is freed already
        reactor.GetEventQueue()->RemoveAll();
        EXPECT_EQ(1, token.use_count());
        ASSERT_TRUE(reactor.PostTask(nullptr, [token] {}));
        EXPECT_EQ(2, token.use_count());
    }
    EXPECT_EQ(1, token.use_count());
}

}  // namespace
