// Running a program of this folder from a test, the way a shell would.
#ifndef QOMET_TESTS_DELIVERABLES_RUNPROGRAM_H
#define QOMET_TESTS_DELIVERABLES_RUNPROGRAM_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs the command line through the shell: its exit status (128 + the signal that ended it) and
// what it printed on both streams, appended to output.
inline int RunProgram(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif  // QOMET_TESTS_DELIVERABLES_RUNPROGRAM_H
