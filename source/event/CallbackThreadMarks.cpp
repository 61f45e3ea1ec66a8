#include "event/CallbackThreadMarks.h"

#include <dlfcn.h>

#include "utility/LoadedObject.h"

namespace {

// The default model of position-independent code: a library opened with dlopen keeps its
// thread-locals in blocks allocated for each thread, not in the static TLS block, which dlclose
// does not give back; so the libraries can be opened and closed any number of times.
thread_local TQometThreadMarks t_marks = {0, 0};

using TMarksFunction = TQometThreadMarks* (*)();

// The definition this library uses and, when it is another library's, this library's reference
// on that library. Both are set while the library is being loaded, before any of its threads
// exists, and the reference is dropped only while it is being unloaded.
TMarksFunction g_marksFunction = &qomet_callback_thread_marks;
TLoadedObjectHold g_marksLibrary;

// Runs when the library is loaded, before its other constructors. The program's handle searches
// the global scope (RTLD_DEFAULT would not do: -Bsymbolic puts a library first in its own lookup
// scope, so each would find itself). A definition in another library is used only with a
// reference taken on that library, so that a dlclose of it leaves it loaded while this one may
// call into it; a definition in the program itself stays as long as the process.
__attribute__((constructor(101))) void FindSharedMarks() {
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) return;
    auto found = reinterpret_cast<TMarksFunction>(dlsym(program, "qomet_callback_thread_marks"));
    dlclose(program);
    if (found == nullptr || found == &qomet_callback_thread_marks) return;
    TLoadedObjectHold hold = HoldLoadedObjectAt(reinterpret_cast<const void*>(found));
    if (!hold.program && hold.handle == nullptr) return;
    g_marksLibrary = hold;
    g_marksFunction = found;
}

// Runs when the library is unloaded (by dlclose, or at the process's exit), after its static
// destructors and exit handlers, the last code of it that reads the marks.
__attribute__((destructor(101))) void LeaveSharedMarks() {
    DropLoadedObject(g_marksLibrary);
    g_marksLibrary = TLoadedObjectHold();
}

}  // namespace

extern "C" TQometThreadMarks* qomet_callback_thread_marks(void) {
    return &t_marks;
}

TQometThreadMarks& CCallbackThreadMarks::Current() {
    return *g_marksFunction();
}
