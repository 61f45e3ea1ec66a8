#include "HeldLock.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace testsupport {

// Semaphores, not mutexes: the hold itself must take no pthread mutex.
struct CHeldLock::TState {
    sem_t held;
    sem_t let;
};

namespace {

// The hold armed on this thread, if any; taken by its next lock.
thread_local CHeldLock::TState* t_armed = nullptr;

using TLock = int (*)(pthread_mutex_t*);

// The C library's pthread_mutex_lock, looked up at the first lock (no guarded static: the lookup
// must not wait for a lock itself).
TLock LibraryLock() {
    static std::atomic<TLock> lock{nullptr};
    TLock found = lock.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = reinterpret_cast<TLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        lock.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace

CHeldLock::CHeldLock() : m_state(new TState) {
    sem_init(&m_state->held, 0, 0);
    sem_init(&m_state->let, 0, 0);
    LibraryLock();  // resolved before any thread is held
}

CHeldLock::~CHeldLock() {
    sem_destroy(&m_state->held);
    sem_destroy(&m_state->let);
    delete m_state;
}

void CHeldLock::Arm() {
    t_armed = m_state;
}

bool CHeldLock::WaitHeld() {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    int result;
    while ((result = sem_timedwait(&m_state->held, &until)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

void CHeldLock::Let() {
    sem_post(&m_state->let);
}

}  // namespace testsupport

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (testsupport::CHeldLock::TState* hold = testsupport::t_armed) {
        testsupport::t_armed = nullptr;
        sem_post(&hold->held);
        while (sem_wait(&hold->let) != 0 && errno == EINTR) {
        }
    }
    return testsupport::LibraryLock()(mutex);
}
