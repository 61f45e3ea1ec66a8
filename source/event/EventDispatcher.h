// CEventDispatcher: the thread that owns an event queue and a timer queue and loops until
// stopped, one pass after another (the pass is numbered in Reactor.h). PostEvent, SendEvent and
// Stop may be called from any thread; timers only on its own thread or while it does not run.
// The recursive mutex makes the "own thread or not running" test and a direct delivery atomic
// against the stop handling.
//
// Ending: the thread clears the running flag under the mutex and keeps holding it until it has
// drained its queue for the last time, so that a sent event from another thread either is queued
// before the flag falls and served by that drain, or runs on the sender's thread only once this
// thread handles no event any more.
//
// Waking: the dispatcher owns an eventfd that its reactor's wait watches. WakeUp (any thread)
// makes it readable once until the dispatcher's thread acknowledges it, so that a burst of
// wake-ups costs one write; a posted or sent event wakes it only when the queue was empty.
// Timers run on the monotonic clock; the time of day is kept for printing only.
#ifndef QOMET_EVENT_EVENTDISPATCHER_H
#define QOMET_EVENT_EVENTDISPATCHER_H

#include <atomic>
#include <functional>

#include "QometMoxlDataType.h"
#include "event/EventClock.h"
#include "event/EventQueue.h"
#include "event/RecursiveMutex.h"
#include "event/Thread.h"
#include "event/TimerHeap.h"

class CEventDispatcher : public CThread {
public:
    // Identifier of the event, addressed to the dispatcher itself, that stops the loop.
    static const int EVENT_STOP = 1;
    // Stop reason whose stop event is posted (returns at once) rather than sent.
    static const unsigned STOP_REASON_POSTED = 255;

    CEventDispatcher();
    ~CEventDispatcher() override;

    // Marks the dispatcher running, then starts its thread; a sent event from another thread is
    // therefore queued for the new thread from this moment on. A thread that cannot start leaves
    // the dispatcher not running, errno saying why: events are then handled on their senders'
    // threads, and what is queued waits for a later Create.
    bool Create() override;
    // Ends the thread's work: clears the running flag (unless the stop did) and hands
    // still-queued sent events their results, as a dispatcher's thread (IsDispatcherThread),
    // then releases the mutex held since.
    void ExitInstance() override;
    // Passes until stopped (see Reactor.h for what one pass does); a stop takes effect after
    // the pass in which it was handled.
    void Run() override;

    // Own thread: events without a handler. Identifier EVENT_STOP, on the own thread, clears the
    // running flag (BeginEnding). Returns 0. A derived reactor passes the events it does not
    // handle on to this one.
    virtual int HandleEvent(int nEventID, DWORD dwParam, void* pParam);
    // Own thread: the input/output part of a pass (phases 1 to 5 in Reactor.h). REQUIRES: it
    // reads the clock (SyncTime) once, after its wait: the handlers and timers of the pass see
    // that one reading (only the wait's length, GetTimerWaitMs, comes from a reading of its own).
    virtual void DispatchIOs() = 0;

    // Any thread. Queues the event, waking the dispatcher when the queue was empty; false when
    // the queue is full and the event was lost.
    bool PostEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam, void* pParam);
    // Any thread. Queues work as an EVENT_RUN_POSTED_TASK event addressed to the handler (null:
    // the dispatcher itself), so that it is dropped with that handler's events; false, nothing
    // queued, when the queue is full.
    bool PostTask(CEventHandler* pEventHandler, const std::function<void()>& work);
    // Any thread. Runs the event on the dispatcher's thread and returns the handler's result
    // (an EVENT_RUN_TASK event: its task's); runs it at
    // once on the caller's thread when that is the dispatcher's own or the dispatcher does not
    // run. Never refused. Must not be used between two reactors that send to each other.
    int SendEvent(CEventHandler* pEventHandler, int nEventID, DWORD dwParam, void* pParam);
    // Any thread: calls decide under the mutex that the stop handling holds from the moment the
    // running flag falls until the last drain has ended, and returns true when it returns. While
    // another thread holds that mutex (the dispatcher's thread inside a sent event it handles
    // itself or in its last drain, or a sender delivering on its own thread), it waits for it in
    // slices of a few hundred microseconds and calls giveUp before each: false, decide not
    // called, once giveUp returns true, so that a caller that must stay cancellable is ended by
    // its cancel. The waiting caller is woken by the holder's release and goes before the
    // holder's next hold, so a dispatcher thread that sends itself events back to back does not
    // starve it. Its argument says where an event goes, as for SendEvent: true when it is to be
    // handled at once on the calling thread (the dispatcher's own, or the dispatcher does not
    // run), false when an event queued from decide reaches the dispatcher's thread, at the
    // latest in its last drain. decide may deliver on the calling thread and may queue; it must
    // not wait for the dispatcher's thread.
    bool DecideDeliveryUnless(const std::function<void(bool bOnCaller)>& decide,
                              const std::function<bool()>& giveUp);
    // Any thread. Stops the loop. Reason STOP_REASON_POSTED posts the stop and returns at once (if
    // the queue is full the stop is flagged instead and still takes effect); any other reason sends
    // it and returns when it was handled. Returns 1 for a posted stop, else the handler's result
    // (0).
    int Stop(unsigned nStopReason);
    unsigned GetStopReason() const { return m_nStopReason.load(std::memory_order_relaxed); }
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }

    // Starts or restarts the handler's timer nIDEvent (for 0: replaces all of its timers). It
    // runs its whole interval from the clock of the last pass, which the pass reads after its
    // wait, so a timer set by an input or output handler counts from the wake-up.
    // Own thread, or while it does not run (both timer calls).
    void RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse);
    void RemoveTimer(CEventHandler* pEventHandler, int nIDEvent);
    // Own thread: fires the due timers with the clock of the last pass.
    void CheckTimer();
    // Own thread (or while it does not run): handles events until the queue is empty,
    // including those added meanwhile.
    void DispatchEvents();

    CEventQueue* GetEventQueue() { return &m_queue; }
    CTimerQueue* GetTimerQueue() { return m_pTimerQueue; }

    // The clock of the last pass. Time of day, for printing and storing dates only: seconds
    // since the epoch and the milliseconds part. Monotonic, for timers and every elapsed time:
    // whole seconds, and the millisecond clock (wrapping modulo 2^32) that the timers run on.
    DWORD Time() const { return m_nClockSec.load(std::memory_order_relaxed); }
    int GetMilSec() const { return m_nClockMilSec.load(std::memory_order_relaxed); }
    DWORD GetMonoTime() const { return m_nMonoSec.load(std::memory_order_relaxed); }
    unsigned GetMilTime() const { return m_nMilClock.load(std::memory_order_relaxed); }
    // Reads the clock into the clock fields: the dispatcher's thread once per pass, after its
    // wait; its owner while the thread does not run.
    void SyncTime();

    // Replaces the clock (the system's by default; not owned, must outlive the dispatcher) and
    // reads it. REQUIRES: the thread does not run and no timer is set.
    void SetClock(CEventClock* clock);
    CEventClock* GetClock() const { return m_pClock; }

    // Makes the wake-up descriptor readable unless a wake-up is already pending. Any thread.
    void WakeUp();
    // The eventfd the reactor's wait watches; -1 when none could be made (the wait is then cut
    // to a millisecond so that nothing waits for long).
    int GetWakeFd() const { return m_nWakeFd; }
    // Dispatcher's thread, after its wait: empties the descriptor and ends the pending
    // wake-up, before the pass looks at its queue and flows, so that any later WakeUp signals
    // again.
    void AcknowledgeWakeUp();
    // Milliseconds until the earliest timer is due, from the clock now; -1 without timers.
    int GetTimerWaitMs();

    // True on the thread of any running dispatcher, its last drain included (reactor threads must
    // never wait for another thread to end).
    static bool IsDispatcherThread();

private:
    // An EVENT_RUN_POSTED_TASK event to its task, which it then deletes; the event to its handler,
    // an EVENT_RUN_TASK event to its task, a handler-less one to HandleEvent; the result.
    int Deliver(CEventHandler* pEventHandler, int nEventID, DWORD dwParam, void* pParam);
    // Whether an event goes to the calling thread at once (own thread, or not running) rather
    // than to the queue. REQUIRES: m_lock held.
    bool DeliversOnCaller() const;
    // Own thread: clears the running flag under the mutex and keeps the mutex until
    // EndRunning; a second call does nothing.
    void BeginEnding();
    // Own thread: BeginEnding, then drains what is still queued, so that no sender keeps
    // waiting, then releases the mutex.
    void EndRunning();

    std::atomic<bool> m_bRunning{false};
    // Set by a posted stop that found the queue full; Run checks it after every pass.
    std::atomic<bool> m_bStopRequested{false};

    // Clock of the last pass; written by the dispatcher's thread, read by its handlers.
    std::atomic<int> m_nClockMilSec{0};
    std::atomic<DWORD> m_nClockSec{0};
    std::atomic<DWORD> m_nMonoSec{0};
    std::atomic<unsigned> m_nMilClock{0};
    CEventClock* m_pClock;  // set-up only

    int m_nWakeFd;  // owned eventfd, or -1
    std::atomic<bool> m_bWakePending{false};

    CEventQueue m_queue;
    CTimerQueue* m_pTimerQueue;  // owned
    std::atomic<unsigned> m_nStopReason{0};
    CRecursiveMutex m_lock;
    // Own thread: the flag fell and m_lock is held until EndRunning.
    bool m_bEnding = false;
};

#endif
