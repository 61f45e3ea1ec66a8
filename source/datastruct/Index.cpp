#include "datastruct/Index.h"

#include "utility/FatalError.h"

CIndex::CIndex(CompareFunc compare)
    : m_used(0), m_compare(compare), m_root(nullptr), m_count(0), m_freeList(nullptr) {
    m_blocks.push_back(new CIndexNode[kBlockNodes]);
}

CIndex::~CIndex() {
    for (CIndexNode* block : m_blocks) delete[] block;
}

CIndexNode* CIndex::alloc() {
    if (m_freeList != nullptr) {
        CIndexNode* node = m_freeList;
        m_freeList = node->pRight;
        return node;
    }
    if (m_used == static_cast<int>(m_blocks.size()) * kBlockNodes)
        m_blocks.push_back(new CIndexNode[kBlockNodes]);
    CIndexNode* node = &m_blocks[m_used / kBlockNodes][m_used % kBlockNodes];
    m_used++;
    return node;
}

void CIndex::free(CIndexNode* node) {
    node->pRight = m_freeList;
    m_freeList = node;
}

void CIndex::clear() {
    for (size_t i = 1; i < m_blocks.size(); i++) delete[] m_blocks[i];
    m_blocks.resize(1);
    m_used = 0;
    m_root = nullptr;
    m_count = 0;
    m_freeList = nullptr;
}

void CIndex::Recompute(CIndexNode* node) {
    int l = Depth(node->pLeft);
    int r = Depth(node->pRight);
    node->depth = (l > r ? l : r) + 1;
}

void CIndex::Replace(CIndexNode* old, CIndexNode* child) {
    CIndexNode* parent = old->pParent;
    if (child != nullptr) child->pParent = parent;
    if (parent == nullptr)
        m_root = child;
    else if (parent->pLeft == old)
        parent->pLeft = child;
    else
        parent->pRight = child;
}

// The right child takes the node's place; the node becomes its left child and takes its former
// left subtree as its own right subtree.
void CIndex::RotateLeft(CIndexNode* node) {
    CIndexNode* r = node->pRight;
    Replace(node, r);
    node->pRight = r->pLeft;
    if (node->pRight != nullptr) node->pRight->pParent = node;
    r->pLeft = node;
    node->pParent = r;
    Recompute(node);
    Recompute(r);
}

// The mirror of RotateLeft.
void CIndex::RotateRight(CIndexNode* node) {
    CIndexNode* l = node->pLeft;
    Replace(node, l);
    node->pLeft = l->pRight;
    if (node->pLeft != nullptr) node->pLeft->pParent = node;
    l->pRight = node;
    node->pParent = l;
    Recompute(node);
    Recompute(l);
}

void CIndex::alterTree(CIndexNode* node) {
    while (node != nullptr) {
        int l = Depth(node->pLeft);
        int r = Depth(node->pRight);
        CIndexNode* parent = node->pParent;
        if (r - l >= 2) {
            CIndexNode* right = node->pRight;
            if (Depth(right->pLeft) > Depth(right->pRight)) RotateRight(right);
            RotateLeft(node);
        } else if (l - r >= 2) {
            CIndexNode* left = node->pLeft;
            if (Depth(left->pLeft) < Depth(left->pRight)) RotateLeft(left);
            RotateRight(node);
        } else {
            int depth = (l > r ? l : r) + 1;
            if (depth == node->depth) return;
            node->depth = depth;
        }
        node = parent;
    }
}

CIndexNode* CIndex::addObject(void* object) {
    CIndexNode* node = alloc();
    node->pObject = object;
    node->pLeft = node->pRight = nullptr;
    node->depth = 1;
    node->pParent = nullptr;
    if (m_root == nullptr) {
        m_root = node;
    } else {
        CIndexNode* at = m_root;
        for (;;) {
            CIndexNode*& child = m_compare(object, at->pObject) < 0 ? at->pLeft : at->pRight;
            if (child == nullptr) {
                child = node;
                node->pParent = at;
                break;
            }
            at = child;
        }
        alterTree(node->pParent);
    }
    m_count++;
    return node;
}

void CIndex::removeNode(CIndexNode* node) {
    // Walk down, pulling the neighbouring object up from the deeper side, until a leaf remains.
    while (node->pLeft != nullptr || node->pRight != nullptr) {
        CIndexNode* next;
        if (Depth(node->pLeft) > Depth(node->pRight)) {
            next = node->pLeft;
            while (next->pRight != nullptr) next = next->pRight;
        } else {
            next = node->pRight;
            while (next->pLeft != nullptr) next = next->pLeft;
        }
        node->pObject = next->pObject;
        node = next;
    }
    CIndexNode* parent = node->pParent;
    Replace(node, nullptr);
    alterTree(parent);
    free(node);
}

void CIndex::removeObject(void* object) {
    CIndexNode* node = findObject(object);
    if (node == nullptr) return;
    removeNode(node);
    m_count--;
}

CIndexNode* CIndex::findObject(void* object) {
    for (CIndexNode* node = searchFirstEqual(object); node != nullptr; node = getNextNode(node)) {
        if (m_compare(node->pObject, object) != 0) break;
        if (node->pObject == object) return node;
    }
    return nullptr;
}

CIndexNode* CIndex::search(const void* key, const TSearchRule& rule) {
    CIndexNode* found = nullptr;
    CIndexNode* node = m_root;
    while (node != nullptr) {
        int result = m_compare(node->pObject, key);
        if (result < -1 || result > 1)
            RAISE_DESIGN_ERROR("Invalid return value of compare function");
        if (rule.remember[result + 1]) found = node;
        node = rule.goLeft[result + 1] ? node->pLeft : node->pRight;
    }
    return found;
}

// Rules indexed by compare(object, key) + 1: {before, equal, after}.
CIndexNode* CIndex::searchFirstEqual(const void* key) {
    static const TSearchRule rule = {{false, true, false}, {false, true, true}};
    return search(key, rule);
}

CIndexNode* CIndex::searchLastEqual(const void* key) {
    static const TSearchRule rule = {{false, true, false}, {false, false, true}};
    return search(key, rule);
}

CIndexNode* CIndex::searchFirstGreatEqual(const void* key) {
    static const TSearchRule rule = {{false, true, true}, {false, true, true}};
    return search(key, rule);
}

CIndexNode* CIndex::searchFirstGreat(const void* key) {
    static const TSearchRule rule = {{false, false, true}, {false, false, true}};
    return search(key, rule);
}

CIndexNode* CIndex::searchLastLessEqual(const void* key) {
    static const TSearchRule rule = {{true, true, false}, {false, false, true}};
    return search(key, rule);
}

CIndexNode* CIndex::searchLastLess(const void* key) {
    static const TSearchRule rule = {{true, false, false}, {false, true, true}};
    return search(key, rule);
}

CIndexNode* CIndex::getSmallest() {
    CIndexNode* node = m_root;
    if (node == nullptr) return nullptr;
    while (node->pLeft != nullptr) node = node->pLeft;
    return node;
}

CIndexNode* CIndex::getLargest() {
    CIndexNode* node = m_root;
    if (node == nullptr) return nullptr;
    while (node->pRight != nullptr) node = node->pRight;
    return node;
}

CIndexNode* CIndex::getNextNode(CIndexNode* node) {
    if (node->pRight != nullptr) {
        node = node->pRight;
        while (node->pLeft != nullptr) node = node->pLeft;
        return node;
    }
    while (node->pParent != nullptr && node->pParent->pRight == node) node = node->pParent;
    return node->pParent;
}

CIndexNode* CIndex::getPrevNode(CIndexNode* node) {
    if (node->pLeft != nullptr) {
        node = node->pLeft;
        while (node->pRight != nullptr) node = node->pRight;
        return node;
    }
    while (node->pParent != nullptr && node->pParent->pLeft == node) node = node->pParent;
    return node->pParent;
}
