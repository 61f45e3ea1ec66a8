// CLibraryUnload: tells a library's destructor functions why they run. A library keeps some
// state for as long as it is loaded (string blocks, the monitor registry, heap regions); when
// dlclose unloads it, its destructor functions give that state back, so that a program that
// opens and closes the library again and again does not grow. At the process's exit they keep
// it once the library has started a thread: a thread still running then (a release under way,
// objects never released) or an exit handler may still use it, and the process gives back
// everything anyway.
//
// A destructor function that frees such state uses a priority (destructor(101)): those run after
// the library's static destructors and exit handlers, both at dlclose and at exit.
#ifndef QOMET_UTILITY_LIBRARYUNLOAD_H
#define QOMET_UTILITY_LIBRARYUNLOAD_H

class CLibraryUnload {
public:
    // Watches for the process's exit from now on (once per load; later calls return at once).
    // Called before the library starts a thread. Any thread.
    static void WatchExit();
    // In a destructor function of the library: true when the process exits after WatchExit, or
    // when WatchExit could not watch (so that state is kept, as without a watch); false when
    // dlclose unloads the library, and at an exit before any WatchExit, when nothing of the
    // library can run any more.
    // REQUIRES: called on the thread that unloads the library or ends the process.
    static bool AtProcessExit();
};

#endif
