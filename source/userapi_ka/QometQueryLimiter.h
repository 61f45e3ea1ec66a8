// CQometQueryLimiter: the query-frequency control in front of the engine's query queue. A query
// passes when fewer than QOMET_QUERY_MAX_UNANSWERED queries wait for their answer and the
// queries let through in the current second are below the per-second limit that the login reply
// sets. A query left unanswered for more than QOMET_QUERY_TIMEOUT_SECONDS is written off. The
// series-4 subscriber owns one; its lock is that subscriber's lock.
//
// Time is read from a monotonic clock in whole seconds, so a stepped wall clock neither stretches
// nor skips the write-off or the per-second window; tests pass a clock of their own.
//
// Threads and locks: AddOneToFlow on application threads with the engine's request lock held
// (then the limiter's lock: the engine's lock order); OnAnswered and CleanControl on the reactor
// thread. The per-second limit is an atomic, read and set without the lock.
#ifndef QOMET_USERAPI_KA_QOMETQUERYLIMITER_H
#define QOMET_USERAPI_KA_QOMETQUERYLIMITER_H

#include <atomic>

#include "event/Mutex.h"

// Queries that may wait for their answer at once.
const int QOMET_QUERY_MAX_UNANSWERED = 1;
// Seconds after which an unanswered query no longer holds its place.
const int QOMET_QUERY_TIMEOUT_SECONDS = 30;
// The per-second limit until a login reply sets one.
const int QOMET_QUERY_DEFAULT_FREQ = 1;

// A source of whole seconds that never goes back.
class CQometSecondsClock {
public:
    virtual long long NowSeconds() = 0;

protected:
    ~CQometSecondsClock() = default;
};

// The process's monotonic clock (CLOCK_MONOTONIC); one instance, usable from any thread.
CQometSecondsClock* QometMonotonicClock();

class CQometQueryLimiter {
public:
    // clock: not owned, outlives the limiter; null takes the monotonic clock.
    explicit CQometQueryLimiter(CQometSecondsClock* clock = nullptr);
    CQometQueryLimiter(const CQometQueryLimiter&) = delete;
    CQometQueryLimiter& operator=(const CQometQueryLimiter&) = delete;

    // Asks to let one query through: 0 (it is counted and its send time kept), -2 (too many
    // unanswered queries) or -3 (the queries allowed in this second are used up); a refusal
    // changes nothing but the write-off of one stale send time. The first query of a second
    // passes the per-second test whatever the limit; a negative limit lifts it.
    int AddOneToFlow();
    // A query was answered: its send time, the oldest, is dropped (nothing when none is kept).
    void OnAnswered();
    // Forgets every unanswered query and the count of the current second (a new connection).
    void CleanControl();

    void SetQueryFreq(int queriesPerSecond) {
        m_queryFreq.store(queriesPerSecond, std::memory_order_relaxed);
    }
    int GetQueryFreq() const { return m_queryFreq.load(std::memory_order_relaxed); }

    // Send times kept (unanswered queries); for tests and diagnostics.
    int GetUnansweredCount();

private:
    CQometSecondsClock* m_clock;  // constant after construction
    std::atomic<int> m_queryFreq;

    CMutex m_lock;
    // Guarded by m_lock. The send times are a ring, oldest at m_first.
    long long m_sendTimes[QOMET_QUERY_MAX_UNANSWERED];
    int m_first;
    int m_unanswered;
    unsigned int m_countThisSecond;
    bool m_inSecond;  // false after clearing: no second counted yet
    long long m_currentSecond;
};

#endif
