// A dispatcher clock the test moves by hand: the monotonic milliseconds and the time of day are
// set apart, so that a test can step the time of day either way while monotonic time goes on.
// A dispatcher the clock drives is woken whenever the clock moves, so that it does not sleep out
// the real wait it computed from the old time: a timer is due as soon as the test steps past it.
#ifndef QOMET_TESTS_SUPPORT_FAKECLOCK_H
#define QOMET_TESTS_SUPPORT_FAKECLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Wait.h"
#include "event/EventClock.h"
#include "event/EventDispatcher.h"

namespace fakes {

class CFakeClock : public CEventClock {
public:
    uint64_t MonotonicMs() override { return mono.load(); }
    timeval WallTime() override {
        timeval now;
        now.tv_sec = static_cast<time_t>(wallSeconds.load());
        now.tv_usec = 0;
        return now;
    }
    // Gives the dispatcher this clock and wakes it on every move. REQUIRES: its thread does not
    // run yet and no timer is set; the clock is not moved once the dispatcher is gone.
    void Drive(CEventDispatcher* dispatcher) {
        dispatcher->SetClock(this);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_driven.push_back(dispatcher);
    }
    // Both clocks on by ms, as time passes; the driven dispatchers wake to look at their timers.
    void Advance(int64_t ms) {
        mono += static_cast<uint64_t>(ms);
        wallMs += ms;
        wallSeconds = wallMs.load() / 1000;
        WakeDriven();
    }
    // The time of day alone jumps (an administrator or a time service stepping it).
    void StepWall(int64_t seconds) {
        wallMs += seconds * 1000;
        wallSeconds = wallMs.load() / 1000;
        WakeDriven();
    }
    // Steps the clock by stepMs, giving the driven threads a real millisecond after each step,
    // until the condition holds; false if it did not within the real patience. The step should
    // stay well below the intervals the condition counts, so that no timer is skipped over.
    bool StepUntil(const std::function<bool()>& condition, int stepMs = 50,
                   int patienceMs = testsupport::kPatienceMs) {
        return testsupport::WaitFor(
            [&] {
                if (condition()) return true;
                Advance(stepMs);
                return false;
            },
            patienceMs, 1);
    }
    // Lets ms of clock time pass in steps of stepMs, as a real sleep of ms would.
    void Pass(int64_t ms, int stepMs = 50) {
        for (int64_t passed = 0; passed < ms; passed += stepMs) {
            Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<uint64_t> mono{5000000};
    std::atomic<int64_t> wallMs{int64_t(1700000000) * 1000};
    std::atomic<int64_t> wallSeconds{1700000000};

private:
    void WakeDriven() {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (CEventDispatcher* dispatcher : m_driven) dispatcher->WakeUp();
    }

    std::mutex m_mutex;
    std::vector<CEventDispatcher*> m_driven;
};

}  // namespace fakes

#endif
