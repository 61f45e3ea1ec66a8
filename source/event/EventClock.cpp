/*
 * Supplies the system clock behind CEventClock::System as one static instance.
 */
#include "event/EventClock.h"

#include <ctime>

namespace {

class CSystemClock : public CEventClock {
public:
    uint64_t MonotonicMs() override {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds times 1000 plus the nanoseconds cut to milliseconds: 5 s and 999999999 ns
        // give 5999.
        return static_cast<uint64_t>(now.tv_sec) * 1000u +
               static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    }
    timeval WallTime() override {
        timeval now;
        gettimeofday(&now, nullptr);
        return now;
    }
};

}  // namespace

CEventClock* CEventClock::System() {
    static CSystemClock clock;
    return &clock;
}
