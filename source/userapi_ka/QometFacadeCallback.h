// Knowing when Release is called on one of the library's own threads, so that it does not wait
// for the thread that is running it.
//
// Application callbacks run only on the library's threads (the engine's reactor thread, the
// market-data receivers' threads), and the facades mark the thread before each callback
// (CFacadeCallbackThread::Mark, one thread-local store). A marked thread calling Release is
// therefore inside a callback: ReleaseOutsideCallbacks runs the release on a thread of its own
// there, since the engine's Release joins the engine's threads, and at once everywhere else.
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

// Runs release now, or, on a marked thread, on a detached thread and returns at once.
void ReleaseOutsideCallbacks(std::function<void()> release);

#endif
