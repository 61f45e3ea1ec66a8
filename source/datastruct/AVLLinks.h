// The height-balanced (AVL) tree walks shared by the ordered index and the AVL tree: linking,
// rotations, rebalancing, the searches by key and in-order stepping over nodes of one layout.
// The caller owns the nodes and the root slot; nothing here allocates or locks.
//
// Invariants kept: each child's parent link points back to it; a node's depth is one more than
// its deeper child's (a leaf has 1, an absent child counts 0); child depths differ by at most
// 1; an in-order walk visits objects in non-decreasing order of the compare function, equal
// ones in the order they were inserted.
#ifndef QOMET_DATASTRUCT_AVLLINKS_H
#define QOMET_DATASTRUCT_AVLLINKS_H

struct CAVLNode {
    void* pObject;  // first member: callers read the object straight from a node
    CAVLNode* pParent;
    CAVLNode* pLeft;
    CAVLNode* pRight;  // also the free-list link of the ordered index's node store
    int depth;
};

class CAVLLinks {
public:
    // compare(object, key): exactly 1 when the object orders after the key, -1 before, 0 equal.
    typedef int (*CompareFunc)(const void* object, const void* key);

    // Which nodes a search remembers and where it goes, by compare result + 1 (before, equal,
    // after).
    struct TSearchRule {
        bool remember[3];
        bool goLeft[3];
    };
    static const TSearchRule kFirstEqual;
    static const TSearchRule kLastEqual;
    static const TSearchRule kFirstGreatEqual;
    static const TSearchRule kFirstGreat;
    static const TSearchRule kLastLessEqual;
    static const TSearchRule kLastLess;

    static int Depth(const CAVLNode* node) { return node == nullptr ? 0 : node->depth; }

    // Links a new leaf behind the objects that compare equal to its object, then rebalances.
    static void Insert(CAVLNode*& root, CAVLNode* node, CompareFunc compare);
    // Unlinks a node, putting its in-order neighbour from the deeper side in its place, and
    // rebalances; the node itself is left to the caller.
    static void Unlink(CAVLNode*& root, CAVLNode* node);
    // Restores depths and balance from node up to the root, stopping once a depth is unchanged.
    static void Rebalance(CAVLNode*& root, CAVLNode* node);
    // Puts child in the place of the subtree rooted at old (under old's parent, or as root).
    static void Replace(CAVLNode*& root, CAVLNode* old, CAVLNode* child);

    // One descent from the root; null when no node qualifies. A compare result other than -1, 0
    // or 1 is a design error (fatal).
    static CAVLNode* Search(CAVLNode* root, const void* key, CompareFunc compare,
                            const TSearchRule& rule);
    // The node holding exactly this object pointer among those comparing equal to it, or null.
    static CAVLNode* FindObject(CAVLNode* root, const void* object, CompareFunc compare);

    static CAVLNode* Smallest(CAVLNode* root);
    static CAVLNode* Largest(CAVLNode* root);
    // In-order successor and predecessor through the parent links, null at the ends.
    static CAVLNode* Next(CAVLNode* node);
    static CAVLNode* Prev(CAVLNode* node);

private:
    static void Recompute(CAVLNode* node);
    static void RotateLeft(CAVLNode*& root, CAVLNode* node);
    static void RotateRight(CAVLNode*& root, CAVLNode* node);
};

#endif
