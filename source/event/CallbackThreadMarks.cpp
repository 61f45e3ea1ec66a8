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

// Whether object is in the namespace this library was loaded into: the objects of a namespace
// are chained through l_prev and l_next, the program's namespace's from the program on, a
// namespace made with dlmopen's apart from them.
bool InOwnNamespace(const link_map* object) {
    Dl_info info;
    link_map* self = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&qomet_callback_thread_marks), &info,
                reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) == 0 ||
        self == nullptr)
        return false;
    for (const link_map* other = self; other != nullptr; other = other->l_prev)
        if (other == object) return true;
    for (const link_map* other = self->l_next; other != nullptr; other = other->l_next)
        if (other == object) return true;
    return false;
}

// Runs when the library is loaded, before its other constructors. The program's handle searches
// the global scope (RTLD_DEFAULT would not do: -Bsymbolic puts a library first in its own lookup
// scope, so each would find itself). A definition in another library is used only with a
// reference taken on that very copy, so that a dlclose of it leaves it loaded while this one may
// call into it; a definition in the program itself stays as long as the process.
//
// The global scope searched is the program's namespace's, also for a library loaded into another
// namespace with dlmopen, and dlopen answers in the caller's namespace, where another copy may
// hold the name: so a definition is used only when it is in this library's own namespace. (A
// reference taken across namespaces would not do either: the unload of this library drops it
// without unloading that copy, which then stays loaded after its own dlclose.)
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
        object == nullptr || !InOwnNamespace(object))
        return;
    if (object->l_name[0] != '\0') {
        void* library = dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) return;
        link_map* held = nullptr;
        if (dlinfo(library, RTLD_DI_LINKMAP, &held) != 0 || held != object) {
            dlclose(library);
            return;
        }
        g_marksLibrary = library;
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
