// Knowing when a thread is inside an application callback of a facade, so that Release called
// from there does not wait for the thread that is running it.
//
// CFacadeCallbackScope marks the calling thread for the duration of one application callback
// (the facades' forwarding bodies open one around each call). ReleaseOutsideCallbacks runs a
// facade's release at once on an ordinary thread, and on a thread of its own when the caller is
// inside a callback: the engine's Release joins the engine's threads, the caller's among them.
#ifndef QOMET_USERAPI_KA_QOMETFACADECALLBACK_H
#define QOMET_USERAPI_KA_QOMETFACADECALLBACK_H

#include <functional>

class CFacadeCallbackScope {
public:
    CFacadeCallbackScope() { ++t_depth; }
    ~CFacadeCallbackScope() { --t_depth; }
    CFacadeCallbackScope(const CFacadeCallbackScope&) = delete;
    CFacadeCallbackScope& operator=(const CFacadeCallbackScope&) = delete;

    // True while the calling thread runs an application callback of any facade.
    static bool IsInside() { return t_depth > 0; }

private:
    static inline thread_local int t_depth = 0;
};

// Runs release now, or, inside a callback, on a detached thread and returns at once.
void ReleaseOutsideCallbacks(std::function<void()> release);

#endif
