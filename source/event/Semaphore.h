// CSemaphore: an unnamed, process-private counting semaphore on which one thread waits for
// another (a sender waiting for its sent event to be handled). Any thread. Failures are results,
// never reports.
#ifndef QOMET_EVENT_SEMAPHORE_H
#define QOMET_EVENT_SEMAPHORE_H

#include <semaphore.h>

class CSemaphore {
public:
    explicit CSemaphore(int count);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits until the count is positive and decrements it. False when the wait failed, for
    // instance when a signal interrupted it (errno tells which).
    bool Lock();

    // Increments the count; false when that failed. When value is not null it receives the
    // count after the increment.
    bool UnLock(int* value = nullptr);

private:
    sem_t m_sem;
};

#endif
