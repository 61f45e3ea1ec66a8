/*
 * Implements the list and its node pool. CPtrList takes every node, its sentinel included, from
 * its own CPtrListAllocator and gives each back on Erase, so an erased node is reused before a new
 * chunk is allocated. Chunks go back to the heap only in the allocator's destructor, which runs
 * after the list's destructor has cleared the list and returned the sentinel.
 */
#include "datastruct/PtrList.h"

#include <cstdlib>

#include "utility/FatalError.h"

CPtrListAllocator::~CPtrListAllocator() {
    while (m_chunks != nullptr) {
        TChunk* next = m_chunks->next;
        std::free(m_chunks);
        m_chunks = next;
    }
}

TPtrListNode* CPtrListAllocator::GetNode() {
    if (m_free == nullptr) {
        auto* chunk = static_cast<TChunk*>(std::malloc(sizeof(TChunk)));
        if (chunk == nullptr) RAISE_RUNTIME_ERROR("No enough memory");
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_chunkCount++;
        // Links the new nodes in address order, with the last one ending the free list, so
        // nodes[0] is handed out first.
        for (int i = 0; i < kChunkNodes; i++)
            chunk->nodes[i].next = i + 1 < kChunkNodes ? &chunk->nodes[i + 1] : nullptr;
        m_free = &chunk->nodes[0];
    }
    TPtrListNode* node = m_free;
    m_free = node->next;
    return node;
}

void CPtrListAllocator::PutNode(TPtrListNode* node) {
    node->next = m_free;
    m_free = node;
}

// m_allocator is declared before m_sentinel, so it is already built when GetNode runs here.
CPtrList::CPtrList() : m_sentinel(m_allocator.GetNode()), m_count(0) {
    m_sentinel->next = m_sentinel->prev = m_sentinel;
    m_sentinel->data = nullptr;
}

CPtrList::~CPtrList() {
    Clear();
    m_allocator.PutNode(m_sentinel);
}

CPtrListIterator CPtrList::Insert(CPtrListIterator it, void* data) {
    TPtrListNode* before = it.GetNode();
    TPtrListNode* node = m_allocator.GetNode();
    node->data = data;
    node->next = before;
    node->prev = before->prev;
    before->prev->next = node;
    before->prev = node;
    m_count++;
    return CPtrListIterator(node);
}

CPtrListIterator CPtrList::Erase(CPtrListIterator it) {
    TPtrListNode* node = it.GetNode();
    TPtrListNode* next = node->next;
    node->prev->next = next;
    next->prev = node->prev;
    m_allocator.PutNode(node);
    m_count--;
    return CPtrListIterator(next);
}

void CPtrList::Remove(void* data) {
    // Erase returns the node that followed, so erasing neither skips nor revisits a node.
    for (CPtrListIterator it = Begin(); it != End();) {
        if (*it == data)
            it = Erase(it);
        else
            ++it;
    }
}

void CPtrList::Clear() {
    while (m_count > 0) Erase(Begin());
}
