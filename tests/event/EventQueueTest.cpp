/*
 * Checks CEventQueue through its public calls only: a queue of N slots holds N-1 events, and a
 * refused post leaves it as it was. Sent (sync) events come out before posted ones, each kind
 * first in, first out. ClearEvent and RemoveAll drop queued events and unlock the semaphore of
 * each dropped sent event. A delivered sent event is left for the dispatcher to release. Each test
 * builds its own queue and handlers, so no state is shared.
 */
#include <gtest/gtest.h>

#include "event/EventQueue.h"

namespace {

// A handler with no reactor, used only as an address to tag events and to match them in
// ClearEvent.
class CNullHandler : public CEventHandler {
public:
    CNullHandler() : CEventHandler(nullptr) {}
};

TEST(EventQueueTest, HoldsOneEventLessThanItsSlots) {
    // With 2048 slots, posts 0 to 2046 succeed and the 2048th post is refused.
    CEventQueue queue(2048);
    CNullHandler handler;
    for (int i = 0; i < 2047; ++i)
        ASSERT_TRUE(queue.AddPostEvent(&handler, i, static_cast<DWORD>(i) * 3, nullptr)) << i;
    EXPECT_FALSE(queue.AddPostEvent(&handler, 9999, 0, nullptr));
    // The refused post changed nothing: the 2047 events come out in order.
    CEvent event;
    for (int i = 0; i < 2047; ++i) {
        ASSERT_TRUE(queue.PeekEvent(event));
        EXPECT_EQ(i, event.nEventID);
        EXPECT_EQ(static_cast<DWORD>(i) * 3, event.dwParam);
        EXPECT_EQ(nullptr, event.pSyncEvent);
    }
    EXPECT_FALSE(queue.PeekEvent(event));
    EXPECT_TRUE(queue.Empty());
    // The ring wraps: room again for 2047.
    for (int i = 0; i < 2047; ++i) ASSERT_TRUE(queue.AddPostEvent(&handler, i, 0, nullptr));
    EXPECT_FALSE(queue.AddPostEvent(&handler, 0, 0, nullptr));
}

TEST(EventQueueTest, SentEventsOvertakePostedOnes) {
    CEventQueue queue(8);
    CNullHandler handler;
    queue.AddPostEvent(&handler, 1, 0, nullptr);
    // A null handler is stored and returned as null; it is not refused.
    queue.AddPostEvent(nullptr, 2, 0, nullptr);
    CSyncEvent sentA(&handler, 10, 0, nullptr);
    CSyncEvent sentB(nullptr, 11, 0, nullptr);
    queue.AddSyncEvent(&sentA);
    queue.AddSyncEvent(&sentB);
    const struct {
        int id;
        CSyncEvent* sent;
        CEventHandler* handler;
    } expected[] = {{10, &sentA, &handler},
                    {11, &sentB, nullptr},
                    {1, nullptr, &handler},
                    {2, nullptr, nullptr}};
    CEvent event;
    for (const auto& e : expected) {
        ASSERT_TRUE(queue.PeekEvent(event));
        EXPECT_EQ(e.id, event.nEventID);
        EXPECT_EQ(e.sent, event.pSyncEvent);
        EXPECT_EQ(e.handler, event.pEventHandler);
    }
    EXPECT_FALSE(queue.PeekEvent(event));
}

TEST(EventQueueTest, ClearedEventsAreDroppedAndTheirSendersReleased) {
    CEventQueue queue(8);
    CNullHandler gone, kept;
    queue.AddPostEvent(&gone, 1, 0, nullptr);
    queue.AddPostEvent(&kept, 2, 0, nullptr);
    queue.AddPostEvent(&gone, 3, 0, nullptr);
    CSyncEvent sentGone(&gone, 4, 0, nullptr);
    // Set to 77 so the check after ClearEvent shows the queue overwrote it with 0.
    sentGone.nRetval = 77;
    CSyncEvent sentKept(&kept, 5, 0, nullptr);
    queue.AddSyncEvent(&sentGone);
    queue.AddSyncEvent(&sentKept);
    queue.ClearEvent(&gone);

    CEvent event;
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(5, event.nEventID);
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(2, event.nEventID);
    EXPECT_EQ(&kept, event.pEventHandler);
    EXPECT_FALSE(queue.PeekEvent(event));
    // The cleared sent event was released once, with result 0.
    int count = -1;
    // UnLock reports the count after its own unlock. The kept event's count of 1 shows a start of
    // 0, so 2 here means ClearEvent unlocked once.
    sentGone.sem.UnLock(&count);
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, sentGone.nRetval);
    sentKept.sem.UnLock(&count);
    EXPECT_EQ(1, count) << "a delivered sent event is released by the dispatcher, not the queue";
}

TEST(EventQueueTest, RemoveAllReleasesWaitingSenders) {
    CEventQueue queue(8);
    queue.AddPostEvent(nullptr, 1, 0, nullptr);
    CSyncEvent sent(nullptr, 2, 0, nullptr);
    queue.AddSyncEvent(&sent);
    // Drops the posted event as well as the sent one, and unlocks the sent one's semaphore.
    queue.RemoveAll();
    EXPECT_TRUE(queue.Empty());
    int count = -1;
    sent.sem.UnLock(&count);
    EXPECT_EQ(2, count);
}

}  // namespace
