// A program with a fork handler of its own, registered before the library's (as a program does
// that registers its handlers at start and loads the library later): its prepare handler takes
// the program's lock, and one of its threads calls the library while it holds that lock. Forks
// go through meanwhile; none waits for good. The handler is registered by a constructor that
// runs before the library's own initialisation in this binary.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Sanitizers.h"
#include "Wait.h"
#include "userapi_ka/QometFacadeCallback.h"

namespace {

std::mutex g_programLock;

void TakeProgramLock() {
    g_programLock.lock();
}

void GiveProgramLock() {
    g_programLock.unlock();
}

__attribute__((constructor(101))) void RegisterTheProgramsForkHandlers() {
    pthread_atfork(TakeProgramLock, GiveProgramLock, GiveProgramLock);
}

// Makes, starts, releases and joins table entries standing for objects, each under the
// program's lock, until asked to stop.
void CallTheLibraryUnderTheProgramsLock(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        std::lock_guard<std::mutex> guard(g_programLock);
        int object = 0;
        EnterObject(&object);
        MarkStarted(&object);
        ReleaseOutsideCallbacks(&object, [] {}, [] {});
        JoinRelease(&object);
    }
}

// The forks of a worker process: 0 once all of them went through.
int ForkWhileTheLibraryIsCalled(int forks) {
    std::atomic<bool> stop{false};
    std::thread caller(CallTheLibraryUnderTheProgramsLock, std::cref(stop));
    for (int i = 0; i < forks; i++) {
        pid_t child = fork();
        if (child == 0) _exit(0);
        if (child < 0) return 4;
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 5;
    }
    stop = true;
    caller.join();
    return 0;
}

TEST(ForkHandlerTest, AProgramsHandlerRegisteredFirstNeverDeadlocksAFork) {
#ifdef QOMET_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's runtime does not survive a fork while another thread "
                    "allocates";
#endif
    // In a worker process, so that a fork that waits for good fails the test instead of hanging.
    // Its 2,000 forks, each taking the program's lock from the calling thread, take about 5.5 s
    // in the optimised build on an idle machine.
    pid_t worker = fork();
    ASSERT_LE(0, worker);
    if (worker == 0) _exit(ForkWhileTheLibraryIsCalled(2000));
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(testsupport::LongWorkPatienceMs(5500));
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(worker, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        kill(worker, SIGKILL);
        waitpid(worker, &status, 0);
        FAIL() << "a fork waited for good";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
