/*
 * The fatal reporters print one line to standard output, flush it and end the process through
 * DieBySegv, while PrintErrorLine prints the same form and returns. ReportLockFailure adds the
 * perror line before taking the design-error path. CErrorReport owns a heap copy of its message
 * and frees it in its destructor.
 */
#include "utility/FatalError.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

FILE* errorOutput = stderr;

int checkSystem() {
    return 1;
}

namespace {

// Ends the process by SIGSEGV with the default action, whatever handler the application
// installed; abort() is the backstop should the signal be blocked.
[[noreturn]] void DieBySegv() {
    std::signal(SIGSEGV, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    // The signal is unblocked for this thread too, so that a blocked SIGSEGV does not stay
    // pending.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGSEGV);
    std::abort();
}

char* CopyText(const char* text) {
    // A null message becomes the empty text, so GetMsg never returns null.
    if (text == nullptr) text = "";
    size_t len = std::strlen(text);
    char* copy = new char[len + 1];
    std::memcpy(copy, text, len + 1);
    return copy;
}

}  // namespace

void ReportDesignError(const char* msg, int line, const char* file) {
    std::printf("DesignError:%s in line %d of file %s\n", msg, line, file);
    // The default SIGSEGV action does not flush stdio buffers, so without this flush the line
    // would be lost when stdout is a pipe or file.
    std::fflush(stdout);
    DieBySegv();
}

void ReportRuntimeError(const char* msg, int line, const char* file) {
    std::printf("RuntimeError:%s in line %d of file %s\n", msg, line, file);
    std::fflush(stdout);
    DieBySegv();
}

void ReportLockFailure(const char* function, int line, const char* file) {
    std::perror(function);
    ReportDesignError(function, line, file);
}

void PrintErrorLine(const char* kind, const char* msg, int line, const char* file) {
    std::printf("%s:%s in line %d of file %s\n", kind, msg, line, file);
    std::fflush(stdout);
}

CErrorReport::CErrorReport(const char* msg, const char* file, int line)
    : m_msg(CopyText(msg)), m_file(file), m_line(line) {}

CErrorReport::~CErrorReport() {
    delete[] m_msg;
}
