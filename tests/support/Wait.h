// The one bounded wait of the tests: polls a condition until it holds or the patience runs out.
// Loopback traffic meets such conditions within milliseconds; only a hang reaches the bound.
// Work that takes seconds by itself is given a patience sized from its duration instead.
#ifndef QOMET_TESTS_SUPPORT_WAIT_H
#define QOMET_TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

const int kPatienceMs = 20000;

// The patience for one bounded piece of work that takes seconds of its own (a loop of processes,
// forks or library reloads, a transfer of many large records), from what it takes on an idle
// machine in the slowest build that runs it. With every core taken three times over by other
// work and other tests running beside it, such work took twenty to thirty times as long: the
// patience is sixty times its idle duration, and never less than the general patience.
constexpr int LongWorkPatienceMs(int idleMs) {
    return 60 * idleMs > kPatienceMs ? 60 * idleMs : kPatienceMs;
}

// Polls the condition every pollMs; false if it never held within patienceMs.
inline bool WaitFor(const std::function<bool()>& condition, int patienceMs = kPatienceMs,
                    int pollMs = 2) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

}  // namespace testsupport

#endif
