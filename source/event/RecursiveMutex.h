// CRecursiveMutex: a POSIX mutex of the recursive type. The event dispatcher takes it to make its
// "own thread or not running" test and a direct delivery atomic against its stop handling; the
// owning thread may take it again and must release it as often. A failing call is a fatal report
// (lock and unlock with perror first).
//
// A thread that must stay cancellable takes it with LockUnless: it waits in short slices, and
// before each it asks whether to give up. Such a waiter is not starved by a holder that releases
// and takes the mutex again back to back: the holder's release wakes it, and a Lock from a thread
// that does not hold the mutex yet lets a flagged waiter in first, waiting at most one slice for
// it (a waiter whose thread does not run meanwhile gets in at a later release). With nobody in
// LockUnless, Lock and UnLock cost the POSIX calls, the holder's count of its holds and a read
// of the waiter count.
#ifndef QOMET_EVENT_RECURSIVEMUTEX_H
#define QOMET_EVENT_RECURSIVEMUTEX_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>

#include "utility/FatalError.h"

// Debug builds (NDEBUG not defined) also record which thread holds the mutex, for AssertHeld.
#ifndef NDEBUG
#define QOMET_RECURSIVE_MUTEX_OWNER_CHECK 1
#endif

class CRecursiveMutex {
public:
    // How long a waiter of LockUnless sleeps at most before it asks again whether to give up,
    // and how long a Lock waits at most for a flagged waiter to get in.
    static constexpr std::chrono::nanoseconds kLockSlice = std::chrono::microseconds(250);

    explicit CRecursiveMutex(std::chrono::nanoseconds slice = kLockSlice);
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    // Waits for the mutex; a thread that does not hold it yet first lets a waiter of LockUnless
    // in, when one waits: it waits up to one slice for that waiter to take the mutex.
    void Lock() {
        if (m_nWaiters.load(std::memory_order_seq_cst) != 0) {
            LockBehindWaiters();
            return;
        }
        if (pthread_mutex_lock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_lock");
        Own();
    }
    // Takes the mutex at once when it is free or the caller holds it already; otherwise waits
    // for it in slices (kLockSlice unless the constructor set another), woken early by a release,
    // and calls giveUp before each: returns false, without the mutex, once giveUp returns true (so
    // a flag that giveUp reads ends the wait within a slice), true once it holds the mutex.
    bool LockUnless(const std::function<bool()>& giveUp);
    void UnLock() {
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
        // A thread not holding the mutex leaves its depth alone and gets the error below.
        bool holder = IsHeldByCaller();
#else
        bool holder =
            true;  // trusted: a thread not holding it still gets the error, which ends all
#endif
        if (holder && --m_nDepth == 0) {
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
            m_owner.store(kNoOwner, std::memory_order_relaxed);
#endif
            // Woken while the mutex is still held, so that nothing of it is touched after the
            // release; a waiter that wakes before the release waits again and is woken by the
            // next Lock's GiveWay, or else by the end of its slice.
            if (m_nWaiters.load(std::memory_order_seq_cst) != 0) WakeWaiters();
        }
        if (pthread_mutex_unlock(&m_mutex) != 0) RAISE_LOCK_ERROR("pthread_mutex_unlock");
    }

    // The check behind a REQUIRES line: in debug builds a fatal report unless the calling thread
    // holds the mutex; nothing in release builds.
    void AssertHeld() const {
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
        if (!IsHeldByCaller()) RAISE_DESIGN_ERROR("recursive mutex required but not held");
#endif
    }

private:
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
    // No thread has the identifier 0 (glibc's identifiers are addresses).
    static constexpr pthread_t kNoOwner = 0;
    // Only the holder stores its own identifier, and clears it before its last release, so the
    // caller's identifier read here means the caller holds the mutex, whatever other threads do.
    bool IsHeldByCaller() const {
        return m_owner.load(std::memory_order_relaxed) == pthread_self();
    }
#endif
    // Just taken (again) by the caller.
    void Own() {
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
        if (m_nDepth == 0) m_owner.store(pthread_self(), std::memory_order_relaxed);
#endif
        m_nDepth++;
    }
    // Lock while a waiter is flagged: a caller that holds the mutex already takes it again at
    // once; any other first lets a waiter in (GiveWay).
    void LockBehindWaiters();
    // A thread not holding the mutex, while a waiter is flagged: wakes the waiters and waits
    // until one of them has taken the mutex, none waits any more, or one slice has passed.
    void GiveWay();
    // The monotonic time one slice from now.
    timespec SliceFromNow() const;
    // The holder, before its last release while a waiter is flagged: wakes the waiters.
    void WakeWaiters();

    const std::chrono::nanoseconds m_slice;
    pthread_mutex_t m_mutex;
    unsigned m_nDepth = 0;  // guarded by m_mutex: how often its holder has taken it
#ifdef QOMET_RECURSIVE_MUTEX_OWNER_CHECK
    std::atomic<pthread_t> m_owner{kNoOwner};
#endif

    // Threads in LockUnless that have not taken the mutex yet; changed under m_waitLock, read
    // without it by Lock and UnLock.
    std::atomic<int> m_nWaiters{0};
    // guarded by m_waitLock
    pthread_mutex_t m_waitLock;
    pthread_cond_t m_waitCond;  // on the monotonic clock: releases, entries, leaving waiters
    unsigned m_nReleases = 0;   // wake-ups of the waiters
    unsigned m_nEntries = 0;    // waiters that took the mutex
};

#endif
