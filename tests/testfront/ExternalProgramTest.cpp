// A program the tests start is waited for on its own listener only: a listener of another
// process on the port (here the test's, which the program even holds a copy of) never counts,
// whether the program still runs or has ended; the port of a program that bound port 0 is the
// one its own listener holds. The program's folder goes when it is stopped and stays, named on
// standard error, when its test failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ExternalProgram.h"
#include "FatalCapture.h"
#include "LoopbackService.h"
#include "TempFolder.h"
#include "Wait.h"

using testfront::CExternalProgram;

namespace {

// A listener of the test on a free port, inherited by the programs started while it is open
// (as a socket made without close-on-exec is).
class CInheritedListener {
public:
    CInheritedListener() : m_nFd(testfront::ListenLoopback(&m_nPort)) { fcntl(m_nFd, F_SETFD, 0); }
    ~CInheritedListener() { close(m_nFd); }
    int Port() const { return m_nPort; }

private:
    int m_nPort = 0;
    int m_nFd;
};

// Sets TMPDIR for the object's lifetime.
class CTmpDirAs {
public:
    explicit CTmpDirAs(const std::string& path) {
        const char* old = std::getenv("TMPDIR");
        m_bHad = old != nullptr;
        if (m_bHad) m_Old = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~CTmpDirAs() {
        if (m_bHad)
            setenv("TMPDIR", m_Old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_bHad = false;
    std::string m_Old;
};

// The waiter fails at once, and says the port is another's, whether the program has ended or
// still runs; the test's listener is never taken for the program's.
TEST(ExternalProgramTest, AListenerOfAnotherProcessIsNotTheProgramsOwn) {
    struct TCase {
        const char* name;
        std::vector<std::string> argv;
        bool ended;  // waited for after the program has ended
    } cases[] = {
        {"a program that ended", {"/bin/sh", "-c", "exit 3"}, true},
        {"a program that runs and never listens", {"/bin/sleep", "600"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CInheritedListener taken;
        CExternalProgram program;
        ASSERT_TRUE(program.Start(c.argv));
        if (c.ended) {
            ASSERT_TRUE(testsupport::WaitFor([&] { return !program.Running(); }));
        }
        bool reported = false;
        EXPECT_FALSE(program.WaitForPort(taken.Port(), testsupport::kPatienceMs, &reported));
        EXPECT_TRUE(reported);
        EXPECT_EQ(0, program.WaitForListeningPort(c.ended ? testsupport::kPatienceMs : 100));
    }
}

// The test front program binds port 0 and names its port: the waiter finds that port, not the
// test's listener that the program holds too.
TEST(ExternalProgramTest, LearnsThePortTheProgramBound) {
    CInheritedListener inherited;
    CExternalProgram program;
    ASSERT_TRUE(program.Start({QOMET_TESTFRONT_SERVER, "--port", "0"}));
    int port = program.WaitForListeningPort();
    ASSERT_NE(0, port) << program.Log();
    EXPECT_NE(inherited.Port(), port);
    EXPECT_TRUE(program.WaitForPort(port));
    const std::string line = "listening on 127.0.0.1:" + std::to_string(port) + "\n";
    EXPECT_TRUE(testsupport::WaitFor([&] { return program.Log().find(line) != std::string::npos; }))
        << program.Log();
}

// A program started and stopped leaves nothing in TMPDIR: its folder (with its log) goes.
TEST(ExternalProgramTest, StoppingTheProgramRemovesItsFolder) {
    CTempFolder tmp;
    CTmpDirAs scope(tmp.Path());
    CExternalProgram program;
    ASSERT_TRUE(program.Start({"/bin/sh", "-c", "echo started; exec sleep 600"}));
    EXPECT_TRUE(testsupport::WaitFor([&] { return program.Log() == "started\n"; }));
    program.Stop();
    EXPECT_EQ(std::vector<std::string>{}, tmp.Files());
}

// The folder of a failed test stays where the line on standard error says. The failure happens
// in a forked child.
TEST(ExternalProgramTest, AFailedTestKeepsTheProgramsFolderAndSaysWhere) {
    CTempFolder tmp;
    TChildOutcome outcome = RunInChild([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        CTmpDirAs scope(tmp.Path());
        CExternalProgram program;
        program.Start({"/bin/sh", "-c", "exec sleep 600"});
        ADD_FAILURE() << "a failure of the test the program served";
        program.Stop();
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    std::vector<std::string> kept = tmp.Files();
    ASSERT_EQ(1u, kept.size()) << outcome.output;
    EXPECT_NE(std::string::npos,
              outcome.output.find("kept " + tmp.File(kept[0]) + "/: its test failed\n"))
        << outcome.output;
    EXPECT_TRUE(std::filesystem::exists(tmp.File(kept[0] + "/program.log")));
}

}  // namespace
