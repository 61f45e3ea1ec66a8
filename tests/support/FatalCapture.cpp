/*
 * Forks a child that runs a body with its standard output sent into a pipe, gathers that output
 * until the pipe closes or the deadline passes, then reaps the child and records how it ended.
 */
#include "FatalCapture.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

TChildOutcome RunInChild(const std::function<void()>& body, int timeoutMs) {
    TChildOutcome outcome;
    int fds[2];
    // Without a pipe the outcome comes back untouched, with exited and signaled both false.
    if (pipe(fds) != 0) return outcome;
    // Flushing before fork keeps the parent's buffered output from being written a second time by
    // the child.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        std::fflush(stdout);
        // _exit skips the atexit handlers and static destructors copied from the parent.
        _exit(0);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        // A poll that times out or is interrupted loops back to check the deadline again.
        if (r <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof(buf));
        // A read of 0 means every write end is closed, normally because the child ended.
        if (n <= 0) break;
        outcome.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signaled = true;
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}
