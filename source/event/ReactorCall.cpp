#include "event/ReactorCall.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "event/Reactor.h"
#include "event/Thread.h"
#include "utility/FatalError.h"

namespace {

// How long a call waits for room in a full queue before it is offered again; a cancel ends the
// wait at once.
const int CALL_RETRY_MS = 1;

}  // namespace

CReactorCall::CReactorCall()
    : m_bCancelled(false),
      m_nCancelFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_nState(IDLE),
      m_dwSerial(0),
      m_pOwner(nullptr),
      m_nEventID(0),
      m_dwParam(0),
      m_pParam(nullptr),
      m_nResult(0),
      m_Done(0) {}

CReactorCall::~CReactorCall() {
    if (m_nCancelFd >= 0) close(m_nCancelFd);
}

void CReactorCall::Cancel() {
    m_bCancelled.store(true, std::memory_order_release);
    {
        CMutexGuard1 guard(&m_lock);
        if (m_nState == PENDING) DropPending();
    }
    if (m_nCancelFd >= 0) {
        uint64_t one = 1;
        // A counter already at its maximum is readable anyway, so a refused write loses nothing.
        ssize_t written = write(m_nCancelFd, &one, sizeof(one));
        (void)written;
    }
}

void CReactorCall::Reset() {
    m_bCancelled.store(false, std::memory_order_release);
    if (m_nCancelFd < 0) return;
    uint64_t pending;
    while (read(m_nCancelFd, &pending, sizeof(pending)) == static_cast<ssize_t>(sizeof(pending))) {
    }
}

void CReactorCall::DropPending() {
    m_lock.AssertHeld();
    m_nState = DROPPED;
    m_Done.UnLock();
}

int CReactorCall::Send(CEventHandler* owner, int nEventID, DWORD dwParam, void* pParam) {
    // A cancelled call touches no part of the owner: a stop made on another reactor thread may
    // already have taken it off its reactor.
    if (IsCancelled()) return 0;
    CReactor* ownerReactor = owner->GetReactor();
    if (ownerReactor == nullptr) return owner->SendEvent(nEventID, dwParam, pParam);

    DWORD serial;
    {
        CMutexGuard1 guard(&m_lock);
        serial = ++m_dwSerial;
        m_nState = PENDING;
        m_pOwner = owner;
        m_nEventID = nEventID;
        m_dwParam = dwParam;
        m_pParam = pParam;
        m_nResult = 0;
        // A cancel that came before this call was published drops it here.
        if (IsCancelled()) DropPending();
    }
    // Each offer decides under the dispatcher's lock, as a sent event does: while the reactor
    // runs on another thread the carrier is queued, and the stop handling then serves it at the
    // latest in its last drain; once the reactor has ended (or on its own thread) the call is
    // handled here. A full queue drains: the call is offered again until it is queued or
    // handled, or until a cancel has dropped it. Dropping it instead would lose a channel or a
    // retry for good. The carrier is posted under m_lock and only while the call is pending, so
    // a dropped call leaves none queued behind it. The dispatcher's lock is waited for in a wait
    // that the cancel ends: its holder (the reactor thread inside a sent event it handles itself,
    // or in its last drain) may be the very thread that cancels this call and then waits for its
    // caller. The holder's release wakes the call and lets it in before the holder's next hold.
    for (;;) {
        bool settled = false;
        auto decide = [&](bool bOnCaller) {
            {
                CMutexGuard1 guard(&m_lock);
                if (m_nState != PENDING) {
                    settled = true;
                    return;
                }
                if (!bOnCaller) {
                    settled =
                        owner->PostEvent(EVENT_RUN_TASK, serial, static_cast<CReactorTask*>(this));
                    return;
                }
            }
            RunTask(serial);
            settled = true;
        };
        bool decided = ownerReactor->DecideDeliveryUnless(decide, [this] { return IsCancelled(); });
        // Given up on a cancel: the cancel drops the call, if it has not yet, right after its
        // flag, and then makes the descriptor readable.
        if (!decided) {
            CMutexGuard1 guard(&m_lock);
            settled = m_nState != PENDING;
        }
        if (settled) break;
        pollfd cancel = {m_nCancelFd, POLLIN, 0};
        if (poll(&cancel, m_nCancelFd >= 0 ? 1 : 0, CALL_RETRY_MS) < 0 && errno != EINTR)
            CThread::SleepMs(CALL_RETRY_MS);
    }
    while (!m_Done.Lock()) {
        if (errno != EINTR) RAISE_DESIGN_ERROR("sem_wait");
    }
    CMutexGuard1 guard(&m_lock);
    int result = m_nState == DONE ? m_nResult : 0;
    m_nState = IDLE;
    return result;
}

int CReactorCall::RunTask(DWORD serial) {
    CEventHandler* owner;
    int nEventID;
    DWORD dwParam;
    void* pParam;
    {
        CMutexGuard1 guard(&m_lock);
        // Dropped by a cancel, or a carrier left over from an earlier call.
        if (m_nState != PENDING || serial != m_dwSerial) return 0;
        m_nState = HANDLING;  // a cancel no longer drops it
        owner = m_pOwner;
        nEventID = m_nEventID;
        dwParam = m_dwParam;
        pParam = m_pParam;
    }
    int result = owner->HandleEvent(nEventID, dwParam, pParam);
    CMutexGuard1 guard(&m_lock);
    m_nResult = result;
    m_nState = DONE;
    m_Done.UnLock();
    return 0;
}
