// CConnectorReactor: the reactor thread on which a session factory runs its connection attempts
// (the connector thread). Besides the select reactor it carries what lets a stop end the
// attempts at once from any thread: a cancel flag, a cancel descriptor that connect waits and
// name lookups watch, and a send to the factory's reactor thread whose wait a cancel releases.
// With it neither thread ever waits for the other when the factory stops on its own reactor
// thread, and a reactor thread never joins the connector thread: the join is left to the next
// Create or the destructor.
//
// Threads: SendToOwner on the connector thread; Deliver on the owner's reactor thread; Cancel and
// StopAndJoin on any thread. m_lock guards the hand-over record.
#ifndef QOMET_CHANNELPROTOCOL_CONNECTORREACTOR_H
#define QOMET_CHANNELPROTOCOL_CONNECTORREACTOR_H

#include <atomic>

#include "QometMoxlDataType.h"
#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "event/Semaphore.h"

class CEventHandler;

// Posted by SendToOwner to the owner (param: the hand-over's serial number); the owner's
// HandleEvent answers it with Deliver.
const int CONNECTOR_EVENT_DELIVER = 0x20FF;

class CConnectorReactor : public CSelectReactor {
public:
    // Without a cancel descriptor (none could be made) the waits still end with their window.
    CConnectorReactor();
    // Finish, then the cancel descriptor.
    ~CConnectorReactor() override;
    // Cancels and stops a thread still there and waits for it to end (at once: it never blocks
    // in anything a cancel does not cut short). The owner calls it before deleting what the
    // thread uses.
    void Finish();

    // Joins a thread left by a stop made on a reactor thread, clears the cancel, then starts
    // the thread.
    bool Create() override;
    // Cancels the attempts, then stops the loop as CEventDispatcher::Stop does; a pass under way
    // ends at once instead of waiting out its window.
    int Stop(unsigned nStopReason);

    // Asks the connection attempts to end: the flag is set, the cancel descriptor becomes
    // readable and a send still waiting for the owner is released with result 0. No new
    // attempt starts until the next Create.
    void Cancel();
    bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
    // Readable once Cancel was called; -1 when there is none. Connect waits watch it.
    int GetCancelFd() const { return m_nCancelFd; }

    // Cancels, stops the thread with the reason and waits for it to end; returns at once when
    // it never ran. On any reactor thread the stop is posted and nothing waits: the cancelled
    // thread ends by itself and Create or the destructor joins it. owner: the factory's event
    // handler, to which the connector thread sends.
    void StopAndJoin(unsigned reason, CEventHandler* owner);

    // Connector thread: has owner handle the event on its reactor's thread and returns the
    // result, as a sent event does (at once on this thread when that reactor does not run).
    // While the owner's queue is full the event is offered again every millisecond. A cancel
    // before the owner has begun handling it drops the event: the result is then 0.
    int SendToOwner(CEventHandler* owner, int nEventID, DWORD dwParam, void* pParam);
    // Owner's reactor thread, for CONNECTOR_EVENT_DELIVER with its param: handles the waiting
    // event on owner unless it was dropped meanwhile, and releases the sender. Returns 0.
    int Deliver(CEventHandler* owner, DWORD serial);

private:
    enum THandOverState { IDLE, PENDING, HANDLING, DONE, DROPPED };

    // Ends a pending hand-over unhandled and releases its sender; REQUIRES: m_lock held.
    void DropPending();

    std::atomic<bool> m_bCancelled;
    int m_nCancelFd;  // owned eventfd, or -1

    // The one hand-over in progress (the connector thread sends one at a time); guarded by
    // m_lock. Every PENDING state ends with exactly one release of m_HandOverDone.
    CMutex m_lock;
    THandOverState m_nState;
    DWORD m_dwSerial;
    int m_nEventID;
    DWORD m_dwParam;
    void* m_pParam;
    int m_nResult;
    CSemaphore m_HandOverDone;
};

#endif
