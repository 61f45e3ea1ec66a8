#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "FatalCapture.h"
#include "Sanitizers.h"
#include "ThreadState.h"
#include "event/Mutex.h"
#include "event/RecursiveMutex.h"
#include "event/Semaphore.h"
#include "event/Thread.h"
#include "utility/FatalError.h"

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

// In a child: a mutex that is not recursive deadlocks on the second Lock, and the child is then
// killed at the end of its bounded wait and reported, failing the test instead of hanging it.
TEST(RecursiveMutexTest, OwnerMayReenter) {
    TChildOutcome out = RunInChild([] {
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
    });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(0, out.exitStatus);
    EXPECT_EQ("reentered\n", out.output);
}

// A thread waiting in LockUnless holds back neither the holder taking the mutex again (it would
// otherwise wait for a waiter that cannot get in) nor anyone after the waiter is in; it is let in
// at the holder's last release, before the holder's next Lock returns. In a child, so that a
// deadlock fails the test instead of hanging it. The slice is long, so that the holder's Lock
// waits for the waiter however late its thread runs.
TEST(RecursiveMutexTest, WaiterGetsInBeforeTheHoldersNextLockButNotBetweenItsReentries) {
    TChildOutcome out = RunInChild([] {
        CRecursiveMutex mutex(std::chrono::seconds(30));
        std::atomic<bool> entered{false};
        std::atomic<long> tid{0};
        mutex.Lock();
        std::thread waiter([&] {
            tid = testsupport::CurrentThreadId();
            if (!mutex.LockUnless([] { return false; })) return;
            entered = true;
            mutex.UnLock();
        });
        while (tid == 0) std::this_thread::yield();
        if (!testsupport::WaitUntilAsleep(tid)) std::printf("the waiter never slept\n");
        mutex.Lock();
        mutex.AssertHeld();
        mutex.UnLock();
        std::printf("re-entered, waiter in %d\n", entered ? 1 : 0);
        mutex.UnLock();
        mutex.Lock();
        std::printf("taken again, waiter in %d\n", entered ? 1 : 0);
        mutex.UnLock();
        waiter.join();
    });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(0, out.exitStatus);
    EXPECT_EQ("re-entered, waiter in 0\ntaken again, waiter in 1\n", out.output);
}

// A flagged waiter whose thread does not run (held here in its giveUp, between its wake-up and
// its try, as a descheduled thread would be) holds up a Lock of the free mutex for one slice at
// most; once its thread runs again it gets in behind that Lock.
TEST(RecursiveMutexTest, LockOfTheFreeMutexWaitsNoLongerThanASliceForAWaiterThatDoesNotRun) {
    TChildOutcome out = RunInChild([] {
        CRecursiveMutex mutex;
        std::promise<void> inGiveUp;
        std::promise<void> resume;
        std::shared_future<void> resumed = resume.get_future().share();
        std::atomic<bool> entered{false};
        mutex.Lock();
        std::thread waiter([&] {
            bool first = true;
            bool in = mutex.LockUnless([&] {
                if (first) {
                    first = false;
                    inGiveUp.set_value();
                    resumed.wait();
                }
                return false;
            });
            entered = in;
            if (in) mutex.UnLock();
        });
        inGiveUp.get_future().wait();
        mutex.UnLock();  // free, with the waiter flagged and not running
        mutex.Lock();
        std::printf("taken while the waiter is held, waiter in %d\n", entered ? 1 : 0);
        mutex.UnLock();
        resume.set_value();
        waiter.join();
        std::printf("waiter in %d\n", entered ? 1 : 0);
    });
    EXPECT_TRUE(out.exited) << out.output;
    EXPECT_EQ(0, out.exitStatus);
    EXPECT_EQ("taken while the waiter is held, waiter in 0\nwaiter in 1\n", out.output);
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

TEST(SpinLockTest, HolderPassesItsOwnCheckAndOthersFindTheLockTaken) {
    CMutex lock;
    lock.Lock();
    lock.AssertHeld();
    EXPECT_FALSE(lock.TryLock());  // not recursive, not even for the holder
    std::thread([&] { EXPECT_FALSE(lock.TryLock()); }).join();
    lock.UnLock();
    ASSERT_TRUE(lock.TryLock());
    lock.AssertHeld();
    lock.UnLock();
    {
        CMutexGuard1 guard(&lock);
        lock.AssertHeld();
    }
    std::thread([&] {
        CMutexGuard1 guard(&lock);
        lock.AssertHeld();
    }).join();
}

// Debug builds know the holder: a REQUIRES line that does not hold, a second Lock by the holder
// (which would spin forever) and a release by another thread are fatal reports.
TEST(SpinLockTest, DebugBuildsReportEveryMisuseOfTheHolder) {
#ifndef QOMET_MUTEX_OWNER_CHECK
    GTEST_SKIP() << "release builds keep no holder";
#else
    struct TCase {
        const char* name;
        std::function<void(CMutex&)> misuse;
        const char* report;
    };
    const TCase cases[] = {
        {"required, free", [](CMutex& lock) { lock.AssertHeld(); },
         "DesignError:spin lock required but not held in line "},
        {"required, held by another thread",
         [](CMutex& lock) {
             std::atomic<bool> taken{false}, done{false};
             std::thread holder([&] {
                 lock.Lock();
                 taken = true;
                 while (!done) CThread::SleepMs(1);
                 lock.UnLock();
             });
             while (!taken) CThread::SleepMs(1);
             lock.AssertHeld();
             done = true;
             holder.join();
         },
         "DesignError:spin lock required but not held in line "},
        {"taken again",
         [](CMutex& lock) {
             lock.Lock();
             lock.Lock();
         },
         "DesignError:spin lock taken again by its holder in line "},
        {"released, not held", [](CMutex& lock) { lock.UnLock(); },
         "DesignError:spin lock released by a thread not holding it in line "},
        {"released by another thread",
         [](CMutex& lock) {
             lock.Lock();
             std::thread([&] { lock.UnLock(); }).join();
         },
         "DesignError:spin lock released by a thread not holding it in line "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TChildOutcome out = RunInChild([&] {
            CMutex lock;
            c.misuse(lock);
            std::printf("not reported\n");
        });
        EXPECT_TRUE(out.signaled);
        EXPECT_EQ(SIGSEGV, out.signal);
        EXPECT_EQ(0u, out.output.rfind(c.report, 0)) << out.output;
        EXPECT_NE(std::string::npos, out.output.find("event/Mutex.h\n")) << out.output;
    }
#endif
}

}  // namespace
