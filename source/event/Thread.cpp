#include "event/Thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utility/FatalError.h"
#include "utility/LibraryUnload.h"

CThread::CThread() : m_IDThread(0), m_hThread(0) {}

CThread::~CThread() = default;

bool CThread::Create() {
    // A thread may still run at the process's exit: from now on the library keeps its state then.
    CLibraryUnload::WatchExit();
    // The thread uses the library's state until it ends.
    CLibraryUnload::EnterUse();
    pthread_t handle;
    int failure = pthread_create(&handle, nullptr, _ThreadEntry, this);
    if (failure != 0) {
        CLibraryUnload::LeaveUse();
        errno = failure;
        return false;
    }
    m_hThread.store(handle, std::memory_order_release);
    return true;
}

void PrintNoThread(const char* purpose, const char* then) {
    std::fprintf(stderr, "No thread for %s: %s; %s\n", purpose, std::strerror(errno), then);
}

bool CThread::InitInstance() {
    return true;
}

void CThread::ExitInstance() {}

bool CThread::Join() {
    pthread_t handle = m_hThread.load(std::memory_order_acquire);
    if (handle == 0) return false;
    if (pthread_join(handle, nullptr) != 0) return false;
    // A joined handle is dead (and may be reused by a new thread): forget it.
    m_hThread.store(0, std::memory_order_release);
    return true;
}

bool CThread::IsCurrentThread() const {
    pthread_t handle = m_hThread.load(std::memory_order_acquire);
    return handle != 0 && pthread_equal(handle, pthread_self()) != 0;
}

namespace {

void SleepFor(time_t seconds, long nanoseconds) {
    timespec left = {seconds, nanoseconds};
    // A signal the application handles must not cut the sleep short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void CThread::SleepMs(int ms) {
    if (ms <= 0) return;
    SleepFor(ms / 1000, static_cast<long>(ms % 1000) * 1000000L);
}

void CThread::OSSleep(int seconds) {
    if (seconds <= 0) return;
    SleepFor(seconds, 0);
}

void* CThread::_ThreadEntry(void* arg) {
    CThread* thread = static_cast<CThread*>(arg);
    pthread_t self = pthread_self();
    // Also stored here so that IsCurrentThread holds on the thread before Create has returned.
    thread->m_hThread.store(self, std::memory_order_release);
    thread->m_IDThread.store(self, std::memory_order_release);
    try {
        if (thread->InitInstance()) thread->Run();
        thread->ExitInstance();
    } catch (CDesignError* error) {
        std::printf("design error:\n%s\nin file %s, line %d\n", error->GetMsg(), error->GetFile(),
                    error->GetLineNo());
        std::exit(0);
    } catch (CRuntimeError* error) {
        std::printf("runtime error:\n%s\nin file %s, line %d\n", error->GetMsg(), error->GetFile(),
                    error->GetLineNo());
        std::exit(0);
    }
    // The thread is gone: nobody may signal it through this identifier any more.
    thread->m_IDThread.store(0, std::memory_order_release);
    CLibraryUnload::LeaveUse();
    return nullptr;
}
