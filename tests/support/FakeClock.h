// A dispatcher clock the test moves by hand: the monotonic milliseconds and the time of day are
// set apart, so that a test can step the time of day either way while monotonic time goes on.
#ifndef QOMET_TESTS_SUPPORT_FAKECLOCK_H
#define QOMET_TESTS_SUPPORT_FAKECLOCK_H

#include <atomic>
#include <cstdint>

#include "event/EventClock.h"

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
    // Both clocks on by ms, as time passes.
    void Advance(int64_t ms) {
        mono += static_cast<uint64_t>(ms);
        wallMs += ms;
        wallSeconds = wallMs.load() / 1000;
    }
    // The time of day alone jumps (an administrator or a time service stepping it).
    void StepWall(int64_t seconds) {
        wallMs += seconds * 1000;
        wallSeconds = wallMs.load() / 1000;
    }

    std::atomic<uint64_t> mono{5000000};
    std::atomic<int64_t> wallMs{int64_t(1700000000) * 1000};
    std::atomic<int64_t> wallSeconds{1700000000};
};

}  // namespace fakes

#endif
