/*
 * Implements AVL operations on caller-owned nodes linked by parent, left and right pointers, each
 * node caching its subtree depth. Insert and Unlink change the links, then hand the lowest changed
 * node to Rebalance, which climbs toward the root fixing depths and rotating at any node whose
 * child depths differ by two. Searches make one descent steered by a TSearchRule table. Next and
 * Prev step in order through the parent links, which lets FindObject scan a run of equal objects.
 */
#include "datastruct/AVLLinks.h"

#include "utility/FatalError.h"

// Rules indexed by compare(object, key) + 1: {before, equal, after}.
const CAVLLinks::TSearchRule CAVLLinks::kFirstEqual = {{false, true, false}, {false, true, true}};
// On an equal node kFirstEqual goes left and kLastEqual goes right, so the last equal node each
// one remembers is the first or the last of the run.
const CAVLLinks::TSearchRule CAVLLinks::kLastEqual = {{false, true, false}, {false, false, true}};
const CAVLLinks::TSearchRule CAVLLinks::kFirstGreatEqual = {{false, true, true},
                                                            {false, true, true}};
const CAVLLinks::TSearchRule CAVLLinks::kFirstGreat = {{false, false, true}, {false, false, true}};
const CAVLLinks::TSearchRule CAVLLinks::kLastLessEqual = {{true, true, false},
                                                          {false, false, true}};
// kLastLess remembers only nodes ordered before the key and turns left on equal; with objects 1 3
// 3 5 and key 3 it ends at 1.
const CAVLLinks::TSearchRule CAVLLinks::kLastLess = {{true, false, false}, {false, true, true}};

void CAVLLinks::Recompute(CAVLNode* node) {
    int l = Depth(node->pLeft);
    int r = Depth(node->pRight);
    node->depth = (l > r ? l : r) + 1;
}

void CAVLLinks::Replace(CAVLNode*& root, CAVLNode* old, CAVLNode* child) {
    CAVLNode* parent = old->pParent;
    if (child != nullptr) child->pParent = parent;
    if (parent == nullptr)
        root = child;
    else if (parent->pLeft == old)
        parent->pLeft = child;
    else
        parent->pRight = child;
}

// The right child takes the node's place; the node becomes its left child and takes its former
// left subtree as its own right subtree.
void CAVLLinks::RotateLeft(CAVLNode*& root, CAVLNode* node) {
    CAVLNode* r = node->pRight;
    Replace(root, node, r);
    node->pRight = r->pLeft;
    if (node->pRight != nullptr) node->pRight->pParent = node;
    r->pLeft = node;
    node->pParent = r;
    Recompute(node);
    Recompute(r);
}

// The mirror of RotateLeft.
void CAVLLinks::RotateRight(CAVLNode*& root, CAVLNode* node) {
    CAVLNode* l = node->pLeft;
    Replace(root, node, l);
    node->pLeft = l->pRight;
    if (node->pLeft != nullptr) node->pLeft->pParent = node;
    l->pRight = node;
    node->pParent = l;
    Recompute(node);
    Recompute(l);
}

void CAVLLinks::Rebalance(CAVLNode*& root, CAVLNode* node) {
    while (node != nullptr) {
        int l = Depth(node->pLeft);
        int r = Depth(node->pRight);
        CAVLNode* parent = node->pParent;
        if (r - l >= 2) {
            CAVLNode* right = node->pRight;
            // Right-left case: when the right child leans left, rotating that child right first
            // leaves a shape that one left rotation balances.
            if (Depth(right->pLeft) > Depth(right->pRight)) RotateRight(root, right);
            RotateLeft(root, node);
        } else if (l - r >= 2) {
            CAVLNode* left = node->pLeft;
            if (Depth(left->pLeft) < Depth(left->pRight)) RotateLeft(root, left);
            RotateRight(root, node);
        } else {
            int depth = (l > r ? l : r) + 1;
            // An unchanged depth cannot change any ancestor's depth, so the climb stops here.
            if (depth == node->depth) return;
            node->depth = depth;
        }
        // parent was read before any rotation, so the climb continues above the new root of the
        // rotated subtree.
        node = parent;
    }
}

void CAVLLinks::Insert(CAVLNode*& root, CAVLNode* node, CompareFunc compare) {
    node->pLeft = node->pRight = nullptr;
    node->depth = 1;
    node->pParent = nullptr;
    if (root == nullptr) {
        root = node;
        return;
    }
    CAVLNode* at = root;
    for (;;) {
        // Equal objects go right, which places the new node after every node that compares equal
        // to it.
        CAVLNode*& child = compare(node->pObject, at->pObject) < 0 ? at->pLeft : at->pRight;
        if (child == nullptr) {
            child = node;
            node->pParent = at;
            break;
        }
        at = child;
    }
    Rebalance(root, node->pParent);
}

void CAVLLinks::Unlink(CAVLNode*& root, CAVLNode* node) {
    if (node->pLeft == nullptr && node->pRight == nullptr) {
        CAVLNode* parent = node->pParent;
        Replace(root, node, nullptr);
        Rebalance(root, parent);
        return;
    }
    CAVLNode* r;
    // Takes the predecessor (rightmost of the left subtree) when the left side is deeper, else the
    // successor (leftmost of the right subtree); either one has at most one child.
    if (Depth(node->pRight) < Depth(node->pLeft)) {
        r = node->pLeft;
        while (r->pRight != nullptr) r = r->pRight;
    } else {
        r = node->pRight;
        while (r->pLeft != nullptr) r = r->pLeft;
    }
    // Rebalancing starts at the lowest node whose subtree changed: r's old parent, or r itself
    // when r was node's own child, because r then sits in node's place directly above that changed
    // slot.
    CAVLNode* start = r->pParent == node ? r : r->pParent;
    Replace(root, r, r->pLeft != nullptr ? r->pLeft : r->pRight);
    r->pLeft = node->pLeft;
    r->pRight = node->pRight;
    r->depth = node->depth;
    if (r->pLeft != nullptr) r->pLeft->pParent = r;
    if (r->pRight != nullptr) r->pRight->pParent = r;
    Replace(root, node, r);
    Rebalance(root, start);
}

CAVLNode* CAVLLinks::Search(CAVLNode* root, const void* key, CompareFunc compare,
                            const TSearchRule& rule) {
    CAVLNode* found = nullptr;
    CAVLNode* node = root;
    while (node != nullptr) {
        int result = compare(node->pObject, key);
        // A result outside -1..1 would index past the three entries of the rule tables.
        if (result < -1 || result > 1)
            RAISE_DESIGN_ERROR("Invalid return value of compare function");
        if (rule.remember[result + 1]) found = node;
        node = rule.goLeft[result + 1] ? node->pLeft : node->pRight;
    }
    return found;
}

CAVLNode* CAVLLinks::FindObject(CAVLNode* root, const void* object, CompareFunc compare) {
    for (CAVLNode* node = Search(root, object, compare, kFirstEqual); node != nullptr;
         node = Next(node)) {
        // Equal objects form one in-order run that begins at the first equal node, so leaving the
        // run ends the scan.
        if (compare(node->pObject, object) != 0) break;
        if (node->pObject == object) return node;
    }
    return nullptr;
}

CAVLNode* CAVLLinks::Smallest(CAVLNode* root) {
    CAVLNode* node = root;
    if (node == nullptr) return nullptr;
    while (node->pLeft != nullptr) node = node->pLeft;
    return node;
}

CAVLNode* CAVLLinks::Largest(CAVLNode* root) {
    CAVLNode* node = root;
    if (node == nullptr) return nullptr;
    while (node->pRight != nullptr) node = node->pRight;
    return node;
}

CAVLNode* CAVLLinks::Next(CAVLNode* node) {
    if (node->pRight != nullptr) return Smallest(node->pRight);
    while (node->pParent != nullptr && node->pParent->pRight == node) node = node->pParent;
    return node->pParent;
}

CAVLNode* CAVLLinks::Prev(CAVLNode* node) {
    if (node->pLeft != nullptr) return Largest(node->pLeft);
    while (node->pParent != nullptr && node->pParent->pLeft == node) node = node->pParent;
    return node->pParent;
}
