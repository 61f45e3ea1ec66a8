#include "userapi_ka/QometFacadeCallback.h"

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

// One interface object, from when it is made until another is made at its address. Join reads
// only this, never the object: from its release on the object may be gone at any moment.
struct TObjectRow {
    bool started = false;        // Init was called
    bool releasing = false;      // its release has begun
    bool fromCallback = false;   // that release was made inside a callback
    bool finished = false;       // that release has returned
    bool buried = false;         // the storage is freed (or being freed): Join returns 1 at once
    int joiners = 0;             // threads waiting in Join
    std::function<void()> bury;  // kept for the first Join once a release from a callback
                                 // has finished with nobody waiting
};

// A thread that runs a release made in a callback. It is joined, never detached: after its
// release has ended it still runs a few instructions of this library (its function's return,
// the destruction of its state), so the library's unload waits for its end, not for the count.
struct TReleaseThread {
    std::thread thread;
    // Its release function has returned: only the free of the object (once the joiners have
    // left) and its end are left, and neither waits for a callback.
    bool returned = false;
    bool ended = false;  // its release has ended; only its own end is left
};

// The releases running on threads of their own, and the objects being released or joined.
struct TCallbackReleases {
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;  // guarded by lock
    // Guarded by lock: the release threads not yet joined. An ended one is joined by the next
    // release made in a callback or by WaitForCallbackReleases.
    std::list<TReleaseThread> threads;
    // Guarded by lock; a row stays where it is while others come and go (held by reference
    // across waits, never by iterator). A buried object's row stays until another object is made
    // at its address, so that a Join that was on its way when the object went still finds it.
    std::unordered_map<const void*, TObjectRow> objects;
    std::condition_variable rowChanged;
};

// Never destroyed: a release may still end while the process runs its exit handlers.
TCallbackReleases& CallbackReleases() {
    static TCallbackReleases* releases = new TCallbackReleases();
    return *releases;
}

std::atomic<void (*)()> g_releaseThreadHook{nullptr};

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

// Ends the release of object: wakes its joiners, then buries it once they have left, or keeps it
// for the first Join when it was released from a callback with nobody waiting. thread: the
// release's own thread (null: none).
void FinishRelease(const void* object, std::function<void()> bury,
                   std::list<TReleaseThread>::iterator* thread = nullptr) {
    TCallbackReleases& releases = CallbackReleases();
    {
        std::unique_lock<std::mutex> lock(releases.lock);
        if (thread != nullptr) (*thread)->returned = true;
        TObjectRow& row = releases.objects[object];
        row.finished = true;
        releases.rowChanged.notify_all();
        if (row.fromCallback && row.joiners == 0) {
            row.bury = std::move(bury);
            return;
        }
        releases.rowChanged.wait(lock, [&row] { return row.joiners == 0; });
        row.buried = true;
    }
    bury();
}

// The end of a release made in a callback, on its thread (null: none was started).
void EndCallbackRelease(std::list<TReleaseThread>::iterator* thread) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    if (thread != nullptr) (*thread)->ended = true;
    // The wait on a callback thread waits for the end of each release that has returned.
    if (--releases.running == 0 || thread != nullptr) releases.finished.notify_all();
}

// Joins the release threads whose release has ended: each has only its own end left.
void JoinEndedReleaseThreads() {
    TCallbackReleases& releases = CallbackReleases();
    std::list<TReleaseThread> ended;
    {
        std::lock_guard<std::mutex> guard(releases.lock);
        for (auto it = releases.threads.begin(); it != releases.threads.end();) {
            auto next = std::next(it);
            if (it->ended) ended.splice(ended.end(), releases.threads, it);
            it = next;
        }
    }
    for (TReleaseThread& release : ended)
        if (release.thread.joinable()) release.thread.join();
}

// Waits until each release thread whose release has returned has ended, then lets go of those
// still under way: nobody will join them.
void DetachRunningReleaseThreads() {
    TCallbackReleases& releases = CallbackReleases();
    std::unique_lock<std::mutex> lock(releases.lock);
    releases.finished.wait(lock, [&releases] {
        for (const TReleaseThread& release : releases.threads)
            if (release.returned && !release.ended) return false;
        return true;
    });
    for (TReleaseThread& release : releases.threads)
        if (!release.ended && release.thread.joinable()) release.thread.detach();
}

}  // namespace

void EnterObject(const void* object) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    releases.objects[object] = TObjectRow();
}

void MarkStarted(const void* object) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    releases.objects[object].started = true;
}

void ReleaseOutsideCallbacks(const void* object, std::function<void()> release,
                             std::function<void()> bury, bool insideCallback) {
    const bool onOwnThread = insideCallback || CCallbackThreadMarks::IsInsideCallback();
    if (onOwnThread) RegisterExitWait();
    {
        TCallbackReleases& releases = CallbackReleases();
        std::lock_guard<std::mutex> guard(releases.lock);
        TObjectRow& row = releases.objects[object];
        // A second Release (inside the callback that made the first, say) has nothing to do.
        if (row.releasing) return;
        row.releasing = true;
        row.fromCallback = onOwnThread;
        if (onOwnThread) ++releases.running;
    }
    if (!onOwnThread) {
        release();
        FinishRelease(object, std::move(bury));
        return;
    }
    // Those of earlier releases that have ended, so that the list stays as short as the
    // releases under way.
    JoinEndedReleaseThreads();
    TCallbackReleases& releases = CallbackReleases();
    try {
        // Started under the lock, so that the thread's end (which takes it) finds its handle
        // stored.
        std::lock_guard<std::mutex> guard(releases.lock);
        auto self = releases.threads.emplace(releases.threads.end());
        try {
            self->thread = std::thread(
                [object, self, release = std::move(release), bury = std::move(bury)]() mutable {
                    if (void (*hook)() = g_releaseThreadHook.load()) hook();
                    release();
                    release = nullptr;  // whatever it holds goes before the count falls
                    FinishRelease(object, std::move(bury), &self);
                    EndCallbackRelease(&self);
                });
        } catch (...) {
            releases.threads.erase(self);
            throw;
        }
    } catch (...) {
        // No thread: the object was not released, and its joiners go on waiting for a release.
        {
            std::lock_guard<std::mutex> guard(releases.lock);
            TObjectRow& row = releases.objects[object];
            row.releasing = false;
            row.fromCallback = false;
        }
        EndCallbackRelease(nullptr);
        throw;
    }
}

int JoinRelease(const void* object) {
    // A callback would wait for the end of its own thread.
    if (CCallbackThreadMarks::IsInsideCallback()) return 0;
    TCallbackReleases& releases = CallbackReleases();
    std::function<void()> bury;
    {
        std::unique_lock<std::mutex> lock(releases.lock);
        auto found = releases.objects.find(object);
        if (found == releases.objects.end()) return 0;
        TObjectRow& row = found->second;
        if (row.buried) return 1;
        if (!row.started && !row.releasing) return 0;
        ++row.joiners;
        releases.rowChanged.wait(lock, [&row] { return row.finished; });
        if (--row.joiners > 0) return 1;
        if (!row.bury) {
            // The release waits for its joiners to leave and buries the object itself.
            releases.rowChanged.notify_all();
            return 1;
        }
        bury = std::move(row.bury);
        row.bury = nullptr;
        row.buried = true;
    }
    bury();
    return 1;
}

void WaitForCallbackReleases() {
    if (CCallbackThreadMarks::IsInsideCallback()) {
        // The releases under way may wait for this very thread (an exit made inside a
        // callback): they are not waited for, and their threads are let go rather than left
        // unjoined. Those whose release has returned wait for no callback: their free (which
        // may come after a Join has returned) is waited for, and they are joined with those
        // that have ended, each having only its own end left.
        DetachRunningReleaseThreads();
        JoinEndedReleaseThreads();
        return;
    }
    TCallbackReleases& releases = CallbackReleases();
    {
        std::unique_lock<std::mutex> lock(releases.lock);
        releases.finished.wait(lock, [&releases] { return releases.running == 0; });
    }
    JoinEndedReleaseThreads();
}

void SetCallbackReleaseThreadHook(void (*hook)()) {
    g_releaseThreadHook.store(hook);
}
