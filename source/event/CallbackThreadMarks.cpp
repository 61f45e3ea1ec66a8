#include "event/CallbackThreadMarks.h"

#include <dlfcn.h>
#include <link.h>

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
void* g_marksLibrary = nullptr;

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
    Dl_info info;
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<void*>(found), &info, reinterpret_cast<void**>(&object),
                RTLD_DL_LINKMAP) == 0 ||
        object == nullptr)
        return;
    if (object->l_name[0] != '\0') {
        g_marksLibrary = dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD);
        if (g_marksLibrary == nullptr) return;
    }
    g_marksFunction = found;
}

// Runs when the library is unloaded (by dlclose, or at the process's exit), after its static
// destructors and exit handlers, the last code of it that reads the marks.
__attribute__((destructor(101))) void LeaveSharedMarks() {
    if (g_marksLibrary == nullptr) return;
    dlclose(g_marksLibrary);
    g_marksLibrary = nullptr;
}

}  // namespace

extern "C" TQometThreadMarks* qomet_callback_thread_marks(void) {
    return &t_marks;
}

TQometThreadMarks& CCallbackThreadMarks::Current() {
    return *g_marksFunction();
}
