/*
 * Wraps the AVLLinks operations around a pool of fixed-size node units. A holder node's parent
 * field stores the root, so the root slot lives in the pool as well. An add takes a unit and
 * Inserts it, a removal Unlinks the node and frees its unit, and a key change is handled as a
 * removal followed by an add. Searches pass the tree's compare function and one of the shared rule
 * tables, and isValid walks the whole tree checking links, depths, balance and order.
 */
#include "datastruct/AVLTree.h"

#include <cstring>

#include "utility/FatalError.h"
#include "utility/Logger.h"

CAVLTree::CAVLTree(int maxUnit, int (*compare)(const void*, const void*),
                   IMemoryAllocator* allocator, bool reuse, int reuseId, int readOnly)
    : m_pool(new CFixMem(AVL_NODE_UNIT, maxUnit + 1, allocator, reuse, reuseId, readOnly, 1)),
      m_compare(compare),
      m_holder(nullptr) {
    // An invalid pool is fatal here only for a fresh tree; a reused pool is checked below with its
    // own message.
    if (!m_pool->isValid() && !reuse) RAISE_RUNTIME_ERROR("Insufficient memory space");
    if (!reuse) {
        // The holder is allocated before any node, so it is pool unit 0, where a reattaching
        // process looks for it.
        m_holder = NewNode(nullptr);
        setRoot(nullptr);
        return;
    }
    if (!m_pool->isValid() || m_pool->getCount() < 1) RAISE_RUNTIME_ERROR("Reuse invalid index");
    // A reattached holder keeps its parent field, so the old root and the nodes below it come back
    // as they were.
    m_holder = static_cast<CAVLNode*>(const_cast<void*>(m_pool->getObject(0)));
    if (m_holder == nullptr) RAISE_RUNTIME_ERROR("Reuse invalid index");
}

CAVLTree::~CAVLTree() {
    CHECK_TYPE("CAVLTree");
    delete m_pool;
}

int CAVLTree::isA(const char* name) const {
    return std::strcmp(name, "CAVLTree") == 0 || CBaseObject::isA(name);
}

void CAVLTree::output(CLogger* logger, int indent) {
    CHECK_TYPE("CAVLTree");
    logger->output(indent, 0, "CAVLTree");
    m_pool->output(logger, indent + 1);
}

CAVLNode* CAVLTree::NewNode(const void* object) {
    auto* node = static_cast<CAVLNode*>(m_pool->alloc());
    if (node == nullptr) RAISE_RUNTIME_ERROR("Insufficient memory space");
    node->pObject = const_cast<void*>(object);
    return node;
}

CAVLNode* CAVLTree::addObject(const void* object) {
    CAVLNode* node = NewNode(object);
    // The root slot is passed by reference, so rotations at the top rewrite the holder's parent
    // field.
    CAVLLinks::Insert(m_holder->pParent, node, m_compare);
    return node;
}

void CAVLTree::removeNode(CAVLNode* node) {
    CAVLLinks::Unlink(m_holder->pParent, node);
    m_pool->free(node);
}

CAVLNode* CAVLTree::updateNode(CAVLNode* node) {
    const void* object = node->pObject;
    // The node's unit goes back to the pool before the object is added again; callers must keep
    // the returned node instead of the old one.
    removeNode(node);
    return addObject(object);
}

CAVLNode* CAVLTree::findObject(const void* object) {
    return CAVLLinks::FindObject(getRoot(), object, m_compare);
}

CAVLNode* CAVLTree::updateObject(const void* object) {
    CAVLNode* node = findObject(object);
    return node == nullptr ? nullptr : updateNode(node);
}

bool CAVLTree::removeObject(const void* object) {
    CAVLNode* node = findObject(object);
    if (node == nullptr) return false;
    removeNode(node);
    return true;
}

void CAVLTree::removeAll() {
    m_pool->freeAll();
    // freeAll releases the holder as well, so a new holder is taken and its root is cleared.
    m_holder = NewNode(nullptr);
    setRoot(nullptr);
}

CAVLNode* CAVLTree::searchFirstEqual(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kFirstEqual);
}

CAVLNode* CAVLTree::searchLastEqual(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kLastEqual);
}

CAVLNode* CAVLTree::searchLastLess(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kLastLess);
}

CAVLNode* CAVLTree::searchLastLessEqual(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kLastLessEqual);
}

CAVLNode* CAVLTree::searchFirstGreat(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kFirstGreat);
}

CAVLNode* CAVLTree::searchFirstGreatEqual(const void* key) {
    return CAVLLinks::Search(getRoot(), key, m_compare, CAVLLinks::kFirstGreatEqual);
}

// The node count of the subtree; clears ok at a wrong parent link, depth or balance.
int CAVLTree::CheckNodes(const CAVLNode* node, const CAVLNode* parent, bool* ok) const {
    if (node == nullptr) return 0;
    if (node->pParent != parent) *ok = false;
    int l = CAVLLinks::Depth(node->pLeft);
    int r = CAVLLinks::Depth(node->pRight);
    if (node->depth != (l > r ? l : r) + 1 || l - r > 1 || r - l > 1) *ok = false;
    return 1 + CheckNodes(node->pLeft, node, ok) + CheckNodes(node->pRight, node, ok);
}

// In-order walk comparing each node with the one visited before it.
bool CAVLTree::CheckOrder(CAVLNode* node, CAVLNode** last) const {
    if (node == nullptr) return true;
    if (!CheckOrder(node->pLeft, last)) return false;
    // Only a predecessor that orders strictly after the node fails; equal neighbours are allowed.
    if (*last != nullptr && m_compare((*last)->pObject, node->pObject) > 0) return false;
    *last = node;
    return CheckOrder(node->pRight, last);
}

const char* CAVLTree::isValid(int count) {
    bool ok = true;
    int nodes = CheckNodes(getRoot(), nullptr, &ok);
    if (!ok) return "Node invalid";
    CAVLNode* last = nullptr;
    if (!CheckOrder(getRoot(), &last)) return "Order invalid";
    // This pass steps with Next through the parent links, so it also checks that stepping agrees
    // with the recursive in-order walk.
    for (CAVLNode* node = getSmallest(); node != nullptr;) {
        CAVLNode* next = getNextNode(node);
        if (next != nullptr && m_compare(node->pObject, next->pObject) > 0) return "compare failed";
        node = next;
    }
    // nodes counts only the tree's nodes, not the holder.
    if (count != -1 && nodes != count) return "invalid node count";
    return nullptr;
}
