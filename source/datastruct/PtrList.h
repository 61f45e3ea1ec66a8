// CPtrList: a doubly linked list of untyped pointers (not owned), circular through a sentinel
// node. Its nodes come from a private CPtrListAllocator, which takes memory from the heap 32
// nodes at a time and reuses erased nodes last-in first-out; nothing goes back to the heap while
// the list lives. Not locked: a list belongs to one thread.
#ifndef QOMET_DATASTRUCT_PTRLIST_H
#define QOMET_DATASTRUCT_PTRLIST_H

struct TPtrListNode {
    TPtrListNode* next;
    TPtrListNode* prev;
    void* data;
};

class CPtrListAllocator {
public:
    static const int kChunkNodes = 32;

    CPtrListAllocator() = default;
    // Frees every chunk, whatever nodes are still in use.
    ~CPtrListAllocator();
    CPtrListAllocator(const CPtrListAllocator&) = delete;
    CPtrListAllocator& operator=(const CPtrListAllocator&) = delete;

    // The head of the free list; a new chunk of 32 nodes first when it is empty.
    TPtrListNode* GetNode();
    // Puts the node at the head of the free list.
    void PutNode(TPtrListNode* node);

    int GetChunkCount() const { return m_chunkCount; }

private:
    // A chunk: the address of the next chunk, then 32 nodes.
    struct TChunk {
        TChunk* next;
        TPtrListNode nodes[kChunkNodes];
    };

    TChunk* m_chunks = nullptr;
    TPtrListNode* m_free = nullptr;
    int m_chunkCount = 0;
};

// A position in a CPtrList, passed by value.
class CPtrListIterator {
public:
    explicit CPtrListIterator(TPtrListNode* node = nullptr) : m_node(node) {}
    void* operator*() const { return m_node->data; }
    CPtrListIterator& operator++() {
        m_node = m_node->next;
        return *this;
    }
    CPtrListIterator& operator--() {
        m_node = m_node->prev;
        return *this;
    }
    bool operator==(const CPtrListIterator& other) const { return m_node == other.m_node; }
    bool operator!=(const CPtrListIterator& other) const { return m_node != other.m_node; }
    TPtrListNode* GetNode() const { return m_node; }

private:
    TPtrListNode* m_node;
};

class CPtrList {
public:
    CPtrList();
    // Clears the list, returns the sentinel and frees the chunks.
    virtual ~CPtrList();
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    CPtrListIterator Begin() const { return CPtrListIterator(m_sentinel->next); }
    CPtrListIterator End() const { return CPtrListIterator(m_sentinel); }
    int GetCount() const { return m_count; }

    // Links a new node with data just before it (before End: at the end); the new position.
    CPtrListIterator Insert(CPtrListIterator it, void* data);
    // Unlinks the node at it (REQUIRES: not End); the position that followed it.
    CPtrListIterator Erase(CPtrListIterator it);
    // Erases every node holding data.
    void Remove(void* data);
    // Erases every node.
    void Clear();

    const CPtrListAllocator& GetAllocator() const { return m_allocator; }

private:
    CPtrListAllocator m_allocator;
    TPtrListNode* m_sentinel;
    int m_count;
};

#endif
