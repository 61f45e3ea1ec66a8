/*
 * Checks a chained hash map with unsigned keys and modulo bucketing: iteration order, duplicate
 * keys, key comparison within a bucket, reuse of freed nodes and clearing. With 53 buckets a key
 * lands in bucket key mod 53, which the inline comments use to predict orders.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datastruct/HashMap.h"

namespace {

typedef CHashMap<unsigned int, std::string, HashInt> CTextMap;

std::vector<std::pair<unsigned int, std::string>> Entries(const CTextMap& map) {
    std::vector<std::pair<unsigned int, std::string>> entries;
    // Range-for walks the map's own iterator, so entries come out in bucket order.
    for (const CTextMap::TNode& node : map) entries.emplace_back(node.key, node.value);
    return entries;
}

TEST(HashMapTest, IteratesBucketByBucketEachChainFromItsNewestEntry) {
    CTextMap map(53);
    map.Insert(54, "a");   // bucket 1
    map.Insert(2, "b");    // bucket 2
    map.Insert(1, "c");    // bucket 1, in front of 54
    map.Insert(53, "d");   // bucket 0
    map.Insert(107, "e");  // bucket 1, in front of 1
    EXPECT_EQ(5, map.GetCount());
    const std::vector<std::pair<unsigned int, std::string>> expected = {
        {53, "d"}, {107, "e"}, {1, "c"}, {54, "a"}, {2, "b"}};
    // Bucket 0 comes first; within bucket 1 the newest entry leads: 107, then 1, then 54.
    EXPECT_EQ(expected, Entries(map));
}

TEST(HashMapTest, DuplicateKeysAreKeptAndTheNewestIsFoundFirst) {
    CTextMap map(53);
    map.Insert(7, "old");
    map.Insert(7, "new");
    EXPECT_EQ(2, map.GetCount());
    ASSERT_NE(nullptr, map.Find(7));
    EXPECT_EQ("new", *map.Find(7));
    // Each Remove takes out only the newest entry for the key, exposing the older one.
    EXPECT_TRUE(map.Remove(7));
    EXPECT_EQ("old", *map.Find(7));
    EXPECT_TRUE(map.Remove(7));
    EXPECT_EQ(nullptr, map.Find(7));
    // Removing a missing key reports false and leaves the count unchanged.
    EXPECT_FALSE(map.Remove(7));
    EXPECT_EQ(0, map.GetCount());
}

TEST(HashMapTest, LookupComparesKeysNotBuckets) {
    CTextMap map(53);
    map.Insert(3, "three");
    // 56 mod 53 = 3, so the lookup reaches key 3's chain and must still reject it by key.
    EXPECT_EQ(nullptr, map.Find(56));  // same bucket, other key
    EXPECT_FALSE(map.Remove(56));
    EXPECT_EQ("three", *map.Find(3));
}

TEST(HashMapTest, RemovedNodesAreReusedByLaterInsertions) {
    CTextMap map(53);
    map.Insert(1, "one");
    map.Insert(2, "two");
    std::string* first = map.Find(1);
    std::string* second = map.Find(2);
    map.Remove(1);
    map.Remove(2);
    map.Insert(30, "thirty");  // the most recently freed node first
    map.Insert(40, "forty");
    // Node 2 was freed last and goes to 30, node 1 goes to 40, so the found pointers equal the old
    // value addresses.
    EXPECT_EQ(second, map.Find(30));
    EXPECT_EQ(first, map.Find(40));
    EXPECT_EQ("thirty", *map.Find(30));
}

TEST(HashMapTest, ClearEmptiesTheMap) {
    // Five buckets give chains of four keys each before Clear.
    CTextMap map(5);
    for (unsigned int key = 0; key < 20; key++) map.Insert(key, std::to_string(key));
    map.Remove(3);
    map.Clear();
    EXPECT_EQ(0, map.GetCount());
    // After Clear the iterator range is empty, and inserting works again.
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_EQ(nullptr, map.Find(4));
    map.Insert(4, "again");
    EXPECT_EQ("again", *map.Find(4));
}

TEST(HashMapTest, LargeKeysUseUnsignedModulo) {
    CHashMap<unsigned int, int, HashInt> map(53);
    map.Insert(42, 0);           // bucket 42
    map.Insert(0xFFFFFFFFu, 1);  // 4294967295 mod 53 = 41
    map.Insert(41, 2);           // bucket 41, in front of 0xFFFFFFFF
    std::vector<unsigned int> keys;
    for (const auto& node : map) keys.push_back(node.key);
    // Bucket 41 holds 41 in front of the larger key, then bucket 42 follows.
    EXPECT_EQ((std::vector<unsigned int>{41, 0xFFFFFFFFu, 42}), keys);
    EXPECT_EQ(1, *map.Find(0xFFFFFFFFu));
}

}  // namespace
