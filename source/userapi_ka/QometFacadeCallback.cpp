#include "userapi_ka/QometFacadeCallback.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "event/EventDispatcher.h"

namespace {

// The releases running on threads of their own.
struct TCallbackReleases {
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;  // guarded by lock
};

// Never destroyed: a release may still end while the process runs its exit handlers.
TCallbackReleases& CallbackReleases() {
    static TCallbackReleases* releases = new TCallbackReleases();
    return *releases;
}

void WaitAtExit() {
    WaitForCallbackReleases();
}

// Exit handlers run in the reverse order of their registration. The crypto library registers its
// clean-up when it is first initialised; initialising it here first puts the wait after it in the
// list, so that the wait runs before the clean-up (and before this library's own static
// destructors, registered when it was loaded).
void RegisterExitWait() {
    static const bool registered = [] {
        OPENSSL_init_crypto(0, nullptr);
        return std::atexit(WaitAtExit) == 0;
    }();
    (void)registered;
}

void EndCallbackRelease() {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    if (--releases.running == 0) releases.finished.notify_all();
}

}  // namespace

void ReleaseOutsideCallbacks(std::function<void()> release, bool insideCallback) {
    if (!insideCallback && !CFacadeCallbackThread::IsMarked()) {
        release();
        return;
    }
    RegisterExitWait();
    {
        TCallbackReleases& releases = CallbackReleases();
        std::lock_guard<std::mutex> guard(releases.lock);
        ++releases.running;
    }
    try {
        std::thread([release = std::move(release)]() mutable {
            release();
            release = nullptr;  // whatever it holds goes before the count falls
            EndCallbackRelease();
        }).detach();
    } catch (...) {
        EndCallbackRelease();
        throw;
    }
}

void WaitForCallbackReleases() {
    if (CFacadeCallbackThread::IsMarked() || CEventDispatcher::IsDispatcherThread()) return;
    TCallbackReleases& releases = CallbackReleases();
    std::unique_lock<std::mutex> lock(releases.lock);
    releases.finished.wait(lock, [&releases] { return releases.running == 0; });
}
