#include "datastruct/CachedFlow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "event/EventDispatcher.h"
#include "utility/FatalError.h"

CCachedFlowNodeVector::CCachedFlowNodeVector()
    : m_count(0), m_released(0), m_allocated(0), m_chunks(new TEntry*[kMaxChunks]()) {}

CCachedFlowNodeVector::~CCachedFlowNodeVector() {
    clear();
    delete[] m_chunks;
}

bool CCachedFlowNodeVector::push_back(char* bytes, int length) {
    if (full()) return false;
    int chunk = m_count / kChunkEntries;
    if (m_count % kChunkEntries == 0 && m_chunks[chunk] == nullptr) {
        m_chunks[chunk] = new TEntry[kChunkEntries];
        m_allocated++;
    }
    TEntry& entry = m_chunks[chunk][m_count % kChunkEntries];
    entry.bytes = bytes;
    entry.length = length;
    m_count++;
    return true;
}

void CCachedFlowNodeVector::clear() {
    // Chunks below m_released are gone already; the rest are allocated up to the last entry's.
    int used = (m_count + kChunkEntries - 1) / kChunkEntries;
    for (int i = m_released; i < used; i++) {
        delete[] m_chunks[i];
        m_chunks[i] = nullptr;
    }
    m_count = 0;
    m_released = 0;
    m_allocated = 0;
}

void CCachedFlowNodeVector::release_below(int id) {
    if (id > m_count) id = m_count;
    for (int chunk = id / kChunkEntries; m_released < chunk; m_released++) {
        delete[] m_chunks[m_released];
        m_chunks[m_released] = nullptr;
        m_allocated--;
    }
}

CCachedFlow::CCachedFlow(bool writeThrough, int maxObjects, int blockSize)
    : m_notifyReactor(nullptr),
      m_writeThrough(writeThrough),
      m_underFlow(nullptr),
      m_firstId(0),
      m_maxObjects(maxObjects),
      m_blockSize(blockSize),
      m_cache(blockSize),
      m_commPhaseNo(0),
      m_readerCaughtUp(true),
      m_releaseConsumed(false) {}

CCachedFlow::~CCachedFlow() {
    delete m_underFlow;
}

pthread_t CCachedFlow::GetNotifyThreadID() const {
    CEventDispatcher* reactor = m_notifyReactor.load();
    return reactor == nullptr ? 0 : reactor->GetThreadId();
}

int CCachedFlow::GetCount() {
    CMutexGuard1 guard(&m_lock);
    return m_nodes.size();
}

WORD CCachedFlow::GetCommPhaseNo() {
    CMutexGuard1 guard(&m_lock);
    return m_commPhaseNo;
}

int CCachedFlow::Get(int id, void* buffer, int length) {
    CMutexGuard1 guard(&m_lock);
    if (id < m_firstId) return m_underFlow == nullptr ? -1 : m_underFlow->Get(id, buffer, length);
    // Taking the last record, or looking beyond it, leaves the reader with nothing to read: the
    // next append is the one to wake it.
    if (id >= m_nodes.size() - 1) m_readerCaughtUp = true;
    if (id >= m_nodes.size()) return -1;
    const CCachedFlowNodeVector::TEntry& entry = m_nodes.at(id);
    // The reader decides what to do with a record it has no room for.
    if (length < entry.length) return FLOW_BUFFER_TOO_SHORT;
    if (entry.length > 0) std::memcpy(buffer, entry.bytes, static_cast<size_t>(entry.length));
    return entry.length;
}

void CCachedFlow::SetCommPhaseNo(WORD phase) {
    CMutexGuard1 guard(&m_lock);
    if (phase != m_commPhaseNo) {
        Clear();
        m_commPhaseNo = phase;
    }
    if (m_underFlow != nullptr) m_underFlow->SetCommPhaseNo(phase);
}

bool CCachedFlow::Truncate(int count) {
    CMutexGuard1 guard(&m_lock);
    if (m_underFlow == nullptr) return true;
    if (!m_underFlow->Truncate(count)) return false;
    AttachUnderFlowNoLock(m_underFlow);
    return true;
}

int CCachedFlow::AppendLocked(void* data, int length, bool* wake) {
    *wake = false;
    if (length < 0 || length > m_blockSize || m_nodes.full()) return -1;
    if (m_maxObjects > 0 && m_nodes.size() - m_firstId >= m_maxObjects) {
        // The oldest cached record may only go once an under flow holds it: without one it would
        // be lost to every reader that has not read it yet.
        if (m_underFlow == nullptr || m_underFlow->GetCount() <= m_firstId) return -1;
        PopFrontNoLock();
    }
    int id = m_nodes.size();
    char* bytes = m_cache.PushBack(data, length);
    m_nodes.push_back(bytes, length);
    if (m_writeThrough) SyncUnderFlowNoLock(id);
    // From nothing to read to something to read: the reader may be asleep.
    *wake = m_readerCaughtUp;
    m_readerCaughtUp = false;
    return id;
}

void CCachedFlow::Notify() {
    CEventDispatcher* reactor = m_notifyReactor.load();
    if (reactor != nullptr) reactor->WakeUp();
}

int CCachedFlow::Append(void* data, int length) {
    bool wake;
    int id = AppendWithoutWakeUp(data, length, &wake);
    if (wake) Notify();
    return id;
}

int CCachedFlow::AppendWithoutWakeUp(void* data, int length, bool* wake) {
    CMutexGuard1 guard(&m_lock);
    return AppendLocked(data, length, wake);
}

int CCachedFlow::AppendNoLock(void* data, int length) {
    bool wake;
    int id = AppendLocked(data, length, &wake);
    if (wake) Notify();
    return id;
}

int* CCachedFlow::GetCountPtr() {
    CMutexGuard1 guard(&m_lock);
    return m_underFlow == nullptr ? nullptr : m_underFlow->GetCountPtr();
}

// Appends records from..count-1 of the under flow through a buffer of block size; a record the
// under flow cannot give ends the loading.
void CCachedFlow::LoadUnderFlow(int from) {
    std::vector<char> buffer(static_cast<size_t>(m_blockSize > 0 ? m_blockSize : 1));
    int count = m_underFlow->GetCount();
    for (int id = from; id < count; id++) {
        int length = m_underFlow->Get(id, buffer.data(), m_blockSize);
        if (length < 0) break;
        AppendNoLock(buffer.data(), length);
    }
}

int CCachedFlow::AttachUnderFlow(CFlow* flow) {
    CMutexGuard1 guard(&m_lock);
    m_underFlow = flow;
    m_commPhaseNo = flow->GetCommPhaseNo();
    Clear();
    int count = flow->GetCount();
    int skip = count - (m_maxObjects > 0 ? m_maxObjects : 0);
    if (skip > count) skip = count;
    if (skip > 0) {
        for (int id = 0; id < skip; id++) m_nodes.push_back(nullptr, 0);
        m_firstId = skip;
    } else {
        skip = 0;
    }
    LoadUnderFlow(skip);
    return 0;
}

int CCachedFlow::AttachUnderFlowNoLock(CFlow* flow) {
    m_underFlow = flow;
    m_commPhaseNo = flow->GetCommPhaseNo();
    Clear();
    LoadUnderFlow(0);
    return 0;
}

bool CCachedFlow::PopFront() {
    CMutexGuard1 guard(&m_lock);
    return PopFrontNoLock();
}

bool CCachedFlow::PopFrontNoLock() {
    if (m_firstId >= m_nodes.size()) return false;
    CCachedFlowNodeVector::TEntry& entry = m_nodes.at(m_firstId);
    m_cache.PopFront(entry.length);
    entry.bytes = nullptr;
    m_firstId++;
    // Entries below the first cached record are never read again (Get goes to the under flow).
    m_nodes.release_below(m_firstId);
    return true;
}

void CCachedFlow::ReleaseBelow(int id) {
    CMutexGuard1 guard(&m_lock);
    if (!m_releaseConsumed) return;
    // Only what an under flow, if any, already holds may leave the cache.
    int limit = m_underFlow == nullptr ? id : std::min(id, m_underFlow->GetCount());
    while (m_firstId < limit && PopFrontNoLock()) {
    }
}

int CCachedFlow::GetUnderCount() {
    CMutexGuard1 guard(&m_lock);
    return GetUnderCountNoLock();
}

int CCachedFlow::GetUnderCountNoLock() {
    return m_underFlow == nullptr ? -1 : m_underFlow->GetCount();
}

int CCachedFlow::SyncUnderFlow(int id) {
    CMutexGuard1 guard(&m_lock);
    return SyncUnderFlowNoLock(id);
}

int CCachedFlow::SyncUnderFlowNoLock(int id) {
    if (m_underFlow == nullptr || id != m_underFlow->GetCount() || id >= m_nodes.size()) return -1;
    if (id < m_firstId) return -1;  // no longer cached: nothing to copy from
    CCachedFlowNodeVector::TEntry& entry = m_nodes.at(id);
    m_underFlow->Append(entry.bytes, entry.length);
    return 0;
}

void CCachedFlow::Clear() {
    m_readerCaughtUp = true;
    m_nodes.clear();
    m_firstId = 0;
    m_cache.Clear();
}

int CCachedFlow::GetTableChunkCount() {
    CMutexGuard1 guard(&m_lock);
    return m_nodes.chunk_count();
}
