// The kernel's view of a test's own threads: a test that must act only once another thread has
// reached a wait (and not before it) waits for that thread to sleep in the kernel.
#ifndef QOMET_TESTS_SUPPORT_THREADSTATE_H
#define QOMET_TESTS_SUPPORT_THREADSTATE_H

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Wait.h"

namespace testsupport {

// The kernel's thread id of the calling thread.
inline long CurrentThreadId() {
    return syscall(SYS_gettid);
}

// True while the thread sleeps in the kernel (a wait).
inline bool IsAsleep(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// True once the thread sleeps in the kernel (a wait); false if it did not within the patience.
inline bool WaitUntilAsleep(long tid) {
    return WaitFor([tid] { return IsAsleep(tid); });
}

}  // namespace testsupport

#endif
