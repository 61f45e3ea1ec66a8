/*
 * Wraps an unnamed POSIX semaphore: Lock waits and decrements it, UnLock posts it and can report
 * the count afterwards.
 */
#include "event/Semaphore.h"

CSemaphore::CSemaphore(int count) {
    // A pshared argument of 0 shares it only among this process's threads.
    sem_init(&m_sem, 0, static_cast<unsigned>(count));
}

CSemaphore::~CSemaphore() {
    sem_destroy(&m_sem);
}

bool CSemaphore::Lock() {
    return sem_wait(&m_sem) == 0;
}

bool CSemaphore::UnLock(int* value) {
    if (sem_post(&m_sem) != 0) return false;
    if (value != nullptr) sem_getvalue(&m_sem, value);
    return true;
}
