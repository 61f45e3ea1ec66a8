// Keeping a shared library loaded while code of it may still run or be called: a reference on
// the loaded object that holds an address, taken with dlopen(RTLD_NOLOAD), leaves that object
// loaded through a dlclose of it until the reference is dropped.
//
// Threads: any.
#ifndef QOMET_UTILITY_LOADEDOBJECT_H
#define QOMET_UTILITY_LOADEDOBJECT_H

struct TLoadedObjectHold {
    bool program = false;    // the address lies in the program itself, which never unloads
    void* handle = nullptr;  // otherwise the reference taken, or null when none could be
};

// The reference on the loaded object holding address (a function or a variable of it).
TLoadedObjectHold HoldLoadedObjectAt(const void* address);

// Drops a reference that HoldLoadedObjectAt took (none: nothing).
void DropLoadedObject(const TLoadedObjectHold& hold);

#endif  // QOMET_UTILITY_LOADEDOBJECT_H
