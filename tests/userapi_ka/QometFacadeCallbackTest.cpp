// The table through which Join waits for a release apart from the released object: when the
// object's storage is freed (bury) for each order of a release, from a callback or not, and Join.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ThreadState.h"
#include "Wait.h"
#include "userapi_ka/QometFacadeCallback.h"

namespace {

using testsupport::CurrentThreadId;
using testsupport::IsAsleep;
using testsupport::WaitFor;
using testsupport::WaitUntilAsleep;

// One interface object as the table sees it: an address, what its release did, how often its
// storage was freed.
struct TObject {
    std::atomic<int> released{0};
    std::atomic<int> buried{0};

    TObject() { EnterObject(this); }
    void Release(bool insideCallback) {
        ReleaseOutsideCallbacks(
            this, [this] { ++released; }, [this] { ++buried; }, insideCallback);
    }
    // Join, once Init has marked the object started unless started says not.
    int Join(bool started = true) {
        if (started) MarkStarted(this);
        return JoinRelease(this);
    }
    // A thread in Join, once it waits there.
    std::thread StartJoiner(std::atomic<int>* joined) {
        MarkStarted(this);
        std::atomic<long> joinerId{0};
        std::thread joiner([this, joined, &joinerId] {
            joinerId = CurrentThreadId();
            *joined = JoinRelease(this);
        });
        EXPECT_TRUE(WaitFor([&] { return joinerId != 0; }) && WaitUntilAsleep(joinerId));
        return joiner;
    }
};

// Nobody waits in Join when a release from a callback finishes: the storage stays until the
// first Join, which returns 1 and frees it.
TEST(CallbackReleaseTest, AReleaseFromACallbackKeepsTheObjectForTheFirstJoin) {
    TObject object;
    object.Release(true);
    WaitForCallbackReleases();
    EXPECT_EQ(1, object.released.load());
    EXPECT_EQ(0, object.buried.load());
    EXPECT_EQ(1, object.Join(false));  // released: it waits whether it was started or not
    EXPECT_EQ(1, object.buried.load());
}

// A thread waits in Join when the release from a callback comes: it returns 1, and the storage
// is freed once, after it has left.
TEST(CallbackReleaseTest, AJoinWaitingForAReleaseFromACallbackLeavesItToTheRelease) {
    TObject object;
    std::atomic<int> joined{-1};
    std::thread joiner = object.StartJoiner(&joined);
    object.Release(true);
    joiner.join();
    WaitForCallbackReleases();
    EXPECT_EQ(1, joined.load());
    EXPECT_EQ(1, object.buried.load());
}

// A release outside callbacks frees the storage before it returns when nobody waits, and after
// its joiners have left otherwise; Join before the object was started returns 0 and leaves no
// trace.
TEST(CallbackReleaseTest, AReleaseOutsideCallbacksFreesTheObjectOnceItsJoinersHaveLeft) {
    TObject unjoined;
    EXPECT_EQ(0, unjoined.Join(false));
    unjoined.Release(false);
    EXPECT_EQ(1, unjoined.buried.load());

    TObject joinedObject;
    std::atomic<int> joined{-1};
    std::thread joiner = joinedObject.StartJoiner(&joined);
    joinedObject.Release(false);
    EXPECT_EQ(1, joinedObject.buried.load());
    joiner.join();
    EXPECT_EQ(1, joined.load());
}

// Join inside a callback would wait for itself: it returns 0 and frees nothing, and the first
// Join outside callbacks still gets the object.
TEST(CallbackReleaseTest, JoinInsideACallbackReturnsZeroAndLeavesTheObject) {
    TObject object;
    object.Release(true);
    WaitForCallbackReleases();
    std::thread callback([&] {
        CFacadeCallbackThread::Mark();
        EXPECT_EQ(0, object.Join());
    });
    callback.join();
    EXPECT_EQ(0, object.buried.load());
    EXPECT_EQ(1, object.Join());
    EXPECT_EQ(1, object.buried.load());
}

// A second Release of the object while the first runs (both inside one callback) releases it
// once; the first Join frees it once, and a Join coming after that returns 1 without freeing
// anything again.
TEST(CallbackReleaseTest, ASecondReleaseReleasesNothingAndAJoinAfterTheFreeReturnsOne) {
    TObject object;
    object.Release(true);
    object.Release(true);
    WaitForCallbackReleases();
    EXPECT_EQ(1, object.released.load());
    EXPECT_EQ(1, object.Join());
    EXPECT_EQ(1, object.Join());
    EXPECT_EQ(1, object.buried.load());

    TObject outside;
    outside.Release(false);
    outside.Release(false);
    EXPECT_EQ(1, outside.released.load());
    EXPECT_EQ(1, outside.buried.load());
    EXPECT_EQ(1, outside.Join(false));
}

// A release from a callback that had a joiner frees the object on its thread after that Join has
// returned 1. The wait made on a callback thread (an exit or an unload made there) waits for
// that free, which waits for no callback, rather than letting its thread go: an application may
// unload the library once Join has returned.
TEST(CallbackReleaseTest, TheWaitOnACallbackThreadWaitsForTheFreeOfAJoinedRelease) {
    int object = 0;
    EnterObject(&object);
    MarkStarted(&object);
    std::mutex lock;
    std::condition_variable changed;
    bool freeing = false, freeMayEnd = false;
    std::atomic<bool> freed{false};
    std::atomic<int> joined{-1};
    std::atomic<long> joinerId{0};
    std::thread joiner([&] {
        joinerId = CurrentThreadId();
        joined = JoinRelease(&object);
    });
    ASSERT_TRUE(WaitFor([&] { return joinerId != 0; }) && WaitUntilAsleep(joinerId));
    ReleaseOutsideCallbacks(
        &object, [] {},
        [&] {
            std::unique_lock<std::mutex> guard(lock);
            freeing = true;
            changed.notify_all();
            changed.wait(guard, [&] { return freeMayEnd; });
            freed = true;
        },
        true);
    joiner.join();
    EXPECT_EQ(1, joined.load());
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return freeing; });
    }

    std::atomic<long> callbackId{0};
    std::atomic<bool> waited{false};
    bool freedWhenWaited = false;
    std::thread callback([&] {
        CFacadeCallbackThread::Mark();
        callbackId = CurrentThreadId();
        WaitForCallbackReleases();
        freedWhenWaited = freed;
        waited = true;
    });
    // The free may end once the callback thread sleeps in its wait, or once that has returned.
    ASSERT_TRUE(WaitFor([&] { return callbackId != 0; }));
    EXPECT_TRUE(WaitFor([&] { return waited || IsAsleep(callbackId); }));
    {
        std::lock_guard<std::mutex> guard(lock);
        freeMayEnd = true;
        changed.notify_all();
    }
    callback.join();
    WaitForCallbackReleases();
    EXPECT_TRUE(freedWhenWaited);
}

// Objects made, started and released outside callbacks, each at an address of its own, as a
// gateway that makes a new object at each reconnect does: the table keeps no row for long of
// an object that has gone, so the heap stays flat however many come and go; a Join racing the
// last release still finds its row and returns 1.
TEST(CallbackReleaseTest, ObjectsThatHaveGoneLeaveTheTableBounded) {
    const int kObjects = 20000;
    std::unique_ptr<char[]> addresses(new char[kObjects]);
    auto makeAndRelease = [&](int first, int last) {
        for (int i = first; i < last; i++) {
            const void* object = &addresses[static_cast<size_t>(i)];
            EnterObject(object);
            MarkStarted(object);
            ReleaseOutsideCallbacks(object, [] {}, [] {});
        }
    };
    makeAndRelease(0, 1000);
    const size_t before = mallinfo2().uordblks;
    makeAndRelease(1000, kObjects);
    const size_t after = mallinfo2().uordblks;
    // A row is about a hundred bytes: 19,000 of them kept would be near 2 MB.
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << after - before << " bytes";
    EXPECT_EQ(1, JoinRelease(&addresses[kObjects - 1]));
}

}  // namespace
