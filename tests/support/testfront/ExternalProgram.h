// CExternalProgram: a server program of the test machine (a TLS server, a SOCKS proxy) run as a
// child process in a process group of its own, listening on a loopback port that the test
// chose. Its output goes to a log file, or its standard input and output are pipes for a test
// that talks through them. Stop (or destruction) ends the group by its process id.
//
// Helpers beside it: a temporary directory and a shell command.
//
// Threads: one owner thread; the pipes may be handed to a pump thread of the owner's.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_EXTERNALPROGRAM_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_EXTERNALPROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "LoopbackService.h"
#include "Wait.h"

namespace testfront {

class CExternalProgram {
public:
    CExternalProgram() = default;
    ~CExternalProgram() { Stop(); }
    CExternalProgram(const CExternalProgram&) = delete;
    CExternalProgram& operator=(const CExternalProgram&) = delete;

    // The program's path on PATH or in the system directories; empty when it is not installed
    // (scripts/install-deps installs every program the tests run).
    static std::string Find(const std::string& name);

    // Runs argv (argv[0]: a path). With pipes, the program's standard input and output are
    // pipes (StdinFd, StdoutFd) and its errors go to the log; otherwise both outputs go to the
    // log. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, bool pipes = false);
    // Waits until 127.0.0.1:port accepts a TCP connection (the probe connection is closed at
    // once), at most timeoutMs. False when it never did or the program ended.
    bool WaitForPort(int port, int timeoutMs = testsupport::kPatienceMs);
    // Ends the process group (SIGTERM, SIGKILL after a bound) and reaps the child. Idempotent.
    void Stop();

    int StdinFd() const { return m_nStdin; }
    int StdoutFd() const { return m_nStdout; }
    pid_t Pid() const { return m_nPid; }
    // What the program wrote to its log so far.
    std::string Log() const;

private:
    pid_t m_nPid = -1;
    int m_nStdin = -1;
    int m_nStdout = -1;
    std::string m_LogPath;
};

// A new empty directory under the system's temporary directory.
std::string MakeTempDir();
// Runs a command line through the shell, output discarded; true when it exited with 0.
bool RunCommand(const std::string& command);

}  // namespace testfront

#endif
