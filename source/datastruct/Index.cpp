/*
 * Keeps nodes in a store of fixed blocks handed out in sequence, with freed nodes pushed onto a
 * free list that alloc drains first. All tree shaping, searching and stepping is left to CAVLLinks
 * with the stored compare function. Removal first moves objects down the tree so that only a leaf
 * is ever unlinked.
 */
#include "datastruct/Index.h"

#include <cstddef>

CIndex::CIndex(CompareFunc compare)
    : m_used(0), m_compare(compare), m_root(nullptr), m_count(0), m_freeList(nullptr) {
    // The first block is made here and clear keeps it, so the store is never empty.
    m_blocks.push_back(new CIndexNode[kBlockNodes]);
}

CIndex::~CIndex() {
    for (CIndexNode* block : m_blocks) delete[] block;
}

CIndexNode* CIndex::alloc() {
    if (m_freeList != nullptr) {
        CIndexNode* node = m_freeList;
        // Free nodes are chained through pRight.
        m_freeList = node->pRight;
        return node;
    }
    // With one block and m_used 12 a second block is added, and node 12 is block 1, slot 0.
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
    // The free list is dropped with the blocks because its nodes may lie in them; later nodes come
    // again from block 0, slot 0.
    for (size_t i = 1; i < m_blocks.size(); i++) delete[] m_blocks[i];
    m_blocks.resize(1);
    m_used = 0;
    m_root = nullptr;
    m_count = 0;
    m_freeList = nullptr;
}

void CIndex::alterTree(CIndexNode* node) {
    CAVLLinks::Rebalance(m_root, node);
}

CIndexNode* CIndex::addObject(void* object) {
    CIndexNode* node = alloc();
    node->pObject = object;
    CAVLLinks::Insert(m_root, node, m_compare);
    m_count++;
    return node;
}

void CIndex::removeNode(CIndexNode* node) {
    // Walk down, pulling the neighbouring object up from the deeper side, until a leaf remains.
    while (node->pLeft != nullptr || node->pRight != nullptr) {
        CIndexNode* next;
        // The deeper side gives up its neighbour in order: the rightmost node on the left or the
        // leftmost on the right, equal depths taking the right. Copying that object up keeps the
        // in-order sequence, and the loop repeats from the neighbour's old place.
        if (CAVLLinks::Depth(node->pLeft) > CAVLLinks::Depth(node->pRight)) {
            next = node->pLeft;
            while (next->pRight != nullptr) next = next->pRight;
        } else {
            next = node->pRight;
            while (next->pLeft != nullptr) next = next->pLeft;
        }
        node->pObject = next->pObject;
        node = next;
    }
    // Here the node has no children.
    CAVLLinks::Unlink(m_root, node);
    free(node);
}

void CIndex::removeObject(void* object) {
    CIndexNode* node = findObject(object);
    if (node == nullptr) return;
    removeNode(node);
    // The count drops only when a node was found; removeNode leaves it alone.
    m_count--;
}

CIndexNode* CIndex::findObject(void* object) {
    return CAVLLinks::FindObject(m_root, object, m_compare);
}

CIndexNode* CIndex::searchFirstEqual(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kFirstEqual);
}

CIndexNode* CIndex::searchLastEqual(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kLastEqual);
}

CIndexNode* CIndex::searchFirstGreatEqual(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kFirstGreatEqual);
}

CIndexNode* CIndex::searchFirstGreat(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kFirstGreat);
}

CIndexNode* CIndex::searchLastLessEqual(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kLastLessEqual);
}

CIndexNode* CIndex::searchLastLess(const void* key) {
    return CAVLLinks::Search(m_root, key, m_compare, CAVLLinks::kLastLess);
}

CIndexNode* CIndex::getSmallest() {
    return CAVLLinks::Smallest(m_root);
}

CIndexNode* CIndex::getLargest() {
    return CAVLLinks::Largest(m_root);
}

CIndexNode* CIndex::getNextNode(CIndexNode* node) {
    return CAVLLinks::Next(node);
}

CIndexNode* CIndex::getPrevNode(CIndexNode* node) {
    return CAVLLinks::Prev(node);
}
