/*
 * Tests COrderingQ, which holds numbered items in a window of slots starting at the next expected
 * sequence number. QueueFront offers an item only when that exact number has arrived, and DeQueue
 * moves the window on by one. Items outside the window, duplicates, and items longer than a block
 * are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datastruct/OrderingQ.h"

namespace {

// An empty result means the next expected number has not arrived, even if later ones are held.
std::string Front(COrderingQ& queue) {
    int length = -1;
    void* data = queue.QueueFront(length);
    return data == nullptr ? "<none>" : std::string(static_cast<char*>(data), length);
}

TEST(OrderingQTest, HandsOutInSequenceOrder) {
    // Four window slots, each holding at most 64 bytes.
    COrderingQ queue(4, 64);
    EXPECT_TRUE(queue.EnQueue(3, "three", 5));
    EXPECT_TRUE(queue.EnQueue(2, "two", 3));
    EXPECT_EQ("<none>", Front(queue));
    EXPECT_FALSE(queue.EnQueue(5, "five", 4));  // outside the window 1..4
    EXPECT_FALSE(queue.EnQueue(3, "again", 5));
    EXPECT_FALSE(queue.EnQueue(0, "old", 3));
    EXPECT_FALSE(queue.EnQueue(4, std::string(65, 'x').c_str(), 65));  // beyond a block
    EXPECT_TRUE(queue.EnQueue(1, "one", 3));
    std::vector<std::string> out;
    for (int i = 0; i < 3; i++) {
        out.push_back(Front(queue));
        queue.DeQueue();
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), out);
    EXPECT_EQ(4, queue.GetNextSeq());
    EXPECT_TRUE(queue.IsStoreEmpty());
    // A missing number is skipped by DeQueue; the window moves on.
    queue.DeQueue();
    // After 4 is skipped the next expected number is 5, so the window covers 5..8.
    EXPECT_TRUE(queue.EnQueue(8, "eight", 5));
}

TEST(OrderingQTest, ClearEmptiesTheByteStore) {
    COrderingQ queue(4, 16);
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(queue.EnQueue(2, "held back", 9));
        ASSERT_TRUE(queue.EnQueue(1, "first", 5));
        queue.DeQueue();
        EXPECT_FALSE(queue.IsStoreEmpty());
        // Clear drops held items and restarts the numbering at 1; three rounds check it can be
        // repeated.
        queue.Clear();
        EXPECT_TRUE(queue.IsStoreEmpty());
        EXPECT_EQ(1, queue.GetNextSeq());
        EXPECT_EQ("<none>", Front(queue));
    }
}

TEST(OrderingQTest, LongRunWrapsTheRingAndTheWindow) {
    // 50 rounds of 3 items cycle 150 numbers through only 3 slots.
    COrderingQ queue(3, 32);
    int next = 1;
    // Each round delivers a window's worth in reverse order.
    for (int round = 0; round < 50; round++) {
        for (int seq = next + 2; seq >= next; seq--) {
            std::string text = std::to_string(seq);
            ASSERT_TRUE(queue.EnQueue(seq, text.c_str(), static_cast<int>(text.size())));
        }
        for (int i = 0; i < 3; i++, next++) {
            ASSERT_EQ(std::to_string(next), Front(queue));
            queue.DeQueue();
        }
        ASSERT_TRUE(queue.IsStoreEmpty());
    }
}

}  // namespace
