// Knowing when Release is called from inside an application callback, so that it does not wait
// for the thread that is running it, and finishing such a release where the process's exit waits
// for it.
//
// Application callbacks run only on the library's threads (the engine's reactor thread, the
// market-data receivers' threads); the facades mark the thread before each callback and the
// receivers before each record (CFacadeCallbackThread::Mark, one thread-local store). A marked
// thread calling Release is therefore inside a callback: ReleaseOutsideCallbacks runs the release
// on a thread of its own there, since a release joins the engine's threads, and at once
// everywhere else. The library counts those threads until their release has returned, and its
// exit handler (registered after the crypto library's clean-up, so run before it) waits for them:
// a process may return from main while such a release is still under way.
#ifndef QOMET_USERAPI_KA_QOMETFACADECALLBACK_H
#define QOMET_USERAPI_KA_QOMETFACADECALLBACK_H

#include <functional>

class CFacadeCallbackThread {
public:
    // Marks the calling thread as one that runs application callbacks.
    static void Mark() { t_marked = true; }
    static bool IsMarked() { return t_marked; }

private:
    // initial-exec: a plain thread-pointer access in the shared libraries too.
    static inline thread_local bool t_marked __attribute__((tls_model("initial-exec"))) = false;
};

// Runs release now, or, on a marked thread or when insideCallback says so, on a thread of the
// library's own and returns at once; that thread runs it once the callback has returned, as the
// release waits for the engine's threads.
void ReleaseOutsideCallbacks(std::function<void()> release, bool insideCallback = false);

// Waits until every release that ReleaseOutsideCallbacks handed to a thread of its own has
// returned; returns at once on a library thread (a marked one or any reactor's), whose callback
// such a release may be waiting for. The library's exit handler calls it.
void WaitForCallbackReleases();

#endif
