// CMutex: the process-private spin lock used for short critical sections (queue indexes, flow
// counters, request packages), and CMutexGuard1, its scope guard. Not recursive: the holder must
// not take it again, and must not block while holding it. A failing lock or unlock call is a
// fatal report, preceded by perror.
//
// Debug builds (NDEBUG not defined) also record which thread holds the lock: a function whose
// comment says it REQUIRES a lock calls AssertHeld on it, and taking the lock again or releasing
// it from a thread that does not hold it is a fatal report instead of a thread spinning forever
// or a lock silently taken from its holder. Release builds keep none of this: the lock is the
// POSIX spin lock alone and AssertHeld compiles to nothing.
#ifndef QOMET_EVENT_MUTEX_H
#define QOMET_EVENT_MUTEX_H

#include <pthread.h>

#ifndef NDEBUG
#include <atomic>
#define QOMET_MUTEX_OWNER_CHECK 1
#endif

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
#ifdef QOMET_MUTEX_OWNER_CHECK
        if (IsHeldByCaller()) RAISE_DESIGN_ERROR("spin lock taken again by its holder");
#endif
        if (pthread_spin_lock(&m_lock) != 0) RAISE_LOCK_ERROR("pthread_spin_lock");
        SetOwner();
    }
    // Takes the lock when it is free; false at once when a thread (the caller included) holds it.
    bool TryLock() {
        if (pthread_spin_trylock(&m_lock) != 0) return false;
        SetOwner();
        return true;
    }
    void UnLock() {
#ifdef QOMET_MUTEX_OWNER_CHECK
        if (!IsHeldByCaller()) RAISE_DESIGN_ERROR("spin lock released by a thread not holding it");
        m_owner.store(kNoOwner, std::memory_order_relaxed);
#endif
        if (pthread_spin_unlock(&m_lock) != 0) RAISE_LOCK_ERROR("pthread_spin_unlock");
    }

    // The check behind a REQUIRES line: in debug builds a fatal report unless the calling thread
    // holds the lock; nothing in release builds.
    void AssertHeld() const {
#ifdef QOMET_MUTEX_OWNER_CHECK
        if (!IsHeldByCaller()) RAISE_DESIGN_ERROR("spin lock required but not held");
#endif
    }

private:
#ifdef QOMET_MUTEX_OWNER_CHECK
    // No thread has the identifier 0 (glibc's identifiers are addresses).
    static constexpr pthread_t kNoOwner = 0;
    // Only the holder stores its own identifier, and clears it before releasing the lock, so the
    // caller's identifier read here means the caller holds the lock, whatever other threads do.
    bool IsHeldByCaller() const {
        return m_owner.load(std::memory_order_relaxed) == pthread_self();
    }
    void SetOwner() {
        m_owner.store(pthread_self(), std::memory_order_relaxed);
    }

    std::atomic<pthread_t> m_owner{kNoOwner};
#else
    void SetOwner() {}
#endif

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
