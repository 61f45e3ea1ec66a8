// Holding a thread just before the next mutex it locks: a test arms the hold on the thread that is
// to stop, that thread stops inside its next pthread_mutex_lock (before taking the mutex) until
// the test lets it go, and the test meanwhile moves other threads on. Linked into a test binary
// (HeldLock.cpp), it replaces pthread_mutex_lock for the whole process, calling the C library's
// for every lock; it is not for a binary run under ThreadSanitizer, which sees locks through the
// same function.
#ifndef QOMET_TESTS_SUPPORT_HELDLOCK_H
#define QOMET_TESTS_SUPPORT_HELDLOCK_H

namespace testsupport {

// One hold: Arm on the thread to be held, then WaitHeld and Let on another.
class CHeldLock {
public:
    CHeldLock();
    ~CHeldLock();
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

    // The calling thread's next pthread_mutex_lock stops before the lock until Let.
    void Arm();
    // True once the armed thread stops there; false if it did not within the patience.
    bool WaitHeld();
    // Lets the held thread take its lock and go on.
    void Let();

    struct TState;  // the hold's two semaphores

private:
    TState* m_state;
};

}  // namespace testsupport

#endif
