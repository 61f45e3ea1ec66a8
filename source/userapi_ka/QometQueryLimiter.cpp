/*
 * Limits queries with two counts under one mutex: a ring of send times for unanswered queries and
 * a count of queries within the current whole second. AddOneToFlow checks both limits and records
 * a passing query, OnAnswered drops the oldest send time, and CleanControl empties both.
 */
#include "userapi_ka/QometQueryLimiter.h"

#include <ctime>

namespace {

class CMonotonicSecondsClock : public CQometSecondsClock {
public:
    long long NowSeconds() override {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec);
    }
};

}  // namespace

CQometSecondsClock* QometMonotonicClock() {
    static CMonotonicSecondsClock clock;
    return &clock;
}

CQometQueryLimiter::CQometQueryLimiter(CQometSecondsClock* clock)
    : m_clock(clock != nullptr ? clock : QometMonotonicClock()),
      m_queryFreq(QOMET_QUERY_DEFAULT_FREQ),
      m_sendTimes(),
      m_first(0),
      m_unanswered(0),
      m_countThisSecond(0),
      m_inSecond(false),
      m_currentSecond(0) {}

int CQometQueryLimiter::AddOneToFlow() {
    CMutexGuard1 guard(&m_lock);
    // Read under the lock, so that the seconds of successive queries never go back.
    long long now = m_clock->NowSeconds();
    if (m_unanswered >= QOMET_QUERY_MAX_UNANSWERED) {
        // With one unanswered query allowed and it sent at second 100, a query at second 130 gives
        // 30, not over 30, so it is refused; at 131 the old one is written off and the new one
        // goes on to the per-second test.
        if (now - m_sendTimes[m_first] <= QOMET_QUERY_TIMEOUT_SECONDS) return -2;
        // Written off: its answer is not waited for any longer.
        m_first = (m_first + 1) % QOMET_QUERY_MAX_UNANSWERED;
        m_unanswered--;
    }
    if (m_inSecond && now == m_currentSecond) {
        // Compared unsigned: a negative limit is no limit.
        if (m_countThisSecond >= static_cast<unsigned int>(GetQueryFreq())) return -3;
        m_countThisSecond++;
    } else {
        // A new second, or the first query after clearing, restarts the count at 1, so it passes
        // whatever the limit.
        m_inSecond = true;
        m_currentSecond = now;
        m_countThisSecond = 1;
    }
    // The slot after the last kept send time, wrapped by the ring size; with a ring of one it is
    // always slot 0.
    m_sendTimes[(m_first + m_unanswered) % QOMET_QUERY_MAX_UNANSWERED] = now;
    m_unanswered++;
    return 0;
}

void CQometQueryLimiter::OnAnswered() {
    CMutexGuard1 guard(&m_lock);
    // An answer that comes after its query was written off or cleared finds nothing kept, and the
    // count never goes below zero.
    if (m_unanswered == 0) return;
    m_first = (m_first + 1) % QOMET_QUERY_MAX_UNANSWERED;
    m_unanswered--;
}

void CQometQueryLimiter::CleanControl() {
    CMutexGuard1 guard(&m_lock);
    m_first = 0;
    m_unanswered = 0;
    m_countThisSecond = 0;
    m_inSecond = false;
    m_currentSecond = 0;
}

int CQometQueryLimiter::GetUnansweredCount() {
    CMutexGuard1 guard(&m_lock);
    return m_unanswered;
}
