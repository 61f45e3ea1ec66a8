// CTimerHeap: the timer queue of one dispatcher: periodic timers of event handlers in a binary
// heap ordered by expiry. Times are unsigned 32-bit milliseconds relative to a base taken from
// the dispatcher's millisecond clock; differences wrap modulo 2^32. No lock: used only on the
// reactor's thread, or while that thread does not run.
#ifndef QOMET_EVENT_TIMERHEAP_H
#define QOMET_EVENT_TIMERHEAP_H

#include <queue>
#include <vector>

class CEventHandler;

class CTimerQueue {
public:
    // Adds a timer due nElapse milliseconds after now: the later of the dispatcher's millisecond
    // clock nClock (as last read) and the time of the last Expire. A timer set from an input or
    // output handler, after the reactor slept past its last Expire, thus still runs its whole
    // interval.
    virtual void RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse,
                               unsigned nClock) = 0;
    // Marks the handler's timer nIDEvent (all of its timers for 0) as removed.
    virtual void RemoveTimer(CEventHandler* pEventHandler, int nIDEvent) = 0;
    // Fires the due timers with the dispatcher's millisecond clock now.
    virtual void Expire(unsigned nClock) = 0;
    // True when a timer is due at the time of the last Expire.
    virtual bool CheckExpire(unsigned nClock) = 0;
    // Milliseconds from the clock nClock until the earliest node is due (0 when one is due; a
    // removed node counts like the others); -1 without timers.
    virtual int GetWaitMs(unsigned nClock) = 0;
    virtual ~CTimerQueue() = default;
};

class CTimerHeapNode {
public:
    CEventHandler* pEventHandler;  // null once removed
    int nIDEvent;
    int nElapse;       // interval, milliseconds
    unsigned nExpire;  // relative to the heap's base
};

// a ranks below b when it expires later: the heap's top is the earliest expiry.
class CCompareTimerHeapNode {
public:
    bool operator()(const CTimerHeapNode& a, const CTimerHeapNode& b) const {
        return a.nExpire > b.nExpire;
    }
};

class CTimerHeap : public CTimerQueue,
                   public std::priority_queue<CTimerHeapNode, std::vector<CTimerHeapNode>,
                                              CCompareTimerHeapNode> {
public:
    explicit CTimerHeap(unsigned nClock);
    ~CTimerHeap() override = default;

    // Does not look for an existing timer of the same id.
    void RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse,
                       unsigned nClock) override;
    // Adds a timer due at the time of the last Expire + nElapse.
    void RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse) {
        RegisterTimer(pEventHandler, nIDEvent, nElapse, m_nBase + m_nCurrTime);
    }
    void RemoveTimer(CEventHandler* pEventHandler, int nIDEvent) override;
    // Synchronises the clock, then pops at most as many nodes as the heap held: each due node
    // is re-armed at the current time + its interval and then its handler's OnTimer runs.
    void Expire(unsigned nClock) override;
    // The argument is not used: the time of the last Expire counts.
    bool CheckExpire(unsigned nClock) override;
    int GetWaitMs(unsigned nClock) override;

    unsigned GetCurrentTime() const { return m_nCurrTime; }
    unsigned GetBase() const { return m_nBase; }

private:
    // current time = clock - base; beyond 24 hours the base moves up to the clock and every
    // expiry is shifted down by the same amount (overdue ones to 0).
    void SyncTime(unsigned nClock);

    unsigned m_nCurrTime;
    unsigned m_nBase;
};

#endif
