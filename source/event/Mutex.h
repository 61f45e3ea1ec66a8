// CMutex: the process-private spin lock used for short critical sections (queue indexes, flow
// counters, request packages), and CMutexGuard1, its scope guard. Not recursive: the holder must
// not take it again, and must not block while holding it. A failing lock or unlock call is a
// fatal report, preceded by perror.
#ifndef QOMET_EVENT_MUTEX_H
#define QOMET_EVENT_MUTEX_H

#include <pthread.h>

#include "utility/FatalError.h"

class CMutex {
public:
    CMutex() {
        if (pthread_spin_init(&m_lock, PTHREAD_PROCESS_PRIVATE) != 0)
            RAISE_DESIGN_ERROR("pthread_spin_init");
    }
    ~CMutex() { pthread_spin_destroy(&m_lock); }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() {
        if (pthread_spin_lock(&m_lock) != 0) RAISE_LOCK_ERROR("pthread_spin_lock");
    }
    // Takes the lock when it is free; false at once when another thread holds it.
    bool TryLock() { return pthread_spin_trylock(&m_lock) == 0; }
    void UnLock() {
        if (pthread_spin_unlock(&m_lock) != 0) RAISE_LOCK_ERROR("pthread_spin_unlock");
    }

private:
    pthread_spinlock_t m_lock;
};

class CMutexGuard1 {
public:
    explicit CMutexGuard1(CMutex* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CMutexGuard1() { m_lock->UnLock(); }
    CMutexGuard1(const CMutexGuard1&) = delete;
    CMutexGuard1& operator=(const CMutexGuard1&) = delete;

private:
    CMutex* m_lock;
};

#endif
