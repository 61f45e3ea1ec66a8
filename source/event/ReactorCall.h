// CReactorCall: the cancellable form of a sent event. A thread that must not outlive a stop (a
// connector thread) has an owner handle an event on the owner's reactor thread and waits for the
// result, as a sent event does; a Cancel from any thread releases the wait at once when the owner
// has not begun handling the event, and makes every later call return at once, until Reset. The
// call also carries a cancel descriptor that the caller's other waits (connects, name lookups)
// watch, so that one Cancel ends all of them.
//
// The event travels as an EVENT_RUN_TASK event posted to the owner, so the owner's HandleEvent
// sees only the event handed over, never the carrier. While the owner's queue is full the call
// offers it again every millisecond. Each offer decides under the dispatcher's lock whether the
// carrier is queued or the event is handled on the calling thread, as a sent event does, so a
// reactor that ends while the call waits for room still serves it or leaves it to the caller.
// While another thread holds that lock (the owner's reactor thread inside a sent event it handles
// itself, or in its last drain) the call waits for it in short slices: the holder's release wakes
// it and lets it in before the holder takes the lock again. A cancel ends the wait for room at
// once and the wait for the lock within its slice (a quarter of a millisecond).
//
// Threads: Send on one calling thread at a time; Cancel, IsCancelled and GetCancelFd on any;
// Reset while no Send runs. m_lock guards the record of the call in progress.
#ifndef QOMET_EVENT_REACTORCALL_H
#define QOMET_EVENT_REACTORCALL_H

#include <atomic>

#include "QometMoxlDataType.h"
#include "event/EventHandler.h"
#include "event/Mutex.h"
#include "event/Semaphore.h"

class CReactorCall : private CReactorTask {
public:
    // Without a cancel descriptor (none could be made) Cancel still releases the call.
    CReactorCall();
    ~CReactorCall();
    CReactorCall(const CReactorCall&) = delete;
    CReactorCall& operator=(const CReactorCall&) = delete;

    // Calling thread: owner->HandleEvent on the owner's reactor thread, waiting for its result
    // (at once on this thread when that reactor does not run, also when it ends while the call
    // waits for room in its queue, or when this is its thread). 0 when a cancel came before the
    // owner began handling it (the event was dropped) or before the call.
    int Send(CEventHandler* owner, int nEventID, DWORD dwParam, void* pParam);

    // Any thread: sets the cancel flag, drops a call the owner has not begun to handle
    // (releasing its sender with 0) and makes the cancel descriptor readable.
    void Cancel();
    // While no Send runs: clears the flag and empties the cancel descriptor.
    void Reset();
    bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
    // Readable once Cancel was called; -1 when there is none.
    int GetCancelFd() const { return m_nCancelFd; }

private:
    //   IDLE --Send--> PENDING --owner's thread begins--> HANDLING --handled--> DONE --> IDLE
    //                     |                                (a cancel no longer drops it)
    //                     +--Cancel, or cancelled before--> DROPPED ----------------> IDLE
    // Every PENDING state ends with exactly one release of m_Done; the sender returns to IDLE.
    enum TState { IDLE, PENDING, HANDLING, DONE, DROPPED };

    // Owner's reactor thread, for the posted carrier with its serial number (or the sender's
    // thread, when the call is handled there): handles the event unless it was dropped
    // meanwhile (or is left over from an earlier call), and releases the sender. Returns 0.
    int RunTask(DWORD serial) override;
    // Ends a pending call unhandled and releases its sender; REQUIRES: m_lock held.
    void DropPending();

    std::atomic<bool> m_bCancelled;
    int m_nCancelFd;  // owned eventfd, or -1

    // guarded by m_lock
    CMutex m_lock;
    TState m_nState;
    DWORD m_dwSerial;
    CEventHandler* m_pOwner;
    int m_nEventID;
    DWORD m_dwParam;
    void* m_pParam;
    int m_nResult;
    CSemaphore m_Done;
};

#endif
