#include "event/EventDispatcher.h"

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "event/CallbackThreadMarks.h"
#include "utility/FatalError.h"

namespace {

const int EVENT_QUEUE_SLOTS = 2048;

// The dispatcher whose Run executes on this thread, if any.
thread_local CEventDispatcher* t_pRunningDispatcher = nullptr;

}  // namespace

CEventDispatcher::CEventDispatcher()
    : m_pClock(CEventClock::System()),
      m_nWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_queue(EVENT_QUEUE_SLOTS) {
    SyncTime();
    m_pTimerQueue = new CTimerHeap(GetMilTime());
}

CEventDispatcher::~CEventDispatcher() {
    delete m_pTimerQueue;
    if (m_nWakeFd >= 0) close(m_nWakeFd);
}

void CEventDispatcher::SyncTime() {
    timeval wall = m_pClock->WallTime();
    int milSec = static_cast<int>(wall.tv_usec / 1000);
    m_nClockMilSec.store(milSec, std::memory_order_relaxed);
    m_nClockSec.store(static_cast<DWORD>(wall.tv_sec), std::memory_order_relaxed);
    uint64_t mono = m_pClock->MonotonicMs();
    m_nMonoSec.store(static_cast<DWORD>(mono / 1000u), std::memory_order_relaxed);
    m_nMilClock.store(static_cast<unsigned>(mono), std::memory_order_relaxed);
}

void CEventDispatcher::SetClock(CEventClock* clock) {
    m_pClock = clock != nullptr ? clock : CEventClock::System();
    SyncTime();
    // Timer expiries are relative to the heap's base, which must come from the new clock.
    delete m_pTimerQueue;
    m_pTimerQueue = new CTimerHeap(GetMilTime());
}

void CEventDispatcher::WakeUp() {
    if (m_bWakePending.exchange(true, std::memory_order_acq_rel)) return;
    if (m_nWakeFd < 0) return;
    uint64_t one = 1;
    // A counter that cannot take more is readable anyway, so a refused write loses nothing.
    ssize_t written = write(m_nWakeFd, &one, sizeof(one));
    (void)written;
}

void CEventDispatcher::AcknowledgeWakeUp() {
    if (m_nWakeFd >= 0) {
        uint64_t count;
        ssize_t got = read(m_nWakeFd, &count, sizeof(count));
        (void)got;
    }
    m_bWakePending.store(false, std::memory_order_seq_cst);
}

int CEventDispatcher::GetTimerWaitMs() {
    return m_pTimerQueue->GetWaitMs(static_cast<unsigned>(m_pClock->MonotonicMs()));
}

bool CEventDispatcher::IsDispatcherThread() {
    return t_pRunningDispatcher != nullptr;
}

bool CEventDispatcher::Create() {
    // Running before the thread exists: a SendEvent from another thread right after Create must
    // be queued for the new thread, not run on the caller's.
    m_lock.Lock();
    m_bRunning.store(true, std::memory_order_release);
    m_lock.UnLock();
    if (CThread::Create()) return true;
    const int failure = errno;  // why, for the caller
    m_lock.Lock();
    m_bRunning.store(false, std::memory_order_release);
    m_lock.UnLock();
    errno = failure;
    return false;
}

void CEventDispatcher::BeginEnding() {
    if (m_bEnding) return;
    m_lock.Lock();
    m_bRunning.store(false, std::memory_order_release);
    m_bEnding = true;
}

void CEventDispatcher::EndRunning() {
    BeginEnding();
    // Sent events queued before the flag fell are still waited for. Until the mutex is released
    // a sender from another thread waits for it rather than running its event beside this drain.
    // The drain runs on this dispatcher's thread as the passes did, and says so to its handlers:
    // a stop made there must not wait for another thread either.
    t_pRunningDispatcher = this;
    TQometThreadMarks& marks = CCallbackThreadMarks::Current();
    const unsigned char wasRunning = marks.runningDispatcher;
    marks.runningDispatcher = 1;
    DispatchEvents();
    marks.runningDispatcher = wasRunning;
    t_pRunningDispatcher = nullptr;
    m_bEnding = false;
    m_lock.UnLock();
}

void CEventDispatcher::ExitInstance() {
    EndRunning();
}

void CEventDispatcher::Run() {
    t_pRunningDispatcher = this;
    // Both client libraries see this thread as one that runs callbacks (CallbackThreadMarks.h):
    // a Release made in a handler's callback must not wait for it, whichever library it is of.
    TQometThreadMarks& marks = CCallbackThreadMarks::Current();
    marks.runningDispatcher = 1;
    m_lock.Lock();
    m_bRunning.store(true, std::memory_order_release);
    m_lock.UnLock();
    // The pass of Reactor.h: phases 1 to 5 in DispatchIOs, which reads the clock, then 6 and 7.
    do {
        DispatchIOs();
        CheckTimer();
        DispatchEvents();
        if (m_bStopRequested.exchange(false, std::memory_order_acq_rel)) BeginEnding();
    } while (m_bRunning.load(std::memory_order_acquire));
    marks.runningDispatcher = 0;
    t_pRunningDispatcher = nullptr;
}

int CEventDispatcher::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    (void)dwParam;
    (void)pParam;
    if (nEventID == EVENT_STOP && IsCurrentThread()) BeginEnding();
    return 0;
}

int CEventDispatcher::Deliver(CEventHandler* pEventHandler, int nEventID, DWORD dwParam,
                              void* pParam) {
    if (nEventID == EVENT_RUN_POSTED_TASK) {
        CPostedTask* task = static_cast<CPostedTask*>(pParam);
        int result = task->RunTask(dwParam);
        delete task;
        return result;
    }
    if (pEventHandler == nullptr) return HandleEvent(nEventID, dwParam, pParam);
    if (nEventID == EVENT_RUN_TASK) return static_cast<CReactorTask*>(pParam)->RunTask(dwParam);
    return pEventHandler->HandleEvent(nEventID, dwParam, pParam);
}

bool CEventDispatcher::PostEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam,
                                 void* pParam) {
    bool wasEmpty = false;
    if (!m_queue.AddPostEvent(pEventHandler, nEventID, dwParam, pParam, &wasEmpty)) return false;
    // A post from the dispatcher's own thread is drained later in the same pass.
    if (wasEmpty && !IsCurrentThread()) WakeUp();
    return true;
}

bool CEventDispatcher::PostTask(CEventHandler* pEventHandler, const std::function<void()>& work) {
    CFunctionTask* task = new CFunctionTask(work);
    if (PostEvent(pEventHandler, EVENT_RUN_POSTED_TASK, 0, task)) return true;
    delete task;
    return false;
}

int CEventDispatcher::SendEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam,
                                void* pParam) {
    m_lock.Lock();
    if (DeliversOnCaller()) {
        int result = Deliver(pEventHandler, nEventID, dwParam, pParam);
        m_lock.UnLock();
        return result;
    }
    CSyncEvent sent(pEventHandler, nEventID, dwParam, pParam);
    bool wasEmpty = false;
    m_queue.AddSyncEvent(&sent, &wasEmpty);
    m_lock.UnLock();
    if (wasEmpty) WakeUp();
    // The event lives in this frame: return only once the dispatcher's thread released it,
    // whatever signals interrupt the wait.
    while (!sent.sem.Lock()) {
        if (errno != EINTR) RAISE_DESIGN_ERROR("sem_wait");
    }
    return sent.nRetval;
}

bool CEventDispatcher::DeliversOnCaller() const {
    m_lock.AssertHeld();
    return IsCurrentThread() || !m_bRunning.load(std::memory_order_acquire);
}

bool CEventDispatcher::DecideDeliveryUnless(const std::function<void(bool bOnCaller)>& decide,
                                            const std::function<bool()>& giveUp) {
    if (!m_lock.LockUnless(giveUp)) return false;
    decide(DeliversOnCaller());
    m_lock.UnLock();
    return true;
}

int CEventDispatcher::Stop(unsigned nStopReason) {
    m_nStopReason.store(nStopReason, std::memory_order_relaxed);
    if (nStopReason == STOP_REASON_POSTED) {
        // A full queue must not keep the dispatcher running (and its joiner waiting).
        if (!PostEvent(nullptr, EVENT_STOP, 0, nullptr)) {
            m_bStopRequested.store(true, std::memory_order_release);
            WakeUp();
        }
        return 1;
    }
    return SendEvent(nullptr, EVENT_STOP, 0, nullptr);
}

void CEventDispatcher::RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse) {
    m_pTimerQueue->RemoveTimer(pEventHandler, nIDEvent);
    m_pTimerQueue->RegisterTimer(pEventHandler, nIDEvent, nElapse, GetMilTime());
}

void CEventDispatcher::RemoveTimer(CEventHandler* pEventHandler, int nIDEvent) {
    m_pTimerQueue->RemoveTimer(pEventHandler, nIDEvent);
}

void CEventDispatcher::CheckTimer() {
    m_pTimerQueue->Expire(GetMilTime());
}

void CEventDispatcher::DispatchEvents() {
    CEvent event;
    while (m_queue.PeekEvent(event)) {
        int result = Deliver(event.pEventHandler, event.nEventID, event.dwParam, event.pParam);
        if (event.pSyncEvent != nullptr) {
            event.pSyncEvent->nRetval = result;
            event.pSyncEvent->sem.UnLock();
        }
    }
}
