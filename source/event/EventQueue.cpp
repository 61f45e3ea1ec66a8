/*
 * Holds one dispatcher's pending events under a single spin lock. AddPostEvent writes posted
 * events into a fixed ring, AddSyncEvent links sent events into a list, and PeekEvent takes sent
 * events first, then posted ones in order. ClearEvent unlinks nothing: it overwrites the handler
 * with a private mark that PeekEvent skips, releasing a marked sender with result 0. A posted task
 * is deleted by whichever path drops its event unrun.
 */
#include "event/EventQueue.h"

namespace {

// The mark ClearEvent leaves in place of a destroyed handler. It is distinct from null (an event
// for the dispatcher itself), so that a cancelled event never reaches the dispatcher or a derived
// reactor with an identifier meant for the handler. Never dereferenced.
char g_clearedMark;
// The address of a file-local object, so no real handler pointer can equal it.
CEventHandler* const CLEARED_HANDLER = reinterpret_cast<CEventHandler*>(&g_clearedMark);

}  // namespace

CEventQueue::CEventQueue(int nQueueSize)
    : m_pEventQueue(new CEvent[nQueueSize]), m_nQueueSize(nQueueSize) {}

namespace {

// Deletes the task of a posted-task event that is dropped unrun.
void DropPostedTask(const CEvent& slot) {
    // ClearEvent already deleted the task of a cleared slot, so the mark check keeps the
    // destructor and RemoveAll from deleting it a second time.
    if (slot.nEventID == EVENT_RUN_POSTED_TASK && slot.pEventHandler != CLEARED_HANDLER)
        delete static_cast<CPostedTask*>(slot.pParam);
}

}  // namespace

CEventQueue::~CEventQueue() {
    for (int pos = m_nReadPos; pos != m_nWritePos; pos = (pos + 1) % m_nQueueSize)
        DropPostedTask(m_pEventQueue[pos]);
    delete[] m_pEventQueue;
}

bool CEventQueue::AddPostEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam,
                               void* pParam, bool* pWasEmpty) {
    CMutexGuard1 guard(&m_lock);
    int next = m_nWritePos + 1;
    if (next == m_nQueueSize) next = 0;
    // One slot always stays empty so that full and empty differ: with 4 slots, read at 0 and write
    // at 3, next wraps to 0 and the fourth event is refused.
    if (next == m_nReadPos) return false;
    // Read before the slot is written; a listed sent event counts as not empty.
    if (pWasEmpty != nullptr) *pWasEmpty = m_pSyncEventHead == nullptr && m_nReadPos == m_nWritePos;
    CEvent& slot = m_pEventQueue[m_nWritePos];
    slot.pEventHandler = pEventHandler;
    slot.nEventID = nEventID;
    slot.dwParam = dwParam;
    slot.pParam = pParam;
    slot.pSyncEvent = nullptr;
    m_nWritePos = next;
    return true;
}

bool CEventQueue::AddSyncEvent(CSyncEvent* pSyncEvent, bool* pWasEmpty) {
    CMutexGuard1 guard(&m_lock);
    if (pWasEmpty != nullptr) *pWasEmpty = m_pSyncEventHead == nullptr && m_nReadPos == m_nWritePos;
    if (m_pSyncEventTail == nullptr)
        m_pSyncEventHead = pSyncEvent;
    else
        m_pSyncEventTail->pNext = pSyncEvent;
    m_pSyncEventTail = pSyncEvent;
    return true;
}

bool CEventQueue::PeekEvent(CEvent& event) {
    CMutexGuard1 guard(&m_lock);
    while (m_pSyncEventHead != nullptr) {
        CSyncEvent* sent = m_pSyncEventHead;
        m_pSyncEventHead = sent->pNext;
        if (m_pSyncEventHead == nullptr) m_pSyncEventTail = nullptr;
        if (sent->pEventHandler == CLEARED_HANDLER) {
            // Its handler is gone; the sender still waits and must be released.
            sent->nRetval = 0;
            sent->sem.UnLock();
            continue;
        }
        event.pEventHandler = sent->pEventHandler;
        event.nEventID = sent->nEventID;
        event.dwParam = sent->dwParam;
        event.pParam = sent->pParam;
        event.pSyncEvent = sent;
        return true;
    }
    while (m_nReadPos != m_nWritePos) {
        const CEvent& slot = m_pEventQueue[m_nReadPos];
        // The read index also moves past a cleared slot, so cancelled events free their room as
        // they are reached.
        if (++m_nReadPos == m_nQueueSize) m_nReadPos = 0;
        if (slot.pEventHandler == CLEARED_HANDLER) continue;
        event = slot;
        event.pSyncEvent = nullptr;
        return true;
    }
    return false;
}

void CEventQueue::ClearEvent(CEventHandler* pEventHandler) {
    CMutexGuard1 guard(&m_lock);
    // Sent events are only marked, because their senders still wait on the semaphore that
    // PeekEvent releases.
    for (CSyncEvent* sent = m_pSyncEventHead; sent != nullptr; sent = sent->pNext)
        if (sent->pEventHandler == pEventHandler) sent->pEventHandler = CLEARED_HANDLER;
    for (int pos = m_nReadPos; pos != m_nWritePos; pos = (pos + 1) % m_nQueueSize)
        if (m_pEventQueue[pos].pEventHandler == pEventHandler) {
            // The task is deleted before the mark is written, since the mark is what makes later
            // drops skip it.
            DropPostedTask(m_pEventQueue[pos]);
            m_pEventQueue[pos].pEventHandler = CLEARED_HANDLER;
        }
}

bool CEventQueue::Empty() {
    CMutexGuard1 guard(&m_lock);
    return m_pSyncEventHead == nullptr && m_nReadPos == m_nWritePos;
}

void CEventQueue::RemoveAll() {
    CMutexGuard1 guard(&m_lock);
    while (m_pSyncEventHead != nullptr) {
        CSyncEvent* sent = m_pSyncEventHead;
        m_pSyncEventHead = sent->pNext;
        sent->nRetval = 0;
        sent->sem.UnLock();
    }
    m_pSyncEventTail = nullptr;
    for (int pos = m_nReadPos; pos != m_nWritePos; pos = (pos + 1) % m_nQueueSize)
        DropPostedTask(m_pEventQueue[pos]);
    // Equal indexes mean empty, so both return to zero as at construction.
    m_nReadPos = 0;
    m_nWritePos = 0;
}
