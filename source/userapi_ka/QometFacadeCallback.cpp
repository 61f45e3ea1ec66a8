#include "userapi_ka/QometFacadeCallback.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "event/Thread.h"
#include "utility/LibraryUnload.h"

namespace {

// One interface object, from when it is made until it has gone and its row has been let go
// (rows of gone objects are kept for the last kBuriedRowsKept rows, so that a Join that was on
// its way when the object went still finds it, within a bounded table).
struct TObjectRow {
    unsigned long long serial = 0;  // tells this object's row from a later one at its address
    bool started = false;           // Init was called
    bool releasing = false;         // its release has begun
    bool fromCallback = false;      // that release was made inside a callback
    bool finished = false;          // that release has returned
    bool buried = false;            // the storage is freed (or being freed): Join returns 1 at once
    int joiners = 0;                // threads waiting in Join
    std::function<void()> bury;     // kept for the first Join once a release from a callback
                                    // has finished with nobody waiting
    // A release made in a callback whose thread could not start: run by the next release made
    // in a callback that gets a thread, by a Join of the object, or by the exit wait.
    std::function<void()> pendingRelease;
    std::function<void()> pendingBury;
};

// How many rows of objects that have gone stay in the table: those of the last 64 objects, each
// of which has two (the interface object the application holds and the engine it owns).
const size_t kBuriedRowsKept = 128;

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
    // Guarded by lock: the releases made in callbacks that have not ended, pending ones included.
    int running = 0;
    // Guarded by lock: the release threads not yet joined. An ended one is joined by the next
    // release made in a callback or by WaitForCallbackReleases.
    std::list<TReleaseThread> threads;
    // Guarded by lock; a row stays where it is while others come and go (held by reference
    // across waits, never by iterator).
    std::unordered_map<const void*, TObjectRow> objects;
    std::condition_variable rowChanged;
    // Guarded by lock: the rows of the objects gone last, oldest first, each with its serial.
    std::deque<std::pair<const void*, unsigned long long>> buried;
    unsigned long long nextSerial = 0;
    // Guarded by lock: the objects whose release from a callback waits for a thread.
    std::vector<const void*> pending;
    // In a child of fork: the table it had from its parent, left as it was (kept reachable, so
    // that a leak checker does not count what the parent's objects hold as lost).
    TCallbackReleases* parents = nullptr;
};

// The table of this process. Never destroyed at exit: a release may still end while the process
// runs its exit handlers. A child of fork gets a table of its own (ForgetTheParentsReleases).
TCallbackReleases*& Releases() {
    static TCallbackReleases* releases = new TCallbackReleases();
    return releases;
}

TCallbackReleases& CallbackReleases() {
    return *Releases();
}

// When dlclose unloads the library, after its exit wait has joined the release threads: the
// table goes with it, unless something may still use it: an object, a thread of the library or
// a Join (CLibraryUnload), or a release thread let go by a wait made inside a callback. At the
// process's exit it stays.
__attribute__((destructor(101))) void FreeTableAtUnload() {
    if (CLibraryUnload::KeepsState()) return;
    TCallbackReleases*& releases = Releases();
    if (releases->running != 0 || !releases->threads.empty()) return;
    delete releases;
    releases = nullptr;
}

std::atomic<void (*)()> g_releaseThreadHook{nullptr};

// The child's fork handler. The child has none of the parent's threads: their releases, their
// joiners and the objects are the parent's, so it starts with an empty table and never touches
// the parent's (left as it was, its lock perhaps held by a thread the child does not have, its
// conditions counting waiters that do not exist in the child), and its only thread, which may
// have forked inside a callback, runs no callback of its own. Nothing is held across the fork:
// a lock taken before it would wait, against the program's own fork handlers, for a thread
// that holds one of the program's locks while it calls the library.
void ForgetTheParentsReleases() {
    auto* own = new TCallbackReleases();
    own->parents = Releases();
    Releases() = own;
    CFacadeCallbackThread::Unmark();
}

[[maybe_unused]] const int g_forkHandlers =
    pthread_atfork(nullptr, nullptr, ForgetTheParentsReleases);

void WaitAtExit() {
    WaitForCallbackReleases();
}

// Exit handlers run in the reverse order of their registration. The crypto library was
// initialised when this library was loaded, so a clean-up of its own at exit (kept where the
// program initialised it first) stands earlier in the list: the wait runs before it, and before
// this library's own static destructors, registered when it was loaded.
void RegisterExitWait() {
    static const bool registered = std::atexit(WaitAtExit) == 0;
    (void)registered;
}

// Lets go of the row of the object that has gone, keeping the last kBuriedRowsKept of them.
// REQUIRES: releases.lock held.
void KeepBuriedRow(TCallbackReleases& releases, const void* object, TObjectRow& row) {
    row.buried = true;
    releases.buried.emplace_back(object, row.serial);
    if (releases.buried.size() <= kBuriedRowsKept) return;
    auto oldest = releases.buried.front();
    releases.buried.pop_front();
    auto found = releases.objects.find(oldest.first);
    // The address may hold a later object's row meanwhile, or one that a Join still waits on.
    if (found != releases.objects.end() && found->second.serial == oldest.second &&
        found->second.joiners == 0)
        releases.objects.erase(found);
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
            // Left to a Join, which holds a use of its own: the object uses the library no more.
            row.bury = std::move(bury);
            lock.unlock();
            CLibraryUnload::LeaveUse();
            return;
        }
        releases.rowChanged.wait(lock, [&row] { return row.joiners == 0; });
        KeepBuriedRow(releases, object, row);
    }
    bury();
    CLibraryUnload::LeaveUse();
}

// The end of a release made in a callback, on its thread (null: it ran on a thread that goes on).
void EndCallbackRelease(std::list<TReleaseThread>::iterator* thread) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    if (thread != nullptr) (*thread)->ended = true;
    // The wait on a callback thread waits for the end of each release that has returned.
    if (--releases.running == 0 || thread != nullptr) releases.finished.notify_all();
}

// Starts a thread for the release of object; false (nothing started, release and bury left as
// they were) when the system gives none. REQUIRES: releases.lock held, so that the thread's end
// (which takes it) finds its handle stored.
bool StartReleaseThread(TCallbackReleases& releases, const void* object,
                        std::function<void()>& release, std::function<void()>& bury, int* error) {
    auto self = releases.threads.emplace(releases.threads.end());
    // Shared with the thread, so that they come back when it cannot start.
    auto task = std::make_shared<std::pair<std::function<void()>, std::function<void()>>>(
        std::move(release), std::move(bury));
    CLibraryUnload::EnterUse();
    try {
        self->thread = std::thread([object, self, task]() mutable {
            if (void (*hook)() = g_releaseThreadHook.load()) hook();
            std::function<void()> release = std::move(task->first);
            std::function<void()> bury = std::move(task->second);
            task.reset();
            release();
            release = nullptr;  // whatever it holds goes before the count falls
            FinishRelease(object, std::move(bury), &self);
            EndCallbackRelease(&self);
            CLibraryUnload::LeaveUse();
        });
    } catch (const std::system_error& failure) {
        CLibraryUnload::LeaveUse();
        *error = failure.code().value();
        release = std::move(task->first);
        bury = std::move(task->second);
        releases.threads.erase(self);
        return false;
    }
    return true;
}

// Starts the threads of the releases that waited for one, as far as the system gives them.
// REQUIRES: releases.lock held.
void RetryPendingReleases(TCallbackReleases& releases) {
    for (auto it = releases.pending.begin(); it != releases.pending.end();) {
        TObjectRow& row = releases.objects[*it];
        int error = 0;
        if (!StartReleaseThread(releases, *it, row.pendingRelease, row.pendingBury, &error)) return;
        row.pendingRelease = nullptr;
        row.pendingBury = nullptr;
        it = releases.pending.erase(it);
    }
}

// Takes the pending release of object, if it has one, to run it on the calling thread (one
// outside every callback): true when it was taken. REQUIRES: releases.lock held.
bool TakePendingRelease(TCallbackReleases& releases, const void* object, TObjectRow& row,
                        std::function<void()>* release, std::function<void()>* bury) {
    if (!row.pendingRelease) return false;
    *release = std::move(row.pendingRelease);
    *bury = std::move(row.pendingBury);
    row.pendingRelease = nullptr;
    row.pendingBury = nullptr;
    for (auto it = releases.pending.begin(); it != releases.pending.end(); ++it)
        if (*it == object) {
            releases.pending.erase(it);
            break;
        }
    return true;
}

// Runs a pending release taken by TakePendingRelease, as its thread would have.
void RunPendingRelease(const void* object, std::function<void()> release,
                       std::function<void()> bury) {
    release();
    release = nullptr;
    FinishRelease(object, std::move(bury));
    EndCallbackRelease(nullptr);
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
    // The object uses the library until it has gone (FinishRelease).
    CLibraryUnload::EnterUse();
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    TObjectRow& row = releases.objects[object];
    row = TObjectRow();
    row.serial = ++releases.nextSerial;
}

void MarkStarted(const void* object) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    releases.objects[object].started = true;
}

void UnmarkStarted(const void* object) {
    TCallbackReleases& releases = CallbackReleases();
    std::lock_guard<std::mutex> guard(releases.lock);
    releases.objects[object].started = false;
    // A Join already waiting returns 0 unless a release has begun meanwhile.
    releases.rowChanged.notify_all();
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
    int error = 0;
    {
        TCallbackReleases& releases = CallbackReleases();
        std::lock_guard<std::mutex> guard(releases.lock);
        RetryPendingReleases(releases);
        if (StartReleaseThread(releases, object, release, bury, &error)) return;
        // No thread for it now: it stays pending, and the object stays released (no callback,
        // every call refused) until a later release gets a thread for it, its Join runs it, or
        // the exit wait does.
        TObjectRow& row = releases.objects[object];
        row.pendingRelease = std::move(release);
        row.pendingBury = std::move(bury);
        releases.pending.push_back(object);
        // Whoever waits for it does it: a Join already waiting on the object, the exit wait.
        releases.rowChanged.notify_all();
        releases.finished.notify_all();
    }
    errno = error;
    PrintNoThread("the release made in a callback",
                  "done by the object's Join, at exit, or by a later release that gets a thread");
}

int JoinRelease(const void* object) {
    // A callback would wait for the end of its own thread.
    if (CCallbackThreadMarks::IsInsideCallback()) return 0;
    CLibraryUnload::CUse joining;
    TCallbackReleases& releases = CallbackReleases();
    std::function<void()> bury;
    {
        std::unique_lock<std::mutex> lock(releases.lock);
        TObjectRow* row = nullptr;
        for (;;) {
            auto found = releases.objects.find(object);
            if (found == releases.objects.end()) return 0;
            row = &found->second;
            if (row->buried) return 1;
            if (!row->started && !row->releasing) return 0;
            std::function<void()> pendingRelease;
            if (TakePendingRelease(releases, object, *row, &pendingRelease, &bury)) {
                // Its thread never started: this Join, outside every callback, does the
                // release, then joins it as any other (another Join meanwhile may have buried
                // the object).
                lock.unlock();
                RunPendingRelease(object, std::move(pendingRelease), std::move(bury));
                bury = nullptr;
                lock.lock();
                continue;
            }
            // Woken when the release has returned, when it is left waiting for a thread (this
            // Join does it then), and when an Init that started nothing takes its mark back.
            ++row->joiners;
            releases.rowChanged.wait(lock, [row] {
                return row->finished || row->pendingRelease || (!row->started && !row->releasing);
            });
            if (row->finished) break;
            --row->joiners;
        }
        if (--row->joiners > 0) return 1;
        if (!row->bury) {
            // The release waits for its joiners to leave and buries the object itself.
            releases.rowChanged.notify_all();
            return 1;
        }
        bury = std::move(row->bury);
        row->bury = nullptr;
        KeepBuriedRow(releases, object, *row);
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
        for (;;) {
            // The releases that never got a thread are done here, outside every callback, also
            // those left waiting for one meanwhile (another object's callback releasing).
            releases.finished.wait(lock, [&releases] {
                return releases.running == 0 || !releases.pending.empty();
            });
            if (releases.pending.empty()) break;
            const void* object = releases.pending.front();
            std::function<void()> release;
            std::function<void()> bury;
            TakePendingRelease(releases, object, releases.objects[object], &release, &bury);
            lock.unlock();
            RunPendingRelease(object, std::move(release), std::move(bury));
            lock.lock();
        }
    }
    JoinEndedReleaseThreads();
}

void SetCallbackReleaseThreadHook(void (*hook)()) {
    g_releaseThreadHook.store(hook);
}
