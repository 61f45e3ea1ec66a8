#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
