/*
 * Exercises CCacheList, which stores byte objects in blocks whose size is given to the
 * constructor. PushBack copies an object into the last block, or into a new block when it does not
 * fit, and returns where the copy lives. GetData points at the front unread bytes; its length goes
 * in as a cap and comes back as the bytes available in the first block only. PopFront consumes
 * from that first block, and emptied blocks are reused rather than freed. An object larger than a
 * block is a fatal DesignError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FatalCapture.h"
#include "datastruct/CacheList.h"

namespace {

// Builds length copies of fill; the same call builds what is pushed and what is checked.
std::string Bytes(int length, char fill) {
    return std::string(static_cast<size_t>(length), fill);
}

// Pops everything object by object and checks contents and lengths come back as pushed.
TEST(CacheListTest, ObjectsComeBackInOrderWithTheirLengths) {
    CCacheList list(100);
    // With 100-byte blocks these lengths cross block edges: 60 then 50 needs 110, so 50 starts a
    // new block, and 1 fits behind it. The list also covers 0, exactly 100 and 99.
    const int lengths[] = {60, 50, 1, 100, 40, 40, 30, 0, 99};
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); i++) {
        std::string object = Bytes(lengths[i], static_cast<char>('a' + i));
        char* place = list.PushBack(object.data(), lengths[i]);
        ASSERT_EQ(0, std::memcmp(place, object.data(), object.size()));
    }
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); i++) {
        // A zero-length object adds no bytes, so there is nothing for GetData to return for it.
        if (lengths[i] == 0) continue;
        int length = lengths[i];
        // Passing the object's own length as the cap stops GetData from running into the next
        // object in the same block.
        char* data = list.GetData(length);
        ASSERT_NE(nullptr, data) << i;
        ASSERT_EQ(lengths[i], length) << i;
        EXPECT_EQ(Bytes(lengths[i], static_cast<char>('a' + i)), std::string(data, length));
        EXPECT_EQ(lengths[i], list.PopFront(lengths[i]));
    }
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheListTest, SecondObjectThatDoesNotFitStartsANewBlock) {
    CCacheList list(100);
    char* first = list.PushBack(Bytes(60, 'x').data(), 60);
    char* second = list.PushBack(Bytes(50, 'y').data(), 50);
    // 60 + 50 exceeds 100, so the second object is not placed right behind the first.
    EXPECT_NE(first + 60, second);
    int length = 1000;
    EXPECT_EQ(first, list.GetData(length));
    EXPECT_EQ(60, length);  // only the first block's unread bytes
    EXPECT_EQ(60, list.PopFront(60));
    length = 1000;
    EXPECT_EQ(second, list.GetData(length));
    EXPECT_EQ(50, length);
}

TEST(CacheListTest, EmptiedLastBlockIsReusedFromItsStart) {
    CCacheList list(100);
    char* first = list.PushBack(Bytes(60, 'x').data(), 60);
    EXPECT_EQ(60, list.PopFront(60));
    EXPECT_TRUE(list.IsEmpty());
    // Once the only block is emptied, the next push starts at that block's beginning, even for 80
    // bytes, which would not fit behind the old 60.
    EXPECT_EQ(first, list.PushBack(Bytes(80, 'y').data(), 80));
}

// A block emptied while another follows is kept and becomes the next new block: a cache that
// swings between one block and two allocates nothing more once it has grown.
TEST(CacheListTest, EmptiedBlockIsTakenAgainForTheNextNewBlock) {
    CCacheList list(100);
    char* first = list.PushBack(Bytes(60, 'x').data(), 60);
    list.PushBack(Bytes(50, 'y').data(), 50);                    // a second block
    EXPECT_EQ(60, list.PopFront(60));                            // the first block goes aside
    std::vector<char> other(100);                                // freed memory would be taken here
    EXPECT_EQ(first, list.PushBack(Bytes(60, 'z').data(), 60));  // not behind the 50
    list.PushBack(Bytes(70, 'w').data(), 70);
    const char* expected[] = {"y", "z", "w"};
    for (const char* fill : expected) {
        int length = 1000;
        char* data = list.GetData(length);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(std::string(static_cast<size_t>(length), fill[0]), std::string(data, length));
        list.PopFront(length);
    }
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheListTest, PopFrontTouchesTheFirstBlockOnly) {
    CCacheList list(40);
    list.PushBack(Bytes(30, 'x').data(), 30);
    list.PushBack(Bytes(40, 'y').data(), 40);
    // Asking for 1000 consumes only the 30 bytes in the first block; the 40 in the second block
    // remain.
    EXPECT_EQ(30, list.PopFront(1000));
    int length = 1000;
    ASSERT_NE(nullptr, list.GetData(length));
    EXPECT_EQ(40, length);
    // A negative count consumes nothing.
    EXPECT_EQ(0, list.PopFront(-1));
}

TEST(CacheListTest, GetDataOnEmptyListLeavesLengthAlone) {
    CCacheList list(16);
    int length = 7;
    EXPECT_EQ(nullptr, list.GetData(length));
    EXPECT_EQ(7, length);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheListTest, ClearConsumesEverything) {
    CCacheList list(10);
    for (int i = 0; i < 5; i++) list.PushBack(Bytes(8, 'z').data(), 8);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    // 10 bytes exactly fills a 10-byte block, which is allowed; only larger objects are refused.
    char* again = list.PushBack(Bytes(10, 'w').data(), 10);
    int length = 100;
    EXPECT_EQ(again, list.GetData(length));
    EXPECT_EQ(10, length);
}

TEST(CacheListTest, ObjectLargerThanTheBlockIsAProgrammingError) {
    TChildOutcome out = RunInChild([] {
        CCacheList list(10);
        // 11 bytes cannot fit a 10-byte block, so the push is fatal; it runs in a child.
        list.PushBack(Bytes(11, 'x').data(), 11);
    });
    EXPECT_TRUE(out.signaled);
    // rfind with position 0 returns 0 only when the output starts with "DesignError:".
    EXPECT_EQ(0u, out.output.rfind("DesignError:", 0)) << out.output;
}

}  // namespace
