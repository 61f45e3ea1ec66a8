#include "userapi_ka/QometFacadeCallback.h"

#include <thread>
#include <utility>

void ReleaseOutsideCallbacks(std::function<void()> release) {
    if (!CFacadeCallbackScope::IsInside()) {
        release();
        return;
    }
    // The thread waits in the engine's Release until the callback has returned.
    std::thread(std::move(release)).detach();
}
