// CEventQueue: the event queue of one dispatcher: a ring of posted events allocated once (a ring
// of n slots holds n - 1 events) and a list of sent events, which overtake every posted event.
// Any thread adds; only the dispatcher's thread takes. The spin lock guards indexes and list.
// The queue owns the task of every EVENT_RUN_POSTED_TASK event it holds, and deletes it when it
// drops the event unrun.
#ifndef QOMET_EVENT_EVENTQUEUE_H
#define QOMET_EVENT_EVENTQUEUE_H

#include "event/EventHandler.h"
#include "event/Mutex.h"

class CEventQueue {
public:
    explicit CEventQueue(int nQueueSize);
    virtual ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // Queues a posted event; false, changing nothing, when the ring is full. pWasEmpty, when
    // given, tells whether the queue held nothing before (the dispatcher then needs waking).
    bool AddPostEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam, void* pParam,
                      bool* pWasEmpty = nullptr);
    // Appends a sent event (its pNext null) to the sent-event list; always true.
    bool AddSyncEvent(CSyncEvent* pSyncEvent, bool* pWasEmpty = nullptr);
    // Takes the next event: the oldest sent event, else the oldest posted one; false when none.
    // Events cleared by ClearEvent are skipped; a cleared sent event is released with result 0.
    bool PeekEvent(CEvent& event);
    // Cancels every pending event addressed to the handler (it is being destroyed), deleting the
    // tasks of its posted tasks.
    void ClearEvent(CEventHandler* pEventHandler);
    bool Empty();
    // Drops every pending event, deleting posted tasks; waiting senders are released with
    // result 0.
    void RemoveAll();

private:
    CEvent* m_pEventQueue;
    int m_nQueueSize;
    int m_nReadPos = 0;
    int m_nWritePos = 0;
    CSyncEvent* m_pSyncEventHead = nullptr;
    CSyncEvent* m_pSyncEventTail = nullptr;
    CMutex m_lock;
};

#endif
