// The AVL tree and the hash index, on a small heap region.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "SmallRegion.h"
#include "datastruct/AVLTree.h"
#include "datastruct/HashIndex.h"

namespace {

// Test item: key alone decides the tree order, and tag records the insertion index so a traversal
// shows where each object ended up.
struct TItem {
    int key;
    int tag;
};

// Three-way compare on key only, giving exactly -1, 0 or 1; tag is ignored, so items with the same
// key compare equal.
int CompareItems(const void* a, const void* b) {
    int x = static_cast<const TItem*>(a)->key;
    int y = static_cast<const TItem*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Always answers 2, a value outside -1..1, so a tree using it hits the compare-function check.
int CompareBadly(const void*, const void*) {
    return 2;
}

class AVLTreeTest : public SmallRegionTest {
protected:
    // The base region is set up first, then the allocator; ASSERT_TRUE ends the test at once if
    // init(false) fails.
    void SetUp() override {
        SmallRegionTest::SetUp();
        m_heap = std::make_unique<CNormalMemoryAllocator>();
        ASSERT_TRUE(m_heap->init(false));
    }
    // A null node maps to null, so a search that finds nothing can be compared straight against
    // nullptr.
    static const TItem* Item(const CAVLNode* node) {
        return node == nullptr ? nullptr : static_cast<const TItem*>(node->pObject);
    }
    // Walks getSmallest then getNextNode until null, so the tags come back in tree order.
    static std::vector<int> Tags(CAVLTree& tree) {
        std::vector<int> tags;
        for (CAVLNode* n = tree.getSmallest(); n != nullptr; n = tree.getNextNode(n))
            tags.push_back(Item(n)->tag);
        return tags;
    }
    std::unique_ptr<CNormalMemoryAllocator> m_heap;
};

TEST_F(AVLTreeTest, AscendingInsertsStayBalanced) {
    std::vector<TItem> items(1000);
    CAVLTree tree(100, CompareItems, m_heap.get(), false, -1, 0);
    for (int i = 0; i < 1000; i++) {
        items[i] = TItem{i + 1, i};
        tree.addObject(&items[i]);
    }
    // isValid returns null when the tree checks out with the given node count, or a message
    // otherwise; 999 against 1000 nodes gives "invalid node count".
    EXPECT_EQ(nullptr, tree.isValid(1000));
    // Without rebalancing, ascending keys would make a chain 1000 deep; the bound of 11 keeps it
    // near log2(1000), about 10.
    EXPECT_LE(tree.getRoot()->depth, 11);
    EXPECT_STREQ("invalid node count", tree.isValid(999));
    // Remove every third, then the rest in a scattered order.
    for (int i = 0; i < 1000; i += 3) ASSERT_TRUE(tree.removeObject(&items[i]));
    // Indices 0, 3, …, 999 are 334 items, which leaves 1000 - 334 = 666 nodes.
    EXPECT_EQ(nullptr, tree.isValid(666));
    for (int i = 0; i < 1000; i++) {
        // 7919 shares no factor with 1000, so i*7919 % 1000 visits every index once; e.g. i=1
        // gives 919, and the multiples of 3 already removed are skipped.
        int at = (i * 7919) % 1000;
        if (at % 3 == 0) continue;
        ASSERT_TRUE(tree.removeObject(&items[at])) << at;
    }
    // With every node removed, the tree is valid with 0 nodes and its root is null.
    EXPECT_EQ(nullptr, tree.isValid(0));
    EXPECT_EQ(nullptr, tree.getRoot());
}

TEST_F(AVLTreeTest, EqualKeysKeepInsertionOrder) {
    // stranger has key 5 like a, b and c but is never inserted, so key searches match it while
    // identity lookups do not.
    TItem a{5, 1}, b{5, 2}, c{5, 3}, low{1, 0}, high{9, 4}, stranger{5, 99};
    CAVLTree tree(8, CompareItems, m_heap.get(), false, -1, 0);
    for (TItem* item : {&a, &high, &b, &low, &c}) tree.addObject(item);
    // Equal keys keep their insertion order: low(0), then a(1), b(2), c(3), then high(4).
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Tags(tree));
    EXPECT_EQ(&a, Item(tree.searchFirstEqual(&stranger)));
    EXPECT_EQ(&c, Item(tree.searchLastEqual(&stranger)));
    // findObject needs the very object, not just an equal key, so stranger is not found while b
    // is.
    EXPECT_EQ(nullptr, tree.findObject(&stranger));
    EXPECT_EQ(&b, Item(tree.findObject(&b)));
    // A changed key moves its object.
    b.key = 10;
    // With key 10, b now sorts after high (9), so the tags become 0, 1, 3, 4, 2.
    EXPECT_EQ(&b, Item(tree.updateObject(&b)));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4, 2}), Tags(tree));
    // Updating or removing an object that is not in the tree returns null or false and leaves all
    // 5 nodes in place.
    EXPECT_EQ(nullptr, tree.updateObject(&stranger));
    EXPECT_FALSE(tree.removeObject(&stranger));
    EXPECT_EQ(nullptr, tree.isValid(5));
}

TEST_F(AVLTreeTest, RangeSearches) {
    TItem ten{10, 10}, twenty{20, 20}, thirty{30, 30};
    CAVLTree tree(8, CompareItems, m_heap.get(), false, -1, 0);
    for (TItem* item : {&twenty, &ten, &thirty}) tree.addObject(item);
    TItem k10{10, 0}, k20{20, 0}, k25{25, 0}, k35{35, 0};
    struct Case {
        // A pointer to a member search lets one loop run every search kind against the 10/20/30
        // tree.
        CAVLNode* (CAVLTree::*search)(const void*);
        const TItem* key;
        const TItem* expected;
    };
    // The rows where no match exists: nothing is below 10, nothing is above 35, and no key equals
    // 25.
    const Case cases[] = {
        {&CAVLTree::searchLastLess, &k20, &ten},
        {&CAVLTree::searchLastLessEqual, &k20, &twenty},
        {&CAVLTree::searchFirstGreat, &k20, &thirty},
        {&CAVLTree::searchFirstGreatEqual, &k25, &thirty},
        {&CAVLTree::searchLastLess, &k10, nullptr},
        {&CAVLTree::searchFirstGreat, &k35, nullptr},
        {&CAVLTree::searchFirstEqual, &k25, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Item((tree.*c.search)(c.key)));
    EXPECT_EQ(&ten, Item(tree.getSmallest()));
    EXPECT_EQ(&thirty, Item(tree.getLargest()));
    // The node before the largest (30) is 20.
    EXPECT_EQ(&twenty, Item(tree.getPrevNode(tree.getLargest())));
}

TEST_F(AVLTreeTest, RemoveAllAndReattach) {
    TItem items[20];
    CAVLTree tree(4, CompareItems, m_heap.get(), false, -1, 0);
    for (int i = 0; i < 20; i++) {
        // 7 is coprime with 20, so the keys are 0..19 each once, inserted in a shuffled order.
        items[i] = TItem{(i * 7) % 20, i};
        tree.addObject(&items[i]);
    }
    // Another tree on the same pool blocks sees the same nodes and root.
    CAVLTree again(4, CompareItems, m_heap.get(), true, tree.getReuseID(), 0);
    EXPECT_EQ(tree.getRoot(), again.getRoot());
    // Since both trees see the same nodes, again validates the same 20 nodes.
    EXPECT_EQ(nullptr, again.isValid(20));

    // After removeAll the tree is empty but still usable: adding one item gives a valid one-node
    // tree.
    tree.removeAll();
    EXPECT_EQ(nullptr, tree.getRoot());
    EXPECT_EQ(nullptr, tree.getSmallest());
    tree.addObject(&items[3]);
    EXPECT_EQ(nullptr, tree.isValid(1));
    CRecordingLogger logger;
    tree.output(&logger);
    // The output starts with "\nCAVLTree" at position 0 and includes a "CFixMem:" part.
    EXPECT_EQ(0u, logger.text.find("\nCAVLTree"));
    EXPECT_NE(std::string::npos, logger.text.find("CFixMem:"));
}

TEST_F(AVLTreeTest, ValidityCheckFindsBrokenTrees) {
    TItem items[7];
    CAVLTree tree(8, CompareItems, m_heap.get(), false, -1, 0);
    for (int i = 0; i < 7; i++) {
        items[i] = TItem{i, i};
        tree.addObject(&items[i]);
    }
    CAVLNode* root = tree.getRoot();
    // Raising the stored depth of the root breaks the node check; it is restored before the order
    // check so that only one fault is present at a time.
    root->depth++;
    EXPECT_STREQ("Node invalid", tree.isValid(-1));
    root->depth--;
    items[0].key = 100;  // the smallest now orders after everything
    EXPECT_STREQ("Order invalid", tree.isValid(-1));
    items[0].key = 0;
    // With both faults undone, the tree checks out again.
    EXPECT_EQ(nullptr, tree.isValid(-1));

    // The bad compare ends the process, so it runs in a child; the test reads whether the child
    // died by a signal and what it printed.
    TChildOutcome out = RunInChild([&] {
        CAVLTree bad(8, CompareBadly, m_heap.get(), false, -1, 0);
        // The search compares items[1] with the stored node and gets 2 back.
        bad.addObject(&items[0]);
        bad.searchFirstEqual(&items[1]);
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_NE(std::string::npos,
              out.output.find("DesignError:Invalid return value of compare function"));
}

TEST_F(AVLTreeTest, HashIndexTakesAPrimeBucketCount) {
    struct Case {
        int size;
        int buckets;
    };
    // Each size maps to the smallest of the listed primes that is not below it: 54 is just past
    // 53, so it gets 97; 100 is past 97, so it gets 193.
    const Case cases[] = {{100, 193}, {53, 53}, {1, 53}, {54, 97}, {1610612741, 1610612741}};
    for (const Case& c : cases) EXPECT_EQ(c.buckets, CHashIndex::BucketCountFor(c.size));
    // One past the largest prime gets 0.
    EXPECT_EQ(0, CHashIndex::BucketCountFor(1610612742));

    CHashIndex index(100, m_heap.get(), false, -1, 0);
    EXPECT_EQ(193, index.getBucketCount());
    // The pool holds one object per bucket, and the first 16 bytes of the first bucket start as
    // zero.
    EXPECT_EQ(193, index.getPool()->getCount());
    const auto* first = static_cast<const unsigned char*>(index.getPool()->getObject(0));
    EXPECT_EQ(std::vector<unsigned char>(16, 0), std::vector<unsigned char>(first, first + 16));

    TChildOutcome out =
        RunInChild([&] { CHashIndex huge(2000000000, m_heap.get(), false, -1, 0); });
    EXPECT_NE(std::string::npos, out.output.find("RuntimeError:Too large hash size"));
}

}  // namespace
