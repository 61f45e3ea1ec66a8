// COrderingQ: a reordering window for sequence-numbered data. Data numbered within the window
// [next expected, next expected + window size) is accepted in any order, copied into a byte
// store, and handed out strictly in sequence order through QueueFront and DeQueue.
//
// Entries are kept in a ring of twice the window size in the order they arrived, and their bytes
// are given back to the store in that same order, so the store is consumed as it was filled.
// Not locked: a queue belongs to one thread.
#ifndef QOMET_DATASTRUCT_ORDERINGQ_H
#define QOMET_DATASTRUCT_ORDERINGQ_H

#include <cstddef>
#include <vector>

#include "datastruct/CacheList.h"

class COrderingQ {
public:
    // REQUIRES: windowSize > 0, blockSize > 0.
    COrderingQ(int windowSize, int blockSize);
    virtual ~COrderingQ() = default;
    COrderingQ(const COrderingQ&) = delete;
    COrderingQ& operator=(const COrderingQ&) = delete;

    // Copies the data in under seq. False, nothing kept, when seq lies outside the window, is
    // already held, or the data is longer than the store's block size (or negative).
    bool EnQueue(int seq, const void* data, int length);
    // The data of the next expected number with its length, or null (length untouched) when it
    // has not arrived.
    void* QueueFront(int& length);
    // Moves on to the next number, whether or not its data had arrived, giving back the bytes
    // of data no longer held.
    void DeQueue();
    // Empties the window, the ring and the byte store; next expected 1.
    void Clear();

    int GetNextSeq() const { return m_nextSeq; }
    // True when the byte store holds no data.
    bool IsStoreEmpty() const { return m_store.IsEmpty(); }

private:
    struct TEntry {
        char* data;  // in the byte store
        int length;
        bool consumed;
    };

    int m_windowSize;
    std::vector<int> m_window;  // ring index of the entry of each slot, -1 when empty
    int m_head;                 // slot of the next expected number
    std::vector<TEntry> m_entries;
    int m_write;    // next ring index to fill
    int m_release;  // oldest ring index not yet given back
    int m_held;     // entries between m_release and m_write
    CCacheList m_store;
    int m_nextSeq;
};

#endif
