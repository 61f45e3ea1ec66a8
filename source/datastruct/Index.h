// CIndex: an ordered index of object pointers that it does not own, kept as a height-balanced
// (AVL) binary tree in the order of a three-way compare function, with equality and range
// searches in logarithmic time. Equal objects may occur several times and keep the order in
// which they were added. Nodes come from a pool that grows in blocks of 12 and are reused.
//
// No lock: an index belongs to one thread, or its owner locks around it.
#ifndef QOMET_DATASTRUCT_INDEX_H
#define QOMET_DATASTRUCT_INDEX_H

#include <vector>

#include "datastruct/AVLLinks.h"

typedef CAVLNode CIndexNode;

class CIndex {
public:
    // compare(object, key): exactly 1 when the object orders after the key, -1 before, 0 equal.
    typedef CAVLLinks::CompareFunc CompareFunc;

    explicit CIndex(CompareFunc compare);
    // Frees the node store; the objects stay.
    virtual ~CIndex();
    CIndex(const CIndex&) = delete;
    CIndex& operator=(const CIndex&) = delete;

    // Inserts the object behind the objects that compare equal to it; returns its node.
    CIndexNode* addObject(void* object);
    // Removes the node holding exactly this pointer; nothing when there is none.
    void removeObject(void* object);
    // The node holding exactly this pointer, or null.
    CIndexNode* findObject(void* object);
    // Removes one node without changing the object count (removeObject does). Objects may move
    // between nodes: a node pointer taken before may afterwards hold another object or be free.
    void removeNode(CIndexNode* node);

    // The searches: null when there is no such node. A compare result other than -1, 0 or 1 met
    // on the way is a design error.
    CIndexNode* searchFirstEqual(const void* key);
    CIndexNode* searchLastEqual(const void* key);
    CIndexNode* searchFirstGreatEqual(const void* key);
    CIndexNode* searchFirstGreat(const void* key);
    CIndexNode* searchLastLessEqual(const void* key);
    CIndexNode* searchLastLess(const void* key);

    CIndexNode* getSmallest();
    CIndexNode* getLargest();
    // In-order successor and predecessor, null at the ends.
    CIndexNode* getNextNode(CIndexNode* node);
    CIndexNode* getPrevNode(CIndexNode* node);

    int getCount() const { return m_count; }
    CIndexNode* getRoot() const { return m_root; }

    // Empties the index and reduces the node store to its first block.
    void clear();

    // The node pool and the rebalancing walk from a node up to the root.
    CIndexNode* alloc();
    void free(CIndexNode* node);
    void alterTree(CIndexNode* node);

private:
    static const int kBlockNodes = 12;

    std::vector<CIndexNode*> m_blocks;  // node store: blocks of kBlockNodes nodes
    int m_used;                         // nodes of the store handed out so far
    CompareFunc m_compare;
    CIndexNode* m_root;
    int m_count;
    CIndexNode* m_freeList;
};

#endif
