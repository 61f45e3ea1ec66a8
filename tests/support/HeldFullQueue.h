// Holds a reactor's thread in a posted task and fills its queue behind it, so that every post to
// that reactor is refused until the hold is let go; the thread then drains the fillers (no-op
// tasks) and goes on. Let go by Release or at the end of the scope.
#ifndef QOMET_TESTS_SUPPORT_HELDFULLQUEUE_H
#define QOMET_TESTS_SUPPORT_HELDFULLQUEUE_H

#include <memory>

#include "event/Reactor.h"
#include "event/Semaphore.h"

namespace testsupport {

class CHeldFullQueue {
public:
    // REQUIRES: the reactor's thread runs.
    explicit CHeldFullQueue(CReactor* reactor) : m_gates(std::make_shared<TGates>()) {
        std::shared_ptr<TGates> gates = m_gates;
        m_held = reactor->PostTask(nullptr, [gates] {
            gates->entered.UnLock();
            while (!gates->release.Lock()) {
            }
        });
        if (!m_held) return;
        while (!m_gates->entered.Lock()) {
        }
        while (reactor->PostTask(nullptr, [] {})) {
        }
    }
    ~CHeldFullQueue() { Release(); }
    CHeldFullQueue(const CHeldFullQueue&) = delete;
    CHeldFullQueue& operator=(const CHeldFullQueue&) = delete;

    // Whether the reactor's thread is held (the queue was not full to begin with).
    bool IsHeld() const { return m_held; }
    void Release() {
        if (!m_held) return;
        m_held = false;
        m_gates->release.UnLock();
    }

private:
    struct TGates {
        CSemaphore entered{0};
        CSemaphore release{0};
    };
    // Shared with the holding task, which may outlive this object on the reactor's thread.
    std::shared_ptr<TGates> m_gates;
    bool m_held;
};

}  // namespace testsupport

#endif
