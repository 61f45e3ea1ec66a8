// CEventHandler: an object driven by one reactor thread. It receives input and output readiness,
// timer expiries and events, all on that thread (a sent event runs on the sender's thread while
// the reactor does not run, or when the sender is the reactor's thread). PostEvent, SendEvent,
// RunOnReactor and LeaveReactor may be called from any thread; SetTimer and KillTimer only on the
// reactor's thread or while it does not run; PostToReactor from any thread. CEvent is one queued
// event; CSyncEvent a sent event living in its sender's frame; CReactorTask work that an event
// carries to the reactor's thread, and CPostedTask such work that the queue owns.
//
// Teardown (the one rule for every handler that other threads reach): what calls into a handler
// from another thread (a thread it owns, a cancellable call, a session) is ended first, by the
// destructor of the most derived class that such a call can reach (a virtual call into a
// destroyed derived part would otherwise run); then LeaveReactor drops its timers and events on
// the reactor's thread, so that the base destructor no longer races that thread. A class whose
// Stop does the first part says so in its header and calls it from its destructor; a class
// derived from it whose overrides the calls reach calls Stop again, first, in its own.
#ifndef QOMET_EVENT_EVENTHANDLER_H
#define QOMET_EVENT_EVENTHANDLER_H

#include <climits>
#include <functional>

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

// Identifier of the event that carries a CReactorTask (pointer) to a handler's reactor thread. The
// dispatcher runs the task in place of the handler's HandleEvent, so no handler has a case for
// it, and ClearEvent drops it with the handler's other events.
const int EVENT_RUN_TASK = -1;
// Identifier of the posted event that carries a CPostedTask (pointer) which the queue owns: the
// dispatcher runs the task in place of the handler's HandleEvent and then deletes it; an event
// dropped unrun (ClearEvent, RemoveAll, or still queued when the queue ends) deletes its task.
// Never sent.
const int EVENT_RUN_POSTED_TASK = -2;

// The identifier under which a handler reports the descriptor fd (fd >= 0).
inline int IoIdOfDescriptor(int fd) {
    return fd == 0 ? IO_ID_DESCRIPTOR_0 : fd;
}

// Work carried by an EVENT_RUN_TASK event; lives until it has run or was dropped.
class CReactorTask {
public:
    // Reactor's thread (or the sender's, as for a sent event): the work; param is the event's.
    // Its result is the event's result.
    virtual int RunTask(DWORD dwParam) = 0;

protected:
    ~CReactorTask() = default;
};

// Work carried by an EVENT_RUN_POSTED_TASK event; allocated with new, owned by the queue from the
// moment it is queued. Its destructor may run under the queue's lock: it must not touch the queue.
class CPostedTask : public CReactorTask {
public:
    virtual ~CPostedTask() = default;
};

// A function as carried work, holding its own copy: posted (allocated with new) or sent (in the
// sender's frame).
class CFunctionTask : public CPostedTask {
public:
    explicit CFunctionTask(const std::function<void()>& work) : m_work(work) {}
    // Runs the function; returns 0.
    int RunTask(DWORD dwParam) override;

private:
    std::function<void()> m_work;
};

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
    // Kills all its timers, removes its input/output registration and clears its pending events
    // (none of it once LeaveReactor has forgotten the reactor).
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

    // Any thread. Handled on the reactor's thread; waits for and returns the handler's result.
    int SendEvent(int nEventID, DWORD dwParam, void* pParam);
    // Any thread. Queues the event and returns at once; false when the reactor's queue is full.
    bool PostEvent(int nEventID, DWORD dwParam, void* pParam);
    // Any thread: runs work on the reactor's thread as a sent event and waits for it; runs it at
    // once on the calling thread when that is the reactor's, the reactor does not run, or the
    // handler has none. Returns once the work ran, or was dropped with the handler's pending
    // events. Not from a reactor thread that this reactor itself sends to (each would wait).
    void RunOnReactor(const std::function<void()>& work);
    // Any thread: queues work to run on the reactor's thread, as a posted event, and returns at
    // once; false (nothing queued) when the reactor's queue is full or the handler has none. The
    // work is dropped unrun with the handler's pending events.
    bool PostToReactor(const std::function<void()>& work);
    // Any thread: kills this handler's timers and drops its pending events on the reactor's
    // thread (waiting for it there), then forgets the reactor so that the destructor touches it
    // no more. On the reactor's thread, or while it does not run, the destructor does the same
    // and the reactor is kept; off the reactor's thread it first waits (through the dispatcher's
    // lock) for the last drain of a reactor that is ending, which may still handle this handler.
    // See the teardown rule above.
    void LeaveReactor();
    // Reactor's thread, or while it does not run: starts or restarts this handler's periodic
    // timer nIDEvent (interval in milliseconds, counted from the clock of the current pass).
    void SetTimer(int nIDEvent, int nElapse);
    // Reactor's thread, or while it does not run: stops this handler's timer nIDEvent; 0 stops
    // all of them.
    void KillTimer(int nIDEvent);

    CReactor* GetReactor() const { return m_pReactor; }

protected:
    CReactor* m_pReactor;
};

#endif
