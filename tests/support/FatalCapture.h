// Runs a piece of code in a forked child and reports what it printed to standard output and how
// it ended. The foundation's fatal reports end the process by SIGSEGV (or, from a CThread entry,
// by exit status 0) after writing to standard output, which death tests do not capture.
// Core dumps are switched off in the child.
#ifndef QOMET_TESTS_SUPPORT_FATALCAPTURE_H
#define QOMET_TESTS_SUPPORT_FATALCAPTURE_H

#include <functional>
#include <string>

#include "Wait.h"

struct TChildOutcome {
    std::string output;   // everything the child wrote to standard output
    bool exited = false;  // ended by exit(); status in exitStatus
    int exitStatus = -1;
    bool signaled = false;  // ended by a signal; number in signal
    int signal = 0;
};

// Forks, runs body in the child with standard output redirected to a pipe, and exits the child
// with status 0 if body returns. Waits at most timeoutMs for the child (then kills it with
// SIGKILL and reports that).
TChildOutcome RunInChild(const std::function<void()>& body,
                         int timeoutMs = testsupport::kPatienceMs);

#endif
