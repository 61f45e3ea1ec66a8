#include "channelprotocol/ConnectorReactor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "event/EventHandler.h"
#include "event/Reactor.h"
#include "utility/FatalError.h"

namespace {

// How long a hand-over waits for room in a full queue before it is offered again.
const int HAND_OVER_RETRY_MS = 1;

}  // namespace

CConnectorReactor::CConnectorReactor()
    : m_bCancelled(false),
      m_nCancelFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_nState(IDLE),
      m_dwSerial(0),
      m_nEventID(0),
      m_dwParam(0),
      m_pParam(nullptr),
      m_nResult(0),
      m_HandOverDone(0) {}

CConnectorReactor::~CConnectorReactor() {
    Finish();
    if (m_nCancelFd >= 0) close(m_nCancelFd);
}

void CConnectorReactor::Finish() {
    if (!HasThread()) return;
    Cancel();
    if (IsRunning()) CSelectReactor::Stop(STOP_REASON_POSTED);
    Join();
}

bool CConnectorReactor::Create() {
    // A thread left by a stop on a reactor thread: cancelled and stopped, it is ending by itself.
    Finish();
    m_bCancelled.store(false, std::memory_order_release);
    if (m_nCancelFd >= 0) {
        uint64_t pending;
        while (read(m_nCancelFd, &pending, sizeof(pending)) ==
               static_cast<ssize_t>(sizeof(pending))) {
        }
    }
    return CSelectReactor::Create();
}

int CConnectorReactor::Stop(unsigned nStopReason) {
    Cancel();
    return CSelectReactor::Stop(nStopReason);
}

void CConnectorReactor::Cancel() {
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

void CConnectorReactor::DropPending() {
    m_lock.AssertHeld();
    m_nState = DROPPED;
    m_HandOverDone.UnLock();
}

void CConnectorReactor::StopAndJoin(unsigned reason, CEventHandler* owner) {
    (void)owner;
    // A reactor thread (the owner's or any other) neither waits for the stop to be handled nor
    // for the thread to end: its timers and sessions would stand still meanwhile.
    bool onReactorThread = CEventDispatcher::IsDispatcherThread();
    Cancel();
    if (IsRunning()) Stop(onReactorThread ? STOP_REASON_POSTED : reason);
    if (!onReactorThread) Join();
}

int CConnectorReactor::SendToOwner(CEventHandler* owner, int nEventID, DWORD dwParam,
                                   void* pParam) {
    CReactor* ownerReactor = owner->GetReactor();
    if (ownerReactor == nullptr || !ownerReactor->IsRunning())
        return owner->SendEvent(nEventID, dwParam, pParam);

    DWORD serial;
    {
        CMutexGuard1 guard(&m_lock);
        serial = ++m_dwSerial;
        m_nState = PENDING;
        m_nEventID = nEventID;
        m_dwParam = dwParam;
        m_pParam = pParam;
        m_nResult = 0;
        // A cancel that came before this hand-over was published drops it here.
        if (IsCancelled()) DropPending();
    }
    // A full queue drains: the hand-over is offered again until it is queued, or until a cancel
    // has dropped it. Dropping it instead would lose a channel or a retry for good.
    while (!owner->PostEvent(CONNECTOR_EVENT_DELIVER, serial, nullptr)) {
        {
            CMutexGuard1 guard(&m_lock);
            if (m_nState != PENDING) break;
        }
        pollfd cancel = {m_nCancelFd, POLLIN, 0};
        if (poll(&cancel, m_nCancelFd >= 0 ? 1 : 0, HAND_OVER_RETRY_MS) < 0 && errno != EINTR)
            CThread::SleepMs(HAND_OVER_RETRY_MS);
    }
    while (!m_HandOverDone.Lock()) {
        if (errno != EINTR) RAISE_DESIGN_ERROR("sem_wait");
    }
    CMutexGuard1 guard(&m_lock);
    int result = m_nState == DONE ? m_nResult : 0;
    m_nState = IDLE;
    return result;
}

int CConnectorReactor::Deliver(CEventHandler* owner, DWORD serial) {
    int nEventID;
    DWORD dwParam;
    void* pParam;
    {
        CMutexGuard1 guard(&m_lock);
        // Dropped by a cancel, or an event left over from an earlier hand-over.
        if (m_nState != PENDING || serial != m_dwSerial) return 0;
        m_nState = HANDLING;  // a cancel no longer drops it
        nEventID = m_nEventID;
        dwParam = m_dwParam;
        pParam = m_pParam;
    }
    int result = owner->HandleEvent(nEventID, dwParam, pParam);
    CMutexGuard1 guard(&m_lock);
    m_nResult = result;
    m_nState = DONE;
    m_HandOverDone.UnLock();
    return 0;
}
