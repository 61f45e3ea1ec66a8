// CCallbackThreadMarks: which threads run application callbacks, as every client library in the
// process sees it. A Release made on such a thread must not wait for the thread, and a Join
// there would wait for itself, whichever library's thread it is: an application that links both
// libraries releases the objects of one from the callbacks of the other.
//
// Each library carries its own copy of this code, and -Bsymbolic binds each library's references
// to its own definitions, so a plain thread-local would give each library marks of its own. The
// marks therefore live behind one C function that both libraries export,
// qomet_callback_thread_marks. When a library is loaded it looks that name up in the process's
// global scope (dlsym on the program's handle) and from then on uses the marks of the definition
// found there, the first library in that scope; it uses its own when that is itself, or when the
// name is found nowhere there (a library opened with RTLD_LOCAL into a program that has neither
// in its global scope, a static test binary). So both libraries linked into the program, or
// opened with RTLD_GLOBAL, share the marks of the first of them; a library opened with
// RTLD_LOCAL shares the other's when that one was in the global scope when it was loaded, and
// keeps its own otherwise, whatever is loaded after it.
//
// The global scope is the program's namespace's: a library loaded into a second namespace with
// dlmopen keeps its own marks. The libraries of its own namespace are not in that scope, and it
// could hold no reference on a copy in the program's namespace (the unloads of its namespace
// would never unload that copy).
//
// A library that uses another's marks holds a reference on that very copy (dlopen with
// RTLD_NOLOAD, in its own namespace) until it is itself unloaded: a dlclose of the other leaves
// that one loaded meanwhile, and it is unloaded with the last library that uses its marks.
//
// Threads: each thread reads and writes only its own marks.
#ifndef QOMET_EVENT_CALLBACKTHREADMARKS_H
#define QOMET_EVENT_CALLBACKTHREADMARKS_H

#include "QometApiExport.h"

// The calling thread's marks, shared by the libraries: the layout never changes, since a
// library of another build may read the marks of this one.
struct TQometThreadMarks {
    unsigned char callbackThread;     // runs callbacks of an interface object (stays set)
    unsigned char runningDispatcher;  // a dispatcher runs on it (its passes and its last drain)
};

extern "C" QOMET_API TQometThreadMarks* qomet_callback_thread_marks(void);

class CCallbackThreadMarks {
public:
    // The calling thread's marks as the libraries share them.
    static TQometThreadMarks& Current();
    // True on a thread that runs callbacks of either library or any dispatcher of them.
    static bool IsInsideCallback() {
        const TQometThreadMarks& marks = Current();
        return marks.callbackThread != 0 || marks.runningDispatcher != 0;
    }
};

#endif
