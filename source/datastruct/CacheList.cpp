/*
 * Keeps a first-in first-out byte store as a singly linked chain of blocks from m_first to m_last,
 * with at most one emptied block held aside in m_spare. PushBack writes only into the tail block,
 * and opens a new tail (the spare first) when the bytes do not fit. GetData and PopFront see only
 * the head block, and PopFront hands the head back through PutBlock once it is empty and has a
 * successor. The chain keeps at least one block from construction until destruction.
 */
#include "datastruct/CacheList.h"

#include <cstring>

#include "utility/FatalError.h"

CCacheList::TBlock* CCacheList::NewBlock(int capacity) {
    TBlock* block = new TBlock;
    block->capacity = capacity;
    block->bytes = new char[capacity > 0 ? capacity : 1];
    block->unread = 0;
    block->read = block->bytes;
    block->next = nullptr;
    return block;
}

void CCacheList::FreeBlock(TBlock* block) {
    delete[] block->bytes;
    delete block;
}

CCacheList::TBlock* CCacheList::TakeBlock() {
    TBlock* block = m_spare;
    if (block == nullptr) return NewBlock(m_blockSize);
    m_spare = nullptr;
    block->unread = 0;
    block->read = block->bytes;
    block->next = nullptr;
    return block;
}

void CCacheList::PutBlock(TBlock* block) {
    if (m_spare == nullptr)
        m_spare = block;
    else
        FreeBlock(block);
}

CCacheList::CCacheList(int blockSize) : m_spare(nullptr), m_blockSize(blockSize) {
    m_first = m_last = NewBlock(blockSize);
}

CCacheList::~CCacheList() {
    while (m_first != nullptr) {
        TBlock* next = m_first->next;
        FreeBlock(m_first);
        m_first = next;
    }
    if (m_spare != nullptr) FreeBlock(m_spare);
}

char* CCacheList::PushBack(const void* data, int length) {
    if (length < 0 || length > m_blockSize)
        RAISE_DESIGN_ERROR("Object larger than the block of CCacheList");
    TBlock* last = m_last;
    char* end = last->bytes + last->capacity;
    // Only the space behind the unread bytes counts; space already consumed before read comes back
    // only when nothing is unread. Example: block size 100, read at offset 30 with 60 unread
    // leaves 10 free, so a 20-byte push opens a new block.
    if (length > end - (last->read + last->unread)) {
        if (last->unread == 0) {
            last->read = last->bytes;
        } else {
            TBlock* block = TakeBlock();
            last->next = block;
            m_last = last = block;
        }
    }
    char* place = last->read + last->unread;
    if (length > 0) std::memcpy(place, data, static_cast<size_t>(length));
    last->unread += length;
    return place;
}

char* CCacheList::GetData(int& length) {
    if (m_first->unread <= 0) return nullptr;
    if (length > m_first->unread) length = m_first->unread;
    return m_first->read;
}

int CCacheList::PopFront(int length) {
    TBlock* first = m_first;
    // The count is clamped to 0..unread, so a negative length consumes nothing.
    int n = length < first->unread ? length : first->unread;
    if (n < 0) n = 0;
    first->read += n;
    first->unread -= n;
    // The last block stays even when empty, so PushBack always has a tail.
    if (first->unread == 0 && first->next != nullptr) {
        m_first = first->next;
        PutBlock(first);
    }
    return n;
}

// Each pass empties the head; emptied non-last blocks are let go, leaving just the last block with
// nothing unread.
void CCacheList::Clear() {
    while (m_first->unread > 0) PopFront(m_first->unread);
}
