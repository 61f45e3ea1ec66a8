// CRecursiveMutex: a POSIX mutex of the recursive type. The event dispatcher takes it to make its
// "own thread or not running" test and a direct delivery atomic against its stop handling; the
// owning thread may take it again and must release it as often. A failing call is a fatal report
// (lock and unlock with perror first).
#ifndef QOMET_EVENT_RECURSIVEMUTEX_H
#define QOMET_EVENT_RECURSIVEMUTEX_H

#include <pthread.h>

#include <cerrno>

#include "utility/FatalError.h"

class CRecursiveMutex {
public:
    CRecursiveMutex() {
        if (pthread_mutexattr_init(&m_attr) != 0) RAISE_DESIGN_ERROR("pthread_mutexattr_init");
        if (pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE) != 0)
            RAISE_DESIGN_ERROR("pthread_mutexattr_settype");
        if (pthread_mutex_init(&m_mutex, &m_attr) != 0) RAISE_DESIGN_ERROR("pthread_mutex_init");
        if (pthread_mutexattr_destroy(&m_attr) != 0)
            RAISE_DESIGN_ERROR("pthread_mutexattr_destroy");
    }
    ~CRecursiveMutex() { pthread_mutex_destroy(&m_mutex); }
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void Lock() {
        if (pthread_mutex_lock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
    }
    // Takes the mutex when it is free or the caller holds it already; false at once while another
    // thread holds it.
    bool TryLock() {
        int rc = pthread_mutex_trylock(&m_mutex);
        if (rc == EBUSY) return false;
        if (rc != 0) RAISE_LOCK_ERROR("pthread_mutex_trylock");
        return true;
    }
    void UnLock() {
        if (pthread_mutex_unlock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    }

private:
    pthread_mutexattr_t m_attr;
    pthread_mutex_t m_mutex;
};

#endif
