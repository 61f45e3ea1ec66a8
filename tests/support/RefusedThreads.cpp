#include "RefusedThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// The refusal, one for the process: never freed, since a thread may be inside pthread_create
// while the test ends its refusal.
struct TRefusal {
    std::atomic<bool> active{false};
    std::atomic<bool> refusing{false};
    std::atomic<const void*> only{nullptr};
    std::atomic<int> refused{0};
    std::atomic<int> started{0};
};
TRefusal g_refusal;

using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

namespace testsupport {

CRefusedThreads::CRefusedThreads(const void* only) {
    g_refusal.only.store(only);
    g_refusal.refused.store(0);
    g_refusal.started.store(0);
    g_refusal.refusing.store(true);
    g_refusal.active.store(true);
}

CRefusedThreads::~CRefusedThreads() {
    g_refusal.active.store(false);
}

void CRefusedThreads::Allow() {
    g_refusal.refusing.store(false);
}

int CRefusedThreads::Refused() const {
    return g_refusal.refused.load();
}

int CRefusedThreads::Started() const {
    return g_refusal.started.load();
}

}  // namespace testsupport

// A sanitizer runtime linked into the binary defines its own pthread_create as a weak alias of
// this one; calling it keeps the sanitizer's bookkeeping of threads.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

namespace {

TCreate NextCreate() {
    if (__interceptor_pthread_create != nullptr) return __interceptor_pthread_create;
    static std::atomic<TCreate> next{nullptr};
    TCreate found = next.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
        next.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace

// Visible to the shared objects of the process (the build hides symbols by default), so that the
// starts made inside them, the C++ library's std::thread included, come here as well.
extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    const void* only = g_refusal.only.load();
    const bool selected = g_refusal.active.load() && (only == nullptr || only == argument);
    if (selected && g_refusal.refusing.load()) {
        g_refusal.refused++;
        return EAGAIN;
    }
    int result = NextCreate()(thread, attributes, start, argument);
    if (selected && result == 0) g_refusal.started++;
    return result;
}
