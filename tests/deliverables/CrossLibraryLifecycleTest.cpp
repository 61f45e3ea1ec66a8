// Both client libraries linked into one program, as an application that trades and takes market
// data is, against the test front program on loopback: a thread on which either library runs
// callbacks counts as inside a callback for both, and for every kind of interface object (the
// trading facade, the market-data facade, the engine interface of either library). A Release
// there returns at once and the release finishes on a library thread, so that a later Join from
// the main thread returns 1; a Join there returns 0 at once; two objects that release each other
// from their OnFrontConnected both end.
//
// The program links the trading library first, so the engine interface's factory it names is
// the trading library's; the market-data library's is looked up in that library.
//
// LibraryLoadTest runs each of its rows in a program of its own (LibraryLoadProgram.cpp) that
// opens the libraries in the row's order and modes, closes one while objects of the other go on,
// or opens and closes both round after round.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "Sanitizers.h"
#include "Wait.h"

extern char** environ;

using namespace std::string_literals;

namespace {

// Polls the condition until it holds, for at most about twenty seconds.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000 && !condition(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

// Runs work on a thread of its own; a work that does not return in time (a hang) ends the
// process, which cannot go on.
void FinishesInTime(const std::function<void()>& work, const std::string& what) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work, done] {
        work();
        *done = true;
    });
    if (!WaitFor([&] { return done->load(); })) {
        std::fprintf(stderr, "%s never returned: the process cannot go on\n", what.c_str());
        std::_Exit(1);
    }
    thread.join();
}

// The test front program on a port of its own, for the whole suite.
class CFrontProgram {
public:
    bool Start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const char* argv[] = {QOMET_TESTFRONT_SERVER, "--port", "0", nullptr};
        int spawned = posix_spawn(&m_pid, QOMET_TESTFRONT_SERVER, &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            m_pid = -1;
            return false;
        }
        // Its first line names the port: "qomet test front listening on 127.0.0.1:PORT".
        m_output = fdopen(pipeFds[0], "r");
        char line[256];
        while (m_output != nullptr && std::fgets(line, sizeof(line), m_output) != nullptr) {
            std::string text(line);
            size_t at = text.find("127.0.0.1:");
            if (at != std::string::npos) {
                m_port = std::atoi(text.c_str() + at + 10);
                break;
            }
        }
        // Its lines about each client are read and dropped, so that a full pipe never holds the
        // front up however many clients the rows make.
        if (m_output != nullptr)
            m_drain = std::thread([output = m_output] {
                char dropped[4096];
                while (std::fread(dropped, 1, sizeof(dropped), output) > 0) {
                }
            });
        return m_port > 0;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_drain.joinable()) m_drain.join();
        if (m_output != nullptr) fclose(m_output);
        m_output = nullptr;
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    std::thread m_drain;
    int m_port = 0;
};

enum EKind { kTrader, kMd, kEngine, kMdEngine };
const char* const kKindNames[] = {"Trader", "Md", "Engine", "MdEngine"};

// One interface object of a kind, started against the front; what its OnFrontConnected does is
// set before Init.
struct TObject {
    std::atomic<int> connected{0};
    std::function<void()> onConnected;
    std::function<void()> release;
    std::function<int()> join;
    std::shared_ptr<void> spi;
};

template <typename TSpi>
class CConnectedSpi final : public TSpi {
public:
    explicit CConnectedSpi(TObject* object) : m_object(object) {}
    void OnFrontConnected() override {
        ++m_object->connected;
        if (m_object->onConnected) m_object->onConnected();
    }

private:
    TObject* m_object;
};

template <typename TSpi, typename TApi>
void Wire(TObject* object, TApi* api) {
    auto spi = std::make_shared<CConnectedSpi<TSpi>>(object);
    api->RegisterSpi(spi.get());
    object->spi = spi;
    object->release = [api] { api->Release(); };
    object->join = [api] { return api->Join(); };
}

using TCreateEngine = CQometMoxlUserApi* (*)(const char*, bool, bool);

// Makes the object and registers the front; Init follows with the returned function.
std::function<void()> Make(EKind kind, const std::string& flowPath, int port, TObject* object) {
    std::string location = "tcp://127.0.0.1:" + std::to_string(port);
    auto start = [location](auto* api) {
        return [api, location]() mutable {
            api->RegisterFront(&location[0]);
            api->Init();
        };
    };
    if (kind == kTrader) {
        CQometMoxlTraderApi* api = CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str());
        Wire<CQometMoxlTraderSpi>(object, api);
        return start(api);
    }
    if (kind == kMd) {
        CQometMoxlMdApi* api = CQometMoxlMdApi::CreateMoxlMdApi(flowPath.c_str(), false, false);
        Wire<CQometMoxlMdSpi>(object, api);
        return start(api);
    }
    TCreateEngine create = &CQometMoxlUserApi::CreateMoxlUserApi;
    if (kind == kMdEngine) {
        void* md = dlopen(QOMET_MD_SONAME, RTLD_NOW | RTLD_NOLOAD);
        create = reinterpret_cast<TCreateEngine>(
            dlsym(md, "_ZN17CQometMoxlUserApi17CreateMoxlUserApiEPKcbb"));
        if (md != nullptr) dlclose(md);
    }
    CQometMoxlUserApi* api = create(flowPath.c_str(), false, false);
    Wire<CQometMoxlUserSpi>(object, api);
    return start(api);
}

enum EAction {
    kReleaseInCallback,  // first's OnFrontConnected releases second; main joins second
    kMutualRelease,      // each releases the other in its OnFrontConnected; main joins both
    kJoinInCallback,     // first's OnFrontConnected joins second, which runs
};

struct TCase {
    EAction action;
    EKind first;
    EKind second;
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    static const char* const kActions[] = {"Releases", "AndReleaseEachOther", "Joins"};
    const TCase& c = info.param;
    return std::string(kKindNames[c.first]) + kActions[c.action] + kKindNames[c.second];
}

// A suite of rows sharing one test front program.
template <typename TRow>
class CFrontSuite : public ::testing::TestWithParam<TRow> {
public:
    static void SetUpTestSuite() {
        front = new CFrontProgram();
        if (!front->Start()) front->Stop();
    }
    static void TearDownTestSuite() {
        front->Stop();
        delete front;
    }
    static inline CFrontProgram* front = nullptr;
};

class CrossLibraryLifecycleTest : public CFrontSuite<TCase> {
public:
    void SetUp() override {
        ASSERT_GT(front->Port(), 0) << "the test front program did not start";
        char folder[] = "/tmp/qomet_cross_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        flows = folder;
        startFirst = Make(GetParam().first, flows + "/first_", front->Port(), &first);
        startSecond = Make(GetParam().second, flows + "/second_", front->Port(), &second);
    }
    void TearDown() override {
        std::string remove = "rm -rf '" + flows + "'";
        if (std::system(remove.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", flows.c_str());
    }

    std::string flows;
    TObject first;
    TObject second;
    std::function<void()> startFirst;
    std::function<void()> startSecond;
};

TEST_P(CrossLibraryLifecycleTest, EachLibrarysCallbackThreadCountsForBoth) {
    const TCase& c = GetParam();
    if (c.action == kReleaseInCallback) {
        // The release of the second object finishes on a library thread after the callback: the
        // object stays for the Join, which returns 1.
        std::atomic<bool> released{false};
        first.onConnected = [&] {
            if (released) return;
            second.release();
            released = true;
        };
        startSecond();
        ASSERT_TRUE(WaitFor([&] { return second.connected > 0; }));
        startFirst();
        ASSERT_TRUE(WaitFor([&] { return released.load(); }));
        int joined = -1;
        FinishesInTime([&] { joined = second.join(); }, "Join of the released object");
        EXPECT_EQ(1, joined);
        first.release();
    } else if (c.action == kMutualRelease) {
        // Each waits in its OnFrontConnected until the other is in its own, then releases it.
        std::atomic<bool> firstDone{false};
        std::atomic<bool> secondDone{false};
        first.onConnected = [&] {
            if (firstDone.exchange(true)) return;
            WaitFor([&] { return second.connected > 0; });
            second.release();
        };
        second.onConnected = [&] {
            if (secondDone.exchange(true)) return;
            WaitFor([&] { return first.connected > 0; });
            first.release();
        };
        startFirst();
        startSecond();
        int joinedFirst = -1;
        int joinedSecond = -1;
        FinishesInTime(
            [&] {
                joinedFirst = first.join();
                joinedSecond = second.join();
            },
            "Join after releases of each other");
        EXPECT_EQ(1, joinedFirst);
        EXPECT_EQ(1, joinedSecond);
    } else {
        // A Join there would wait for an object that nothing releases.
        std::atomic<int> joined{-2};
        first.onConnected = [&] {
            if (joined != -2) return;
            joined = -1;
            joined = second.join();
        };
        startSecond();
        ASSERT_TRUE(WaitFor([&] { return second.connected > 0; }));
        startFirst();
        FinishesInTime([&] { WaitFor([&] { return joined >= 0; }); }, "the wait for Join");
        EXPECT_EQ(0, joined.load());
        // The first's release waits for the callback that is waiting in Join (when it is).
        second.release();
        first.release();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothLibraries, CrossLibraryLifecycleTest,
    ::testing::Values(
        TCase{kReleaseInCallback, kTrader, kMd}, TCase{kReleaseInCallback, kMd, kTrader},
        TCase{kReleaseInCallback, kEngine, kTrader}, TCase{kReleaseInCallback, kEngine, kMd},
        TCase{kReleaseInCallback, kMdEngine, kTrader}, TCase{kReleaseInCallback, kMdEngine, kMd},
        TCase{kReleaseInCallback, kTrader, kTrader}, TCase{kReleaseInCallback, kMd, kMd},
        TCase{kMutualRelease, kTrader, kMd}, TCase{kMutualRelease, kEngine, kMd},
        TCase{kMutualRelease, kEngine, kTrader}, TCase{kMutualRelease, kMdEngine, kMd},
        TCase{kMutualRelease, kTrader, kTrader}, TCase{kMutualRelease, kMd, kMd},
        TCase{kJoinInCallback, kMd, kTrader}, TCase{kJoinInCallback, kTrader, kMd},
        TCase{kJoinInCallback, kEngine, kMd}, TCase{kJoinInCallback, kMdEngine, kTrader},
        TCase{kJoinInCallback, kTrader, kTrader}),
    CaseName);

// Runs the load program with the front's port, a flow folder of its own and the steps; the
// reason for a failure is on stderr.
std::string RunLoadProgram(const char* program, int port, const std::vector<std::string>& steps) {
    char folder[] = "/tmp/qomet_load_XXXXXX";
    if (mkdtemp(folder) == nullptr) return "no flow folder";
    std::vector<std::string> words = {program, std::to_string(port), folder};
    words.insert(words.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // What a library allocates for the whole process (and frees never) is lost from sight when
    // dlclose unloads it: in an ASan build a program that unloads a library runs without the
    // leak check.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; variable++)
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) variables.push_back(*variable);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "");
    for (const std::string& step : steps)
        if (step.rfind("close:", 0) == 0) {
            asanOptions += ":detect_leaks=0";
            break;
        }
    variables.push_back(asanOptions);
    // A row that counts the heap counts every thread's allocations: the C library's count covers
    // its main arena only, so that one arena serves them all.
    for (const std::string& step : steps)
        if (step.rfind("heap:", 0) == 0) {
            variables.push_back("MALLOC_ARENA_MAX=1");
            break;
        }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    pid_t pid = -1;
    std::string outcome;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        outcome = "could not start";
    } else {
        // A program that has not ended within its patience never ends. The longest row (64
        // rounds of loading and unloading both libraries, with objects) takes about 9 s in the
        // thread sanitizer's build on an idle machine.
        const int patienceMs = testsupport::LongWorkPatienceMs(9000);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < patienceMs / 10 && (ended = waitpid(pid, &status, WNOHANG)) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome = "never ended";
        } else if (WIFSIGNALED(status))
            outcome = "killed by signal " + std::to_string(WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0)
            outcome = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    std::string remove = std::string("rm -rf '") + folder + "'";
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder);
    return outcome;
}

struct TLoadRow {
    const char* name;
    const char* program;
    std::vector<std::string> steps;
};

// The steps of rounds rounds: open both, run an object of each (with objects), end them, close
// both; the library whose marks are shared (the one opened first) is closed first. With mode
// "global" a market-data object's callback also joins the trading object. Even rounds open the
// trading library first, odd ones the market-data library.
std::vector<std::string> ReopenRounds(int rounds, const std::string& mode, bool objects = true) {
    std::vector<std::string> steps;
    for (int round = 0; round < rounds; round++) {
        const std::string first = round % 2 == 0 ? "T" : "M";
        const std::string second = round % 2 == 0 ? "M" : "T";
        steps.push_back("open:" + first + ":" + mode);
        steps.push_back("open:" + second + ":" + mode);
        if (objects) {
            for (const std::string& step : {"run:T"s, "run:M"s}) steps.push_back(step);
            if (mode == "global") steps.push_back("join:M");
            for (const std::string& step : {"end:T"s, "end:M"s}) steps.push_back(step);
        }
        for (const std::string& step : {"close:" + first, "close:" + second, "gone:T"s, "gone:M"s})
            steps.push_back(step);
    }
    return steps;
}

// Rounds of opening and closing both libraries with the heap in use counted: after some rounds
// (the heap's own first needs), and again after many more. With objects, each round also runs an
// object of each library that releases itself in a callback, and one released outside callbacks.
std::vector<std::string> HeapCountedRounds(bool objects) {
    auto rounds = [objects](int count) {
        std::vector<std::string> steps;
        for (const std::string& step : ReopenRounds(count, "local", objects)) {
            if (objects && step.rfind("run:", 0) == 0) steps.push_back("self:" + step.substr(4));
            steps.push_back(step);
        }
        return steps;
    };
    // The C library's own tables for loading grow a little less with each load for a while:
    // the count starts once that has settled.
    std::vector<std::string> steps = rounds(24);
    steps.push_back("heap:mark");
    for (const std::string& step : rounds(40)) steps.push_back(step);
    steps.push_back("heap:flat");
    return steps;
}

std::vector<TLoadRow> LoadRows() {
    const char* opening = QOMET_LOAD_PROGRAM;
    return {
        // Both linked, the market-data library first: its marks are shared.
        {"MdLinkedFirst",
         QOMET_LOAD_PROGRAM_LINKED,
         {"open:M:linked", "open:T:linked", "run:M", "run:T", "join:M", "join:T", "release:M",
          "self:T", "end:M"}},
        // One library closed while an object of the other goes on across the close, then makes
        // one that releases itself in a callback, and the program exits.
        {"BothGlobalTraderClosed",
         opening,
         {"open:T:global", "open:M:global", "run:M", "run:T", "join:M", "join:T", "end:T",
          "close:T", "self:M", "end:M"}},
        {"BothGlobalMdClosed",
         opening,
         {"open:M:global", "open:T:global", "run:T", "run:M", "join:T", "join:M", "end:M",
          "close:M", "self:T", "end:T"}},
        {"MdLocalAfterTraderGlobalTraderClosed",
         opening,
         {"open:T:global", "open:M:local", "run:M", "run:T", "join:M", "end:T", "close:T", "self:M",
          "end:M"}},
        // The market-data library opened first with RTLD_LOCAL keeps its own marks.
        {"MdLocalBeforeTraderGlobalTraderClosed",
         opening,
         {"open:M:local", "open:T:global", "run:T", "run:M", "end:T", "close:T", "self:M",
          "end:M"}},
        // A library closed right after the Join of an object released in one of its callbacks,
        // the release's thread held at its last call out of the library until then.
        {"MdClosedRightAfterJoinOfAReleaseInACallback",
         QOMET_LOAD_PROGRAM_HELD,
         {"open:M:local", "self:M", "close:M", "gone:M"}},
        {"TraderClosedRightAfterJoinOfAReleaseInACallback",
         QOMET_LOAD_PROGRAM_HELD,
         {"open:T:local", "self:T", "close:T", "gone:T"}},
        // An exit made inside a callback once a release made there has ended: its thread is
        // joined, not left behind (which the thread sanitizer reports as a leak).
        {"ExitInACallbackAfterAReleaseMadeThere",
         opening,
         {"open:T:global", "open:M:global", "run:T", "exit:M"}},
        // Each round unloads both libraries.
        {"BothGlobalReopened", opening, ReopenRounds(20, "global")},
        {"BothLocalReopened", opening, ReopenRounds(20, "local")},
        // What a load took is given back when dlclose unloads the library.
        {"BothReopenedKeepTheHeapFlat", opening, HeapCountedRounds(false)},
        {"BothReopenedWithObjectsKeepTheHeapFlat", opening, HeapCountedRounds(true)},
        // Copies of both in a second namespace (dlmopen) go on after the program's namespace's
        // trading library, the first in its global scope, is closed; that one is unloaded then.
        {"SecondNamespaceGoesOnAfterTheBaseTraderClosed",
         opening,
         {"open:T:global", "open:t:local", "open:m:local", "run:T", "run:t", "run:m", "end:T",
          "close:T", "gone:T", "self:m", "self:t", "end:m", "end:t"}},
        // The trading library used in a second namespace first, then in the program's own, and
        // the program exits with objects of both copies running: no clean-up of either copy's
        // crypto library runs at the exit under their threads.
        {"SecondNamespaceFirstThenTheProgramsOwnExit",
         opening,
         {"open:t:local", "run:t", "open:T:local", "run:T"}},
        // An object made, started, released and joined at the process's exit, by an exit handler
        // that runs after the library's static destructors: what it uses is still there.
        {"ObjectMadeByALateExitHandler", opening, {"late:T", "open:T:local"}},
        // The program returns from main while a Join waits on a running object: what the library
        // keeps stays while it is in use, where the exit cannot be told from a dlclose (a second
        // namespace; the library's first thread started before main, by a plugin's constructor).
        {"SecondNamespaceExitsWithAJoinWaiting",
         opening,
         {"open:T:global", "open:m:local", "open:t:local", "run:t", "wait:t", "run:m", "wait:m"}},
        {"PluginStartedObjectExitsWithAJoinWaiting", QOMET_LOAD_PROGRAM_PLUGIN, {"wait:plugin"}},
    };
}

void PrintTo(const TLoadRow& row, std::ostream* out) {
    *out << row.name;
}

class LibraryLoadTest : public CFrontSuite<TLoadRow> {};

TEST_P(LibraryLoadTest, EveryStepWorksAndTheProgramExits) {
#ifdef QOMET_TEST_UNDER_TSAN
    // Its own pthread_join calls the system's past the sanitizer, which then misses the joins.
    if (std::strcmp(GetParam().program, QOMET_LOAD_PROGRAM_HELD) == 0)
        GTEST_SKIP() << "the program holding the threads' ends hides their joins";
#endif
#ifdef QOMET_TEST_UNDER_ASAN
    // This sanitizer's count of the heap in use also holds what its runtime and the loader keep
    // for each load (about 2 KB a round with threads run, and up to the allowance without); the
    // plain build, counting every arena, shows none.
    for (const std::string& step : GetParam().steps)
        if (step.rfind("heap:", 0) == 0)
            GTEST_SKIP() << "the sanitizer keeps state of its own for each load";
#endif
#if defined(QOMET_TEST_UNDER_ASAN) || defined(QOMET_TEST_UNDER_TSAN)
    // A sanitizer's runtime lives in the program, which a second namespace does not see.
    for (const std::string& step : GetParam().steps)
        if (step.rfind("open:t", 0) == 0 || step.rfind("open:m", 0) == 0)
            GTEST_SKIP() << "the libraries cannot be loaded into a second namespace";
#endif
    ASSERT_GT(front->Port(), 0) << "the test front program did not start";
    EXPECT_EQ("", RunLoadProgram(GetParam().program, front->Port(), GetParam().steps));
}

INSTANTIATE_TEST_SUITE_P(Rows, LibraryLoadTest, ::testing::ValuesIn(LoadRows()),
                         [](const ::testing::TestParamInfo<TLoadRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
