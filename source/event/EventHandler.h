// CEventHandler: an object driven by one reactor thread. It receives input and output readiness,
// timer expiries and events, all on that thread (a sent event runs on the sender's thread while
// the reactor does not run, or when the sender is the reactor's thread). PostEvent and SendEvent
// may be called from any thread; SetTimer and KillTimer only on the reactor's thread or while it
// does not run. CEvent is one queued event; CSyncEvent a sent event living in its sender's frame.
#ifndef QOMET_EVENT_EVENTHANDLER_H
#define QOMET_EVENT_EVENTHANDLER_H

#include <climits>

#include "QometMoxlDataType.h"
#include "event/Semaphore.h"

class CReactor;
class CEventHandler;
class CSyncEvent;

// Identifiers reported through CEventHandler::GetIds:
//   0                  no interest;
//   > 0                a descriptor to watch;
//   IO_ID_DESCRIPTOR_0 descriptor 0, which cannot be reported as itself since 0 means no interest;
//   any other value < 0  call the handler in every pass in which some descriptor was ready.
const int IO_ID_DESCRIPTOR_0 = INT_MIN;

// The identifier under which a handler reports the descriptor fd (fd >= 0).
inline int IoIdOfDescriptor(int fd) {
    return fd == 0 ? IO_ID_DESCRIPTOR_0 : fd;
}

// One queued event. A null handler addresses the dispatcher itself.
class CEvent {
public:
    CEventHandler* pEventHandler = nullptr;
    int nEventID = 0;
    DWORD dwParam = 0;
    void* pParam = nullptr;
    CSyncEvent* pSyncEvent = nullptr;  // the sent event it came from; null when posted
};

// A sent event: lives in the sending thread's frame until the dispatcher's thread has handled it
// and released the semaphore.
class CSyncEvent {
public:
    CSyncEvent(CEventHandler* handler, int eventId, DWORD param, void* ptr)
        : pEventHandler(handler), nEventID(eventId), dwParam(param), pParam(ptr), sem(0) {}
    CSyncEvent(const CSyncEvent&) = delete;
    CSyncEvent& operator=(const CSyncEvent&) = delete;

    CEventHandler* pEventHandler;
    int nEventID;
    DWORD dwParam;
    void* pParam;
    CSemaphore sem;  // released once the event was handled (or dropped)
    int nRetval = 0;
    CSyncEvent* pNext = nullptr;
};

class CEventHandler {
public:
    // Binds the handler to its reactor (not owned; may be null for a handler never driven).
    explicit CEventHandler(CReactor* pReactor);
    // Kills all its timers, removes its input/output registration and clears its pending events.
    virtual ~CEventHandler();
    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    virtual int HandleInput() { return 0; }
    virtual int HandleOutput() { return 0; }
    virtual void OnTimer(int nIDEvent) { (void)nIDEvent; }
    virtual int HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
        (void)nEventID;
        (void)dwParam;
        (void)pParam;
        return 0;
    }
    // Reports the descriptors to watch (see IO_ID_DESCRIPTOR_0 for the values). Called by the
    // reactor in every pass; a handler registered with a reactor sets both outputs.
    virtual void GetIds(int* pReadId, int* pWriteId) {
        (void)pReadId;
        (void)pWriteId;
    }

    // Handled on the reactor's thread; waits for and returns the handler's result.
    int SendEvent(int nEventID, DWORD dwParam, void* pParam);
    // Queues the event and returns at once; false when the reactor's queue is full.
    bool PostEvent(int nEventID, DWORD dwParam, void* pParam);
    // Starts or restarts this handler's periodic timer nIDEvent (interval in milliseconds).
    void SetTimer(int nIDEvent, int nElapse);
    // Stops this handler's timer nIDEvent; 0 stops all of them.
    void KillTimer(int nIDEvent);

    CReactor* GetReactor() const { return m_pReactor; }

protected:
    CReactor* m_pReactor;
};

#endif
