#include "event/CallbackThreadMarks.h"

#include <dlfcn.h>

#include <atomic>

namespace {

// initial-exec: a plain thread-pointer access in the shared libraries too.
thread_local TQometThreadMarks t_marks __attribute__((tls_model("initial-exec"))) = {0, 0};

using TMarksFunction = TQometThreadMarks* (*)();

// The definition every library of the process uses, looked up once; a race of two first uses
// finds the same one.
TMarksFunction SharedMarksFunction() {
    static std::atomic<TMarksFunction> shared{nullptr};
    TMarksFunction found = shared.load(std::memory_order_acquire);
    if (found != nullptr) return found;
    // The program's handle searches the global scope. (RTLD_DEFAULT would not do: -Bsymbolic
    // puts a library first in its own lookup scope, so each would find itself.)
    if (void* program = dlopen(nullptr, RTLD_LAZY)) {
        found = reinterpret_cast<TMarksFunction>(dlsym(program, "qomet_callback_thread_marks"));
        dlclose(program);
    }
    if (found == nullptr) found = &qomet_callback_thread_marks;
    shared.store(found, std::memory_order_release);
    return found;
}

}  // namespace

extern "C" TQometThreadMarks* qomet_callback_thread_marks(void) {
    return &t_marks;
}

TQometThreadMarks& CCallbackThreadMarks::Current() {
    return *SharedMarksFunction()();
}
