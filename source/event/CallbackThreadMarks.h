// CCallbackThreadMarks: which threads run application callbacks, as every client library in the
// process sees it. A Release made on such a thread must not wait for the thread, and a Join
// there would wait for itself, whichever library's thread it is: an application that links both
// libraries releases the objects of one from the callbacks of the other.
//
// Each library carries its own copy of this code, and -Bsymbolic binds each library's references
// to its own definitions, so a plain thread-local would give each library marks of its own. The
// marks therefore live behind one C function that both libraries export,
// qomet_callback_thread_marks: at its first use a library looks that name up in the process's
// global scope (dlsym on the program's handle) and uses the marks of the definition found, the
// one of the library loaded first; found nowhere there (a static test binary), it uses its own.
// Both libraries linked into the program, or opened with RTLD_GLOBAL, find the same definition. A
// library opened with RTLD_LOCAL finds the other's when that one is already in the global scope
// at its first use, and its own otherwise. (dlsym records the dependency, so the library whose
// marks are used stays loaded while the other is.)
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
