// Knowing when Release is called from inside an application callback, so that it does not wait
// for the thread that is running it, finishing such a release where the process's exit waits
// for it, and Join's side of every release of an interface object.
//
// Application callbacks run only on the library's threads (the engine's reactor thread, the
// market-data receivers' threads); the facades mark the thread before each callback and the
// receivers before each record (CFacadeCallbackThread::Mark), and every running dispatcher marks
// its own thread. The marks are shared by both client libraries of the process
// (CallbackThreadMarks.h). A thread so marked, by either library, calling Release is therefore
// inside a callback: ReleaseOutsideCallbacks runs the release on a thread of its own there,
// since a release joins the engine's threads, and at once everywhere else. The library counts
// those threads until their release has returned, and its exit handler (registered after the
// crypto library's clean-up, so run before it) waits for them: a process may return from main
// while such a release is still under way.
//
// Join waits in a table of the interface objects, kept apart from the objects and guarded by one
// lock of its own, so that it never touches an object: from its release on, its members may be
// gone at any moment. An object enters the table when it is made and is marked started by Init;
// its row tells Join whether it was started, is being released, has finished its release, and
// how many threads wait. Once the object has gone its row stays, a few words, for the last 64
// objects gone (their 128 rows: each object has two, the interface object's and its engine's),
// or until another object is made at its address, so that a Join racing the object's last
// release still finds it and the table stays bounded. An object released from a
// callback that nobody joined before its release finished keeps its storage (the interface
// object itself, which owns the engine by pointer) until the first Join returns 1 at once and
// frees it; never joined, it stays until the process exits.
//
// A child of fork starts with an empty table and its only thread unmarked: the parent's objects
// and releases are not its own; no lock is held across the fork. The table goes with the library
// when dlclose unloads it and nothing uses it any more: each object counts as a user of the
// library (CLibraryUnload) from when it is made until it has gone (or, its storage left to the
// first Join, until its release has finished: that Join counts itself), each release thread and
// each Join while it runs.
#ifndef QOMET_USERAPI_KA_QOMETFACADECALLBACK_H
#define QOMET_USERAPI_KA_QOMETFACADECALLBACK_H

#include <functional>

#include "event/CallbackThreadMarks.h"

class CFacadeCallbackThread {
public:
    // Marks the calling thread as one that runs application callbacks, for both libraries; the
    // mark stays for the thread's life, so only the first call on a thread writes the shared one.
    static void Mark() {
        if (t_marked) return;
        t_marked = true;
        CCallbackThreadMarks::Current().callbackThread = 1;
    }
    // Marked by either library.
    static bool IsMarked() { return CCallbackThreadMarks::Current().callbackThread != 0; }
    // Clears the calling thread's marks, this library's and the shared ones: in a child of fork,
    // whose only thread runs no callback of an object of its own.
    static void Unmark() {
        t_marked = false;
        TQometThreadMarks& marks = CCallbackThreadMarks::Current();
        marks.callbackThread = 0;
        marks.runningDispatcher = 0;
    }

private:
    // This library's note that the shared mark is set (the default model, as the marks').
    static inline thread_local bool t_marked = false;
};

// Enters the interface object at object in the table, not started: made at an address that an
// object freed before may have had, it takes that one's row. The object's constructor calls it.
void EnterObject(const void* object);

// Marks the object at object started (its Init, before it starts anything): from here on Join
// waits for its release.
void MarkStarted(const void* object);

// Takes back the mark of an Init that could start nothing: a Join, one already waiting too,
// returns 0 again, unless a release has begun.
void UnmarkStarted(const void* object);

// Releases the interface object at object (the address the application holds). release stops
// and frees what the object owns, leaving its storage; bury frees the storage. From here on Join
// on the object waits without touching it. release runs now, or, inside a callback (a thread
// marked by either library, a dispatcher's thread of either) or when insideCallback says so, on a
// thread of the library's own and the call returns at once; that thread runs it once the
// callback has returned, as the release waits for the engine's threads. When no thread can
// start, it says so in one line and the release waits: the object's Join runs it (one already
// waiting too), as does the exit wait (also once under way) or the next release made in a
// callback that gets a thread. It never throws.
// Once release has returned, every Join waiting on the object returns 1 and bury runs when they
// have left; a release from a callback that no Join was waiting for leaves bury to the first Join
// that comes (or to none: the storage then stays until the process exits). A second release of
// the object, once the first has begun, does nothing.
void ReleaseOutsideCallbacks(const void* object, std::function<void()> release,
                             std::function<void()> bury, bool insideCallback = false);

// Join of the interface object at object, reading the table alone: waits until its release has
// returned and returns 1 (at once when it has finished already); 0 at once for an object never
// started (nor released), and for one not in the table, and inside a callback (a marked thread
// or any reactor's, of either library), where it would wait for itself.
int JoinRelease(const void* object);

// Waits until every release that ReleaseOutsideCallbacks handed to a thread of its own has
// returned and its thread has ended (no code of the library runs on it any more, so that the
// library may be unloaded). On a library thread (a marked one or any reactor's, of either
// library), whose callback such a release may be waiting for, it waits only for the releases
// whose release function has returned (what is left of them, the free of the object, waits for
// no callback) and joins their threads and those of the releases that have ended; it lets go of
// the others and returns. The library's exit handler calls it.
void WaitForCallbackReleases();

// For tests: hook runs first on every thread that ReleaseOutsideCallbacks starts, before the
// release (null: none), so that a test can hold such a release as a slow scheduler would.
void SetCallbackReleaseThreadHook(void (*hook)());

#endif
