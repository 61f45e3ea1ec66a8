/*
 * Keeps data that arrives out of order and hands it out in sequence order. EnQueue maps a sequence
 * number to a window slot counted from the head and records there the ring index of the entry that
 * holds its copied bytes. QueueFront reads the head slot. DeQueue empties the head slot, advances
 * the head, and then gives bytes back from the oldest ring entry onward, for as long as those
 * entries are consumed.
 */
#include "datastruct/OrderingQ.h"

COrderingQ::COrderingQ(int windowSize, int blockSize)
    : m_windowSize(windowSize),
      m_window(static_cast<size_t>(windowSize)),
      m_head(0),
      m_entries(static_cast<size_t>(windowSize) * 2),
      m_write(0),
      m_release(0),
      m_held(0),
      m_store(blockSize),
      m_nextSeq(1) {
    Clear();
}

void COrderingQ::Clear() {
    for (int& slot : m_window) slot = -1;
    for (TEntry& entry : m_entries) entry = TEntry{nullptr, 0, false};
    m_head = 0;
    m_write = 0;
    m_release = 0;
    m_held = 0;
    m_store.Clear();
    m_nextSeq = 1;
}

bool COrderingQ::EnQueue(int seq, const void* data, int length) {
    // Example: with next expected 7 and window 4, numbers 7 to 10 are accepted.
    if (seq < m_nextSeq || seq - m_nextSeq >= m_windowSize) return false;
    if (length < 0 || length > m_store.GetBlockSize()) return false;
    // Example: number 9 with head 3 and window 4 lands in slot (3 + 2) % 4 = 1.
    int& slot = m_window[static_cast<size_t>((m_head + (seq - m_nextSeq)) % m_windowSize)];
    // The ring cannot fill while the window rule holds; the check keeps it so.
    if (slot != -1 || m_held == static_cast<int>(m_entries.size())) return false;
    TEntry& entry = m_entries[static_cast<size_t>(m_write)];
    entry.data = m_store.PushBack(data, length);
    entry.length = length;
    entry.consumed = false;
    slot = m_write;
    m_write = (m_write + 1) % static_cast<int>(m_entries.size());
    m_held++;
    return true;
}

void* COrderingQ::QueueFront(int& length) {
    int index = m_window[static_cast<size_t>(m_head)];
    if (index == -1) return nullptr;
    const TEntry& entry = m_entries[static_cast<size_t>(index)];
    length = entry.length;
    return entry.data;
}

void COrderingQ::DeQueue() {
    int& slot = m_window[static_cast<size_t>(m_head)];
    if (slot != -1) {
        m_entries[static_cast<size_t>(slot)].consumed = true;
        slot = -1;
    }
    m_head = (m_head + 1) % m_windowSize;
    // Bytes are given back only in arrival order, so an entry consumed early stays in the store
    // until every older entry is consumed.
    while (m_held > 0 && m_entries[static_cast<size_t>(m_release)].consumed) {
        TEntry& entry = m_entries[static_cast<size_t>(m_release)];
        m_store.PopFront(entry.length);
        entry = TEntry{nullptr, 0, false};
        m_release = (m_release + 1) % static_cast<int>(m_entries.size());
        m_held--;
    }
    m_nextSeq++;
}
