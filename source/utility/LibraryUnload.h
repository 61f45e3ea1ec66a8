// CLibraryUnload: tells a library's destructor functions whether to give back the state it keeps
// for as long as it is loaded (string blocks, the monitor registry, heap regions, the release
// table, the TLS context). When dlclose unloads the library they give it back, so that a program
// that opens and closes the library again and again does not grow. They keep it when something of
// the library may still use it: an interface object that has not gone, a thread of the library
// that has not ended, a Join under way, an object being made; and at the process's exit once the
// library has started a thread, as far as the exit can be told from a dlclose (it cannot be in a
// second namespace made by dlmopen, nor when the first thread was started before the program's
// main began, as from another library's constructor: there the count of users alone decides). The
// process gives back everything anyway.
//
// A destructor function that frees such state uses a priority (destructor(101)): those run after
// the library's static destructors and exit handlers, both at dlclose and at exit. The first one
// to ask decides for all, and the decision to give back closes the library to users: a thread
// that would start using it afterwards (only possible while the process exits, since a program
// calls no library it is unloading) waits there for the process's end instead of touching what
// was given back.
#ifndef QOMET_UTILITY_LIBRARYUNLOAD_H
#define QOMET_UTILITY_LIBRARYUNLOAD_H

class CLibraryUnload {
public:
    // Watches for the process's exit from now on (once per load; later calls return at once).
    // Called before the library starts a thread. Any thread.
    static void WatchExit();

    // A user of the library's state begins: an interface object is made, a thread of the library
    // starts, a Join begins. Any thread. Once the state was given back it does not return (see
    // above).
    static void EnterUse();
    // That user has ended: it touches the library's state no more. Any thread.
    static void LeaveUse();

    // Holds a use for a scope.
    class CUse {
    public:
        CUse() { EnterUse(); }
        ~CUse() { LeaveUse(); }
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;
    };

    // In a destructor function of the library: true when its state is to be kept (the process
    // exits after WatchExit, WatchExit could not watch, or a user is left); false when it is to
    // be given back, which from then on refuses new users. Decided at the first call, the same
    // for every later one. REQUIRES: called on the thread that unloads the library or ends the
    // process.
    static bool KeepsState();
};

#endif
