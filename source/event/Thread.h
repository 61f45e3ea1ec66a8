// CThread: a POSIX thread whose entry runs InitInstance, then Run when that succeeded, then
// ExitInstance. A CDesignError* or CRuntimeError* escaping them is printed and ends the process
// with exit status 0. The object must outlive its thread; its owner joins it before deleting it.
#ifndef QOMET_EVENT_THREAD_H
#define QOMET_EVENT_THREAD_H

#include <pthread.h>

#include <atomic>

class CThread {
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread with default attributes; true on success. On failure (no thread to be
    // had: a process limit, say) errno says why and nothing was started.
    virtual bool Create();
    // Called first on the new thread; Run is skipped when it returns false.
    virtual bool InitInstance();
    // Called last on the thread, whether or not Run ran.
    virtual void ExitInstance();
    virtual void Run() = 0;

    // Waits for the thread to end; true on success. A joined thread is forgotten, so a second
    // Join (or one without Create) returns false.
    bool Join();
    // True when the caller is the thread that Create started (and that was not joined yet).
    bool IsCurrentThread() const;
    // True from Create until Join: a thread was started and not joined yet.
    bool HasThread() const { return m_hThread.load(std::memory_order_acquire) != 0; }
    // The thread's own identifier, as the thread recorded it when it started; 0 before that and
    // again once the thread has ended. Other threads signal it through this value.
    pthread_t GetThreadId() const { return m_IDThread.load(std::memory_order_acquire); }

    static void SleepMs(int ms);
    static void OSSleep(int seconds);
    // Does nothing; a thread ends by returning from Run.
    void ExitThread() {}

    static void* _ThreadEntry(void* arg);

private:
    std::atomic<pthread_t> m_IDThread;  // written by the thread itself
    std::atomic<pthread_t> m_hThread;   // written by Create (and the thread), cleared by Join
};

// Says in one line on standard error that the thread for purpose could not start, why (errno,
// as a failed Create leaves it) and what follows: "No thread for <purpose>: <reason>; <then>".
void PrintNoThread(const char* purpose, const char* then);

#endif
