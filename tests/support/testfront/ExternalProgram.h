// CExternalProgram: a server program of the test machine (a TLS server, a SOCKS proxy, the test
// front program) run as a child process in a process group of its own, listening on a loopback
// port. The program binds port 0 where it can, and the test learns the port from the program's
// own listener; a program that needs a port named is given a free one and started again on
// another when someone else took it first. Only a listener of the program itself counts: its
// socket among the program's open files and not among the test's. Its output goes to a log file in
// the program's folder, or its standard input and output are pipes for a test that talks through
// them. Stop (or destruction) ends the group by its process id and removes the folder, which is
// kept when the test failed (see CTempFolder).
//
// Helper beside it: a shell command.
//
// Threads: one owner thread; the pipes may be handed to a pump thread of the owner's.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_EXTERNALPROGRAM_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_EXTERNALPROGRAM_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackService.h"
#include "Wait.h"

class CTempFolder;

namespace testfront {

class CExternalProgram {
public:
    CExternalProgram();
    ~CExternalProgram();
    CExternalProgram(const CExternalProgram&) = delete;
    CExternalProgram& operator=(const CExternalProgram&) = delete;

    // The program's path on PATH or in the system directories; empty when it is not installed
    // (scripts/install-deps installs every program the tests run).
    static std::string Find(const std::string& name);

    // Runs argv (argv[0]: a path). With pipes, the program's standard input and output are
    // pipes (StdinFd, StdoutFd) and its errors go to the log; otherwise both outputs go to the
    // log. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, bool pipes = false);
    // Waits until the program listens on 127.0.0.1:port itself, at most timeoutMs. False at
    // once when the program has ended, or when another process listens there (the program's
    // own bind fails then: *taken says so).
    bool WaitForPort(int port, int timeoutMs = testsupport::kPatienceMs, bool* taken = nullptr);
    // Waits until the program listens on 127.0.0.1 (it bound port 0), at most timeoutMs: the
    // port of its listener, 0 at once when the program has ended, 0 after timeoutMs when it
    // never listened.
    int WaitForListeningPort(int timeoutMs = testsupport::kPatienceMs);
    // Whether the child runs: started and not ended (an ended child is reaped here).
    bool Running();
    // Ends the process group (SIGTERM, SIGKILL after a bound), reaps the child and removes the
    // folder. Idempotent.
    void Stop();

    int StdinFd() const { return m_nStdin; }
    int StdoutFd() const { return m_nStdout; }
    pid_t Pid() const { return m_nPid; }
    // What the program wrote to its log so far (empty once it was stopped).
    std::string Log() const;
    // The program's folder, ending with '/', made on first use: the log, and the files it is
    // started with (a configuration). It goes with Stop.
    std::string Folder();

private:
    // The port of the program's own listener on 127.0.0.1 (wanted: that port, 0 any), 0 when
    // it has none; *taken: another process listens on wanted.
    int OwnListener(int wanted, bool* taken) const;

    pid_t m_nPid = -1;
    bool m_bReaped = false;
    int m_nStdin = -1;
    int m_nStdout = -1;
    std::unique_ptr<CTempFolder> m_pFolder;
    std::string m_LogPath;
};

// Runs a command line through the shell, output discarded; true when it exited with 0.
bool RunCommand(const std::string& command);

}  // namespace testfront

#endif
