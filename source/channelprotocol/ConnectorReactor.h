// CConnectorReactor: the reactor thread on which a session factory runs its connection attempts
// (the connector thread). Besides the select reactor it carries what lets a stop end the
// attempts at once from any thread: a cancellable call to the factory's reactor thread
// (CReactorCall), whose cancel flag and cancel descriptor connect waits and name lookups watch.
// With it neither thread ever waits for the other when the factory stops on its own reactor
// thread, and a reactor thread never joins the connector thread: the join is left to the next
// Create or the destructor.
//
// Threads: SendToOwner on the connector thread; Cancel, CancelAndStop, StopAndJoin, IsCancelled
// and GetCancelFd on any thread; Create and Finish on any thread but the connector thread.
#ifndef QOMET_CHANNELPROTOCOL_CONNECTORREACTOR_H
#define QOMET_CHANNELPROTOCOL_CONNECTORREACTOR_H

#include "QometMoxlDataType.h"
#include "event/ReactorCall.h"
#include "event/SelectReactor.h"

class CEventHandler;

class CConnectorReactor : public CSelectReactor {
public:
    CConnectorReactor();
    // Finish.
    ~CConnectorReactor() override;
    // Cancels and stops a thread still there and waits for it to end (at once: it never blocks
    // in anything a cancel does not cut short). The owner calls it before deleting what the
    // thread uses.
    void Finish();

    // Joins a thread left by a stop made on a reactor thread, clears the cancel, then starts
    // the thread.
    bool Create() override;
    // Cancels the attempts, then stops the loop as CEventDispatcher::Stop does (same reasons and
    // result); a pass under way ends at once instead of waiting out its window. A name of its
    // own: a call through a CEventDispatcher pointer could not reach a hiding Stop.
    int CancelAndStop(unsigned nStopReason);

    // Asks the connection attempts to end: the flag is set, the cancel descriptor becomes
    // readable and a SendToOwner still waiting for the owner is released with result 0. No new
    // attempt starts until the next Create.
    void Cancel() { m_OwnerCall.Cancel(); }
    bool IsCancelled() const { return m_OwnerCall.IsCancelled(); }
    // Readable once Cancel was called; -1 when there is none. Connect waits watch it.
    int GetCancelFd() const { return m_OwnerCall.GetCancelFd(); }

    // Cancels, stops the thread with the reason and waits for it to end; returns at once when
    // it never ran. On any reactor thread the stop is posted and nothing waits: the cancelled
    // thread ends by itself and Create or the destructor joins it.
    void StopAndJoin(unsigned reason);

    // Connector thread: has owner handle the event on its reactor's thread and returns the
    // result, as a sent event does (at once on this thread when that reactor does not run). A
    // cancel before the owner has begun handling it drops the event: the result is then 0.
    int SendToOwner(CEventHandler* owner, int nEventID, DWORD dwParam, void* pParam) {
        return m_OwnerCall.Send(owner, nEventID, dwParam, pParam);
    }

private:
    CReactorCall m_OwnerCall;
};

#endif
