/*
 * Tests CPtrList, a list of void pointers with a sentinel end node. Its nodes come from an
 * allocator that grows in chunks of 32 nodes and reuses freed ones. Insert places before the given
 * iterator and returns the new node's iterator. Remove drops every occurrence of a value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "datastruct/PtrList.h"

namespace {

std::vector<void*> Items(const CPtrList& list) {
    std::vector<void*> items;
    for (CPtrListIterator it = list.Begin(); it != list.End(); ++it) items.push_back(*it);
    return items;
}

TEST(PtrListTest, NodesComeFromChunksOf32AndAreReused) {
    int values[40];
    CPtrList list;
    // The sentinel already takes one node of the first chunk, so only 31 items fit before a second
    // chunk is needed.
    EXPECT_EQ(1, list.GetAllocator().GetChunkCount());  // the sentinel's
    for (int i = 0; i < 31; i++) list.Insert(list.End(), &values[i]);
    EXPECT_EQ(1, list.GetAllocator().GetChunkCount());
    list.Insert(list.End(), &values[31]);
    EXPECT_EQ(2, list.GetAllocator().GetChunkCount());
    // An erased node is the next one handed out.
    TPtrListNode* erased = list.Begin().GetNode();
    list.Erase(list.Begin());
    // The freed node is reused before any untouched node.
    EXPECT_EQ(erased, list.Insert(list.Begin(), &values[0]).GetNode());
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(list.End(), list.Begin());
    for (int i = 0; i < 32; i++) list.Insert(list.End(), &values[i]);
    // Clear returns the nodes to the allocator, so refilling with 32 items fits in the two
    // existing chunks.
    EXPECT_EQ(2, list.GetAllocator().GetChunkCount());
}

TEST(PtrListTest, InsertEraseAndRemove) {
    int a = 0, b = 0, c = 0, absent = 0;
    CPtrList list;
    list.Insert(list.End(), &a);
    CPtrListIterator at = list.Insert(list.End(), &b);
    list.Insert(at, &c);  // before b
    list.Insert(list.End(), &b);
    list.Insert(list.Begin(), &b);
    EXPECT_EQ((std::vector<void*>{&b, &a, &c, &b, &b}), Items(list));
    list.Remove(&absent);
    EXPECT_EQ(5, list.GetCount());
    // All three copies of b go in one call.
    list.Remove(&b);
    EXPECT_EQ((std::vector<void*>{&a, &c}), Items(list));
    EXPECT_EQ(2, list.GetCount());
    CPtrListIterator last = list.Begin();
    ++last;
    // Erase returns the iterator after the erased node, here the end.
    EXPECT_EQ(list.End(), list.Erase(last));
    EXPECT_EQ((std::vector<void*>{&a}), Items(list));
}

}  // namespace
