#include "event/RecursiveMutex.h"

#include <cerrno>
#include <ctime>

CRecursiveMutex::CRecursiveMutex(std::chrono::nanoseconds slice) : m_slice(slice) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) RAISE_DESIGN_ERROR("pthread_mutexattr_init");
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0)
        RAISE_DESIGN_ERROR("pthread_mutexattr_settype");
    if (pthread_mutex_init(&m_mutex, &attr) != 0) RAISE_DESIGN_ERROR("pthread_mutex_init");
    if (pthread_mutexattr_destroy(&attr) != 0) RAISE_DESIGN_ERROR("pthread_mutexattr_destroy");
    if (pthread_mutex_init(&m_waitLock, nullptr) != 0) RAISE_DESIGN_ERROR("pthread_mutex_init");
    pthread_condattr_t condAttr;
    if (pthread_condattr_init(&condAttr) != 0) RAISE_DESIGN_ERROR("pthread_condattr_init");
    if (pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC) != 0)
        RAISE_DESIGN_ERROR("pthread_condattr_setclock");
    if (pthread_cond_init(&m_waitCond, &condAttr) != 0) RAISE_DESIGN_ERROR("pthread_cond_init");
    if (pthread_condattr_destroy(&condAttr) != 0) RAISE_DESIGN_ERROR("pthread_condattr_destroy");
}

CRecursiveMutex::~CRecursiveMutex() {
    pthread_cond_destroy(&m_waitCond);
    pthread_mutex_destroy(&m_waitLock);
    pthread_mutex_destroy(&m_mutex);
}

bool CRecursiveMutex::LockUnless(const std::function<bool()>& giveUp) {
    int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) {
        Own();
        return true;
    }
    if (rc != EBUSY) RAISE_LOCK_ERROR("pthread_mutex_trylock");

    // m_waitLock is never held while m_mutex is tried or giveUp runs: a holder takes it (in
    // WakeWaiters) while it holds m_mutex.
    if (pthread_mutex_lock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    m_nWaiters.fetch_add(1, std::memory_order_seq_cst);
    unsigned releases = m_nReleases;
    if (pthread_mutex_unlock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    bool entered = false;
    for (;;) {
        if (giveUp()) break;
        rc = pthread_mutex_trylock(&m_mutex);
        if (rc == 0) {
            Own();
            entered = true;
            break;
        }
        if (rc != EBUSY) RAISE_LOCK_ERROR("pthread_mutex_trylock");
        timespec until = SliceFromNow();
        // Sleeps unless a wake-up came since the wake-ups were counted before the try.
        if (pthread_mutex_lock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
        while (m_nReleases == releases) {
            rc = pthread_cond_timedwait(&m_waitCond, &m_waitLock, &until);
            if (rc == ETIMEDOUT) break;
            if (rc != 0) RAISE_LOCK_ERROR("pthread_cond_timedwait");
        }
        releases = m_nReleases;
        if (pthread_mutex_unlock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    }
    if (pthread_mutex_lock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    m_nWaiters.fetch_sub(1, std::memory_order_seq_cst);
    if (entered) m_nEntries++;
    // A thread in GiveWay waits for this entry, or for the last waiter to leave.
    pthread_cond_broadcast(&m_waitCond);
    if (pthread_mutex_unlock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    return entered;
}

void CRecursiveMutex::LockBehindWaiters() {
    int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) {
        // Only a holder counts its holds: a count above 0 is the caller's own.
        if (m_nDepth != 0) {
            Own();
            return;
        }
        // It was free: it goes to a waiter first.
        if (pthread_mutex_unlock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    } else if (rc != EBUSY) {
        RAISE_LOCK_ERROR("pthread_mutex_trylock");
    }
    GiveWay();
    if (pthread_mutex_lock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    Own();
}

void CRecursiveMutex::GiveWay() {
    // At most one slice: a woken waiter whose thread does not run meanwhile (descheduled on a
    // loaded machine) must not hold up this thread; it tries again at the next release.
    timespec until = SliceFromNow();
    if (pthread_mutex_lock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    unsigned entries = m_nEntries;
    // The last release may have come while a waiter was between its try and its sleep.
    m_nReleases++;
    pthread_cond_broadcast(&m_waitCond);
    while (m_nWaiters.load(std::memory_order_relaxed) != 0 && m_nEntries == entries) {
        int rc = pthread_cond_timedwait(&m_waitCond, &m_waitLock, &until);
        if (rc == ETIMEDOUT) break;
        if (rc != 0) RAISE_LOCK_ERROR("pthread_cond_timedwait");
    }
    if (pthread_mutex_unlock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
}

timespec CRecursiveMutex::SliceFromNow() const {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    long long ns = until.tv_nsec + static_cast<long long>(m_slice.count());
    until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    until.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return until;
}

void CRecursiveMutex::WakeWaiters() {
    if (pthread_mutex_lock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    m_nReleases++;
    pthread_cond_broadcast(&m_waitCond);
    if (pthread_mutex_unlock(&m_waitLock) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
}
