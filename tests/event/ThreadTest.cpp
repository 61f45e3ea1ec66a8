#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "FatalCapture.h"
#include "event/RecursiveMutex.h"
#include "event/Semaphore.h"
#include "event/Thread.h"
#include "utility/FatalError.h"

#if defined(__SANITIZE_THREAD__)
#define QOMET_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOMET_TEST_UNDER_TSAN 1
#endif
#endif

namespace {

// Records what the entry sequence called and what the thread saw of itself.
class CProbeThread : public CThread {
public:
    explicit CProbeThread(bool init = true) : m_init(init) {}
    bool InitInstance() override {
        initCalled = true;
        return m_init;
    }
    void Run() override {
        runCalled = true;
        idInside = GetThreadId();
        selfInside = pthread_self();
        currentInside = IsCurrentThread();
    }
    void ExitInstance() override { exitCalled = true; }

    bool initCalled = false, runCalled = false, exitCalled = false, currentInside = false;
    pthread_t idInside = 0, selfInside = 0;

private:
    bool m_init;
};

TEST(ThreadTest, NeverCreatedIsNobodysThread) {
    CProbeThread thread;
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_EQ(0u, thread.GetThreadId());
    bool onOther = true;
    std::thread([&] { onOther = thread.IsCurrentThread(); }).join();
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(thread.Join());
}

TEST(ThreadTest, EntrySequenceAndIdentifierLifetime) {
    struct Case {
        bool init;
        bool runCalled;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        CProbeThread thread(c.init);
        ASSERT_TRUE(thread.Create());
        ASSERT_TRUE(thread.Join());
        EXPECT_TRUE(thread.initCalled);
        EXPECT_EQ(c.runCalled, thread.runCalled);
        EXPECT_TRUE(thread.exitCalled) << "ExitInstance runs whether or not Run ran";
        if (c.runCalled) {
            EXPECT_TRUE(pthread_equal(thread.idInside, thread.selfInside));
            EXPECT_TRUE(thread.currentInside);
        }
        // The own identifier is cleared once the thread ended; the joined handle is forgotten.
        EXPECT_EQ(0u, thread.GetThreadId());
        EXPECT_FALSE(thread.IsCurrentThread());
        EXPECT_FALSE(thread.Join());
    }
}

TEST(ThreadTest, EscapedFatalExceptionIsPrintedAndExitsWithZero) {
    struct Case {
        bool design;
        const char* expected;
    };
    const Case cases[] = {
        {true, "design error:\nbroken\nin file some/File.cpp, line 42\n"},
        {false, "runtime error:\nbroken\nin file some/File.cpp, line 42\n"},
    };
    for (const Case& c : cases) {
        class CThrowingThread : public CThread {
        public:
            explicit CThrowingThread(bool design) : m_design(design) {}
            void Run() override {
                if (m_design) throw new CDesignError("broken", "some/File.cpp", 42);
                throw new CRuntimeError("broken", "some/File.cpp", 42);
            }

        private:
            bool m_design;
        };
        TChildOutcome out = RunInChild([&] {
            CThrowingThread thread(c.design);
            thread.Create();
            thread.Join();
            std::printf("joined\n");  // never reached: the thread ends the process
        });
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(0, out.exitStatus);
        EXPECT_EQ(c.expected, out.output);
    }
}

TEST(SemaphoreTest, SecondLockWaitsForAnotherThreadsUnlock) {
    CSemaphore sem(1);
    ASSERT_TRUE(sem.Lock());
    std::atomic<bool> released{false};
    std::thread other([&] {
        CThread::SleepMs(20);
        released = true;
        EXPECT_TRUE(sem.UnLock());
    });
    ASSERT_TRUE(sem.Lock());
    EXPECT_TRUE(released.load());
    other.join();
}

TEST(SemaphoreTest, UnlockReportsTheCountAfterTheIncrement) {
    CSemaphore sem(0);
    int value = -1;
    EXPECT_TRUE(sem.UnLock(&value));
    EXPECT_EQ(1, value);
    EXPECT_TRUE(sem.UnLock(&value));
    EXPECT_EQ(2, value);
    EXPECT_TRUE(sem.UnLock());
}

// In a child with a short patience: a mutex that is not recursive deadlocks on the second Lock,
// and the child is then killed and reported, failing the test quickly.
TEST(RecursiveMutexTest, OwnerMayReenter) {
    TChildOutcome out = RunInChild(
        [] {
            CRecursiveMutex mutex;
            mutex.Lock();
            mutex.Lock();
            mutex.UnLock();
            mutex.UnLock();
            // Free again: another thread can take it.
            std::thread([&] {
                mutex.Lock();
                mutex.UnLock();
            }).join();
            std::printf("reentered\n");
        },
        2000);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(0, out.exitStatus);
    EXPECT_EQ("reentered\n", out.output);
}

TEST(RecursiveMutexTest, FailingUnlockIsReportedWithPerrorFirst) {
#ifdef QOMET_TEST_UNDER_TSAN
    GTEST_SKIP() << "the sanitizer reports the deliberate misuse itself";
#endif
    TChildOutcome out = RunInChild([] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        CRecursiveMutex mutex;
        mutex.UnLock();  // not held: EPERM
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(SIGSEGV, out.signal);
    EXPECT_EQ(0u, out.output.rfind("pthread_mutex_unlock: ", 0)) << out.output;
    EXPECT_NE(std::string::npos, out.output.find("\nDesignError:pthread_mutex_unlock in line "))
        << out.output;
    EXPECT_NE(std::string::npos, out.output.find("event/RecursiveMutex.h\n")) << out.output;
}

}  // namespace
