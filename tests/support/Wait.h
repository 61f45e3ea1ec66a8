// The one bounded wait of the tests: polls a condition until it holds or the patience runs out.
// Loopback traffic meets such conditions within milliseconds; only a hang reaches the bound.
#ifndef QOMET_TESTS_SUPPORT_WAIT_H
#define QOMET_TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

const int kPatienceMs = 20000;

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
