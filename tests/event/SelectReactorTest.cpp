/*
 * Checks how CSelectReactor dispatches I/O by running its passes by hand on the test thread. Each
 * CIoProbe reports fixed ids and counts its HandleInput and HandleOutput calls. Pipes supply read
 * ends that are readable or empty and write ends that are writable. The tests cover several rules:
 * ids of 0 show no interest, and negative ids are called on any pass where something is ready. A
 * handler removed during a pass gets no further calls in it, and removed entries stay in the list
 * until the next pass. A child process checks descriptor 0 and descriptors beyond the select
 * limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FatalCapture.h"
#include "event/SelectReactor.h"

namespace {

// Passes are run by hand on the test thread: the reactor's thread is never started. Each pass
// polls without sleeping, so that a pass with nothing ready ends at once.
class CTestReactor : public CSelectReactor {
public:
    // Counts list entries, including removed or deleted ones that the next pass has not yet
    // unlinked.
    size_t Entries() const { return m_IOList.size(); }
    void Pass() {
        RequestPass();
        DispatchIOs();
    }
};

// Reports fixed ids and counts its calls; may remove itself (or another handler) on input.
class CIoProbe : public CEventHandler {
public:
    CIoProbe(CReactor* reactor, int readId, int writeId)
        : CEventHandler(reactor), m_readId(readId), m_writeId(writeId) {}
    void GetIds(int* readId, int* writeId) override {
        *readId = m_readId;
        *writeId = m_writeId;
    }
    int HandleInput() override {
        ++inputs;
        if (removeOnInput != nullptr) m_pReactor->RemoveIO(removeOnInput);
        return 0;
    }
    int HandleOutput() override {
        ++outputs;
        return 0;
    }
    int inputs = 0;
    int outputs = 0;
    CEventHandler* removeOnInput = nullptr;

private:
    int m_readId;
    int m_writeId;
};

// fd[0] is the read end and fd[1] the write end; both are closed when the pipe goes out of scope.
struct TPipe {
    TPipe() { EXPECT_EQ(0, pipe(fd)); }
    ~TPipe() {
        close(fd[0]);
        close(fd[1]);
    }
    // One byte makes fd[0] readable. Nothing in these tests reads it back, so it stays readable on
    // later passes.
    void Fill() { EXPECT_EQ(1, write(fd[1], "x", 1)); }
    int fd[2];
};

TEST(SelectReactorTest, CallsHandlersByReportedIdsAndReadiness) {
    TPipe readable, empty, writable;
    readable.Fill();
    struct Case {
        const char* name;
        int readId, writeId;
        int inputs, outputs;
    };
    // All cases share one pass. "readable pipe" is ready, so the negative-id case is called too. A
    // read id on a write end never reports input.
    const Case cases[] = {
        {"readable pipe", readable.fd[0], 0, 1, 0},
        {"empty pipe", empty.fd[0], 0, 0, 0},
        {"writable pipe", 0, writable.fd[1], 0, 1},
        {"both directions", readable.fd[0], writable.fd[1], 1, 1},
        {"ids 0: no interest", 0, 0, 0, 0},
        {"negative ids: every ready pass", -1, -7, 1, 1},
        {"read id on a write-only end", writable.fd[1], 0, 0, 0},
    };
    CTestReactor reactor;
    std::vector<CIoProbe*> probes;
    for (const Case& c : cases) {
        probes.push_back(new CIoProbe(&reactor, c.readId, c.writeId));
        reactor.RegisterIO(probes.back());
    }
    reactor.Pass();
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(cases[i].inputs, probes[i]->inputs) << cases[i].name;
        EXPECT_EQ(cases[i].outputs, probes[i]->outputs) << cases[i].name;
        delete probes[i];
    }
    EXPECT_EQ(probes.size(), reactor.Entries()) << "deleted handlers leave null entries";
    // The null entries left by the deleted probes are unlinked here, leaving the list empty.
    reactor.Pass();
    EXPECT_EQ(0u, reactor.Entries());
}

TEST(SelectReactorTest, NegativeIdsAreNotCalledWhenNothingIsReady) {
    TPipe empty;
    CTestReactor reactor;
    CIoProbe quiet(&reactor, empty.fd[0], 0);
    CIoProbe everyPass(&reactor, -1, -1);
    reactor.RegisterIO(&quiet);
    reactor.RegisterIO(&everyPass);
    // Nothing is ready, so even the handler with negative ids is not called.
    reactor.Pass();
    EXPECT_EQ(0, everyPass.inputs);
    EXPECT_EQ(0, everyPass.outputs);
    // The read end is now ready, so this pass calls both the watching handler and the one with
    // negative ids.
    empty.Fill();
    reactor.Pass();
    EXPECT_EQ(1, everyPass.inputs);
    EXPECT_EQ(1, quiet.inputs);
}

TEST(SelectReactorTest, HandlerRemovedDuringInputGetsNoOutput) {
    TPipe readable, writable;
    readable.Fill();
    CTestReactor reactor;
    CIoProbe self(&reactor, readable.fd[0], writable.fd[1]);
    self.removeOnInput = &self;
    CIoProbe remover(&reactor, readable.fd[0], 0);
    CIoProbe later(&reactor, readable.fd[0], writable.fd[1]);
    remover.removeOnInput = &later;
    CIoProbe bystander(&reactor, readable.fd[0], writable.fd[1]);
    // Registration order matters: remover comes before later, so the removal lands before later's
    // turn in the same pass.
    for (CIoProbe* p : {&self, &remover, &later, &bystander}) reactor.RegisterIO(p);

    reactor.Pass();
    EXPECT_EQ(1, self.inputs);
    EXPECT_EQ(0, self.outputs);
    EXPECT_EQ(0, later.inputs) << "removed earlier in the same pass";
    EXPECT_EQ(0, later.outputs);
    EXPECT_EQ(1, bystander.inputs);
    EXPECT_EQ(1, bystander.outputs);
    EXPECT_EQ(4u, reactor.Entries());
    reactor.Pass();
    // The entries for self and later are unlinked, leaving remover and bystander. Self gets no
    // input although its pipe is still readable.
    EXPECT_EQ(2u, reactor.Entries()) << "the next preparation unlinks removed entries";
    EXPECT_EQ(1, self.inputs);
}

// Runs one pass in a child over a pipe end moved onto descriptor target, and prints
// "<inputs> <outputs> <calls of a handler with ids 0>".
std::string PassOnDescriptor(int target, bool readSide) {
    // Runs in a child so that raising the limit and dup2 onto descriptor 0 leave the test process
    // untouched.
    TChildOutcome out = RunInChild([&] {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // Raises the soft limit to target+16 only when target would not fit. If the hard limit is
        // too low or setrlimit fails, it prints "no room", which the caller turns into a skip.
        if (limit.rlim_cur <= static_cast<rlim_t>(target)) {
            limit.rlim_cur = static_cast<rlim_t>(target) + 16;
            if (limit.rlim_max < limit.rlim_cur || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                std::printf("no room\n");
                return;
            }
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        // The byte is written before the move, so the read end is readable; the write end of a
        // pipe with room is writable.
        if (write(fds[1], "x", 1) != 1) return;
        if (dup2(readSide ? fds[0] : fds[1], target) != target) return;
        CTestReactor reactor;
        // The probe gets the id from IoIdOfDescriptor rather than the raw descriptor, since an id
        // of 0 means no interest while descriptor 0 must still be watched.
        int id = IoIdOfDescriptor(target);
        CIoProbe probe(&reactor, readSide ? id : 0, readSide ? 0 : id);
        // Shows that a handler with ids 0 stays uncalled even while descriptor 0 is ready.
        CIoProbe none(&reactor, 0, 0);
        reactor.RegisterIO(&probe);
        reactor.RegisterIO(&none);
        reactor.Pass();
        std::printf("%d %d %d\n", probe.inputs, probe.outputs, none.inputs + none.outputs);
    });
    EXPECT_TRUE(out.exited);
    return out.output;
}

TEST(SelectReactorTest, WatchesDescriptorZeroAndDescriptorsBeyondTheSelectLimit) {
    struct Case {
        int fd;
        bool readSide;
        const char* expected;
    };
    const Case cases[] = {
        {0, true, "1 0 0\n"},    {0, false, "0 1 0\n"},    {1024, true, "1 0 0\n"},
        {1500, true, "1 0 0\n"}, {1500, false, "0 1 0\n"},
    };
    for (const Case& c : cases) {
        std::string out = PassOnDescriptor(c.fd, c.readSide);
        // The skip ends the whole test at the first descriptor the limit cannot reach; earlier
        // cases have already been checked.
        if (out == "no room\n") GTEST_SKIP() << "RLIMIT_NOFILE cannot be raised to " << c.fd;
        EXPECT_EQ(c.expected, out) << "descriptor " << c.fd << (c.readSide ? " read" : " write");
    }
}

}  // namespace
