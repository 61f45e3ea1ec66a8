#include "utility/LibraryUnload.h"

#include <cxxabi.h>

#include <unistd.h>

#include <atomic>
#include <climits>

// How exit and dlclose are told apart. exit runs the process's exit handlers, newest first, and
// the last of them, registered by the C library before the program's own constructors ran,
// runs the destructor functions of every library; dlclose runs the unloaded library's
// destructor functions alone, after the handlers registered under its __dso_handle (its static
// destructors, std::atexit from inside it) with __cxa_finalize(__dso_handle). So a handler
// registered under __dso_handle tells nothing; one registered under a key of this library's own
// runs at exit only, and before the destructor functions when it was registered once the
// program's startup was over. That handler marks the exit. It is registered before the library
// starts its first thread, not when the library is loaded: a library linked into the program is
// loaded before that last handler is registered, and a handler registered then would run after
// the destructor functions. (Until its first thread, nothing of the library can run at exit
// once its exit handlers are done, so its state may be given back then too.) A dlclose that
// finds no mark withdraws the handler (runs it with the mark suppressed, which also removes
// it), so that no handler is left pointing into the unmapped library; a handler registered with
// no key at all (null) could not be withdrawn.
//
// Every copy of this code (each library, a program that links the core) has its own key, mark
// and handler.

namespace {

// The key the handler is registered under; only its address counts.
char g_exitKey;
enum EWatch { kNotWatched, kWatched, kUnwatchable };
std::atomic<int> g_watch{kNotWatched};
std::atomic<bool> g_processExiting{false};
std::atomic<bool> g_withdrawing{false};

// The users of the library's state; kClosed added once the state was given back, so that a late
// user finds it negative.
const long kClosed = LONG_MIN / 2;
std::atomic<long> g_users{0};
enum EDecision { kUndecided, kKeep, kGiveBack };
std::atomic<int> g_decision{kUndecided};

void MarkExit(void*) {
    if (!g_withdrawing.load()) g_processExiting.store(true);
}

// When dlclose unloads the library: after its static destructors and exit handlers.
__attribute__((destructor(101))) void WithdrawExitMark() {
    if (g_watch.load() != kWatched || g_processExiting.load()) return;
    g_withdrawing.store(true);
    __cxxabiv1::__cxa_finalize(&g_exitKey);
}

}  // namespace

void CLibraryUnload::WatchExit() {
    static const bool watching = [] {
        const bool registered = __cxxabiv1::__cxa_atexit(MarkExit, nullptr, &g_exitKey) == 0;
        g_watch.store(registered ? kWatched : kUnwatchable);
        return registered;
    }();
    (void)watching;
}

void CLibraryUnload::EnterUse() {
    if (g_users.fetch_add(1) >= 0) return;
    // The state was given back by the destructor functions of a process that is exiting (a
    // dlclose never races a call of the program's): nothing of the library may be touched, and
    // the exit ends this thread soon.
    for (;;) pause();
}

void CLibraryUnload::LeaveUse() {
    g_users.fetch_sub(1);
}

bool CLibraryUnload::KeepsState() {
    int decision = g_decision.load();
    if (decision == kUndecided) {
        long unused = 0;
        const bool exiting = g_watch.load() == kUnwatchable || g_processExiting.load();
        decision = exiting || !g_users.compare_exchange_strong(unused, kClosed) ? kKeep : kGiveBack;
        g_decision.store(decision);
    }
    return decision == kKeep;
}
