// CAVLTree: a height-balanced search tree of object pointers (not owned) ordered by a caller's
// three-way compare function, equal keys kept in insertion order. Its nodes, the root holder
// included, live in a fixed-size pool, so that a tree built in a shared-memory region can be
// reattached by a restarted process together with its nodes: unit 0 of the pool is the holder,
// whose parent field is the root.
//
// Not locked: a tree belongs to one thread at a time.
#ifndef QOMET_DATASTRUCT_AVLTREE_H
#define QOMET_DATASTRUCT_AVLTREE_H

#include "datastruct/AVLLinks.h"
#include "datastruct/FixMem.h"
#include "utility/BaseObject.h"

const int AVL_NODE_UNIT = 40;
static_assert(sizeof(CAVLNode) == AVL_NODE_UNIT, "one pool unit per node");

class CAVLTree : public CBaseObject {
public:
    // compare(a, b): -1 when a orders before b, 0 equal, 1 after. The pool holds maxUnit nodes
    // per block and the holder. Reusing, the reattached pool must hold the holder, else a fatal
    // runtime error "Reuse invalid index".
    CAVLTree(int maxUnit, int (*compare)(const void*, const void*), IMemoryAllocator* allocator,
             bool reuse, int reuseId, int readOnly);
    // Destroys the pool object; its blocks stay in the allocator's region.
    ~CAVLTree() override;
    CAVLTree(const CAVLTree&) = delete;
    CAVLTree& operator=(const CAVLTree&) = delete;

    int isA(const char* name) const override;
    const char* getType() const override { return "CAVLTree"; }
    // "CAVLTree", then the pool one level deeper.
    void output(CLogger* logger, int indent = 0) override;

    CAVLNode* getRoot() const { return m_holder->pParent; }
    void setRoot(CAVLNode* root) { m_holder->pParent = root; }

    // Inserts the object behind those equal to it; its node.
    CAVLNode* addObject(const void* object);
    // Removes the node and returns it to the pool.
    void removeNode(CAVLNode* node);
    // For an object whose key changed: removes and adds it again; the new node.
    CAVLNode* updateNode(CAVLNode* node);
    // The node holding exactly this object pointer, or null.
    CAVLNode* findObject(const void* object);
    // findObject, then updateNode; null when not found.
    CAVLNode* updateObject(const void* object);
    // findObject, then removeNode; false when not found.
    bool removeObject(const void* object);
    // Frees every node; an empty tree.
    void removeAll();

    CAVLNode* getSmallest() { return CAVLLinks::Smallest(getRoot()); }
    CAVLNode* getLargest() { return CAVLLinks::Largest(getRoot()); }
    CAVLNode* getNextNode(CAVLNode* node) { return CAVLLinks::Next(node); }
    CAVLNode* getPrevNode(CAVLNode* node) { return CAVLLinks::Prev(node); }

    // The key is the compare function's second argument. Null when no node qualifies; a
    // compare result other than -1, 0 or 1 is a design error (fatal).
    CAVLNode* searchFirstEqual(const void* key);
    CAVLNode* searchLastEqual(const void* key);
    CAVLNode* searchLastLess(const void* key);
    CAVLNode* searchLastLessEqual(const void* key);
    CAVLNode* searchFirstGreat(const void* key);
    CAVLNode* searchFirstGreatEqual(const void* key);

    // The pool's reuse number, with which a restarted process reattaches the tree.
    int getReuseID() const { return m_pool->GetReuseID(); }

    // Null when the tree is sound, else the first failure: "Node invalid", "Order invalid",
    // "compare failed" or "invalid node count" (count -1 accepts any count).
    const char* isValid(int count);

private:
    CAVLNode* NewNode(const void* object);
    int CheckNodes(const CAVLNode* node, const CAVLNode* parent, bool* ok) const;
    bool CheckOrder(CAVLNode* node, CAVLNode** last) const;

    CFixMem* m_pool;
    CAVLLinks::CompareFunc m_compare;
    CAVLNode* m_holder;  // pool unit 0; its parent field is the root
};

#endif
