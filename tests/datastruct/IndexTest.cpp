/*
 * Tests a balanced tree index over object pointers ordered by a comparison callback: against a
 * multiset model under random inserts, removals and searches, plus rotation, equal keys, range
 * searches, invalid compare results and node reuse. CheckSubtree verifies the structure after
 * changes: each node's parent link, a depth one more than its deeper child, and child depths
 * differing by at most one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "FatalCapture.h"
#include "datastruct/Index.h"

namespace {

struct TItem {
    int key;
};

// Returns exactly -1, 0 or 1, which the index's searches require.
int CompareItems(const void* object, const void* key) {
    int a = static_cast<const TItem*>(object)->key;
    int b = static_cast<const TItem*>(key)->key;
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Checks parent links, depths, balance and order; returns the subtree's depth.
int CheckSubtree(const CIndexNode* node, const CIndexNode* parent) {
    // An empty subtree has depth 0, so a leaf has depth 1.
    if (node == nullptr) return 0;
    EXPECT_EQ(parent, node->pParent);
    int l = CheckSubtree(node->pLeft, node);
    int r = CheckSubtree(node->pRight, node);
    EXPECT_LE(std::abs(l - r), 1);
    EXPECT_EQ(std::max(l, r) + 1, node->depth);
    return node->depth;
}

std::vector<TItem*> InOrder(CIndex& index) {
    std::vector<TItem*> items;
    for (CIndexNode* n = index.getSmallest(); n != nullptr; n = index.getNextNode(n))
        items.push_back(static_cast<TItem*>(n->pObject));
    return items;
}

std::vector<TItem*> Backwards(CIndex& index) {
    std::vector<TItem*> items;
    for (CIndexNode* n = index.getLargest(); n != nullptr; n = index.getPrevNode(n))
        items.push_back(static_cast<TItem*>(n->pObject));
    // Walking back from the largest gives reverse order; reversing it lets the same expected
    // vector check both directions.
    std::reverse(items.begin(), items.end());
    return items;
}

const TItem* Object(const CIndexNode* node) {
    return node == nullptr ? nullptr : static_cast<const TItem*>(node->pObject);
}

struct ByKey {
    bool operator()(const TItem* a, const TItem* b) const { return a->key < b->key; }
};

// The index against std::multiset, which also keeps equal keys in insertion order.
TEST(IndexTest, AgreesWithMultisetUnderRandomOperations) {
    // A fixed seed keeps the sequence reproducible; 600 items over 60 keys give about ten items
    // per key, so equal keys are common.
    std::mt19937 random(20240601);
    std::vector<TItem> items(600);
    for (TItem& item : items) item.key = static_cast<int>(random() % 60);
    std::vector<bool> present(items.size(), false);
    CIndex index(CompareItems);
    std::multiset<TItem*, ByKey> model;

    for (int step = 0; step < 6000; step++) {
        size_t i = random() % items.size();
        TItem* item = &items[i];
        // Two of the four outcomes insert, so the index tends to grow while removals and searches
        // run alongside.
        switch (random() % 4) {
            case 0:
            case 1:
                if (!present[i]) {
                    ASSERT_EQ(item, Object(index.addObject(item)));
                    model.insert(item);
                    present[i] = true;
                }
                break;
            case 2: {
                // Only the exact pointer is erased from the model, matching the index, which
                // removes by identity among equal keys.
                index.removeObject(item);  // also for items not in the index
                auto range = model.equal_range(item);
                for (auto it = range.first; it != range.second; ++it) {
                    if (*it == item) {
                        model.erase(it);
                        break;
                    }
                }
                present[i] = false;
                break;
            }
            case 3: {
                EXPECT_EQ(present[i] ? item : nullptr, Object(index.findObject(item)));
                // Search keys span -2 to 61, reaching past both ends of the stored range 0 to 59.
                TItem key = {static_cast<int>(random() % 64) - 2};
                auto lower = model.lower_bound(&key);
                auto upper = model.upper_bound(&key);
                EXPECT_EQ(lower == model.end() ? nullptr : *lower,
                          Object(index.searchFirstGreatEqual(&key)));
                EXPECT_EQ(upper == model.end() ? nullptr : *upper,
                          Object(index.searchFirstGreat(&key)));
                // For equal keys the first match is the lower bound and the last is the element
                // just before the upper bound.
                EXPECT_EQ(lower == upper ? nullptr : *lower, Object(index.searchFirstEqual(&key)));
                EXPECT_EQ(lower == upper ? nullptr : *std::prev(upper),
                          Object(index.searchLastEqual(&key)));
                EXPECT_EQ(lower == model.begin() ? nullptr : *std::prev(lower),
                          Object(index.searchLastLess(&key)));
                EXPECT_EQ(upper == model.begin() ? nullptr : *std::prev(upper),
                          Object(index.searchLastLessEqual(&key)));
                break;
            }
        }
        ASSERT_EQ(static_cast<int>(model.size()), index.getCount());
        // Full structure checks every 50 steps and on each of the last 99 steps keep the run fast
        // while still covering the end state.
        if (step % 50 == 0 || step > 5900) {
            CheckSubtree(index.getRoot(), nullptr);
            std::vector<TItem*> expected(model.begin(), model.end());
            ASSERT_EQ(expected, InOrder(index)) << step;
            ASSERT_EQ(expected, Backwards(index)) << step;
        }
    }
}

TEST(IndexTest, AscendingInsertsAreRebalanced) {
    TItem items[3] = {{1}, {2}, {3}};
    CIndex index(CompareItems);
    for (TItem& item : items) index.addObject(&item);
    EXPECT_EQ(&items[1], Object(index.getRoot()));
    // Inserting 1, 2, 3 in order would make a chain of depth 3; rebalancing puts 2 at the root
    // with depth 2.
    EXPECT_EQ(2, index.getRoot()->depth);
}

TEST(IndexTest, EqualObjectsKeepInsertionOrderAndAreFoundByPointer) {
    TItem a = {5}, b = {5};
    CIndex index(CompareItems);
    index.addObject(&a);
    index.addObject(&b);
    // The key searches treat a and b as equal, returning the earlier-inserted first and the later
    // last.
    EXPECT_EQ(&a, Object(index.searchFirstEqual(&b)));
    EXPECT_EQ(&b, Object(index.searchLastEqual(&a)));
    EXPECT_EQ((std::vector<TItem*>{&a, &b}), InOrder(index));
    EXPECT_EQ(&b, Object(index.findObject(&b)));
    TItem stranger = {5};
    // A different object with the same key is not in the index, so removing it changes nothing.
    index.removeObject(&stranger);
    EXPECT_EQ(2, index.getCount());
    EXPECT_EQ((std::vector<TItem*>{&a, &b}), InOrder(index));
}

TEST(IndexTest, RangeSearches) {
    TItem items[3] = {{10}, {20}, {30}};
    CIndex index(CompareItems);
    for (TItem& item : items) index.addObject(&item);
    struct Case {
        CIndexNode* (CIndex::*search)(const void*);
        int key;
        const TItem* expected;
    };
    const Case cases[] = {
        {&CIndex::searchFirstGreatEqual, 20, &items[1]},
        {&CIndex::searchFirstGreat, 20, &items[2]},
        {&CIndex::searchLastLess, 20, &items[0]},
        {&CIndex::searchLastLessEqual, 25, &items[1]},
        {&CIndex::searchFirstGreat, 30, nullptr},
        {&CIndex::searchLastLess, 10, nullptr},
        {&CIndex::searchFirstEqual, 25, nullptr},
        {&CIndex::searchFirstGreatEqual, 5, &items[0]},
    };
    for (const Case& c : cases) {
        TItem key = {c.key};
        // Member-function pointers let one loop run every search variant.
        EXPECT_EQ(c.expected, Object((index.*c.search)(&key))) << c.key;
    }
}

TEST(IndexTest, CompareResultOutsideMinusOneToOneIsADesignError) {
    TChildOutcome out = RunInChild([] {
        CIndex index([](const void*, const void*) { return 2; });
        TItem a = {1};
        index.addObject(&a);  // insertion only looks at the sign
        // The search meets a compare result of 2 and must abort.
        index.searchFirstEqual(&a);
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(0u, out.output.rfind("DesignError:Invalid return value of compare function", 0))
        << out.output;
}

TEST(IndexTest, ClearEmptiesAndReusesTheFirstBlock) {
    std::vector<TItem> items(40);
    for (size_t i = 0; i < items.size(); i++) items[i].key = static_cast<int>(i);
    CIndex index(CompareItems);
    CIndexNode* first = index.addObject(&items[0]);
    for (size_t i = 1; i < items.size(); i++) index.addObject(&items[i]);
    index.clear();
    EXPECT_EQ(nullptr, index.getSmallest());
    EXPECT_EQ(nullptr, index.getRoot());
    EXPECT_EQ(0, index.getCount());
    // After clear, the first node handed out is the same one the first insertion got.
    EXPECT_EQ(first, index.addObject(&items[5]));
    EXPECT_EQ(1, index.getCount());
}

TEST(IndexTest, RemovedNodesAreReused) {
    TItem a = {1}, b = {2};
    CIndex index(CompareItems);
    index.addObject(&a);
    CIndexNode* node = index.addObject(&b);
    index.removeObject(&b);
    // A removed node is handed out again by the next insertion.
    EXPECT_EQ(node, index.addObject(&b));
}

}  // namespace
