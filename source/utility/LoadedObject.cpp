/*
 * Finds the loaded object that holds an address through dladdr1's link map and takes a counted
 * dlopen reference on it by name.
 */
#include "utility/LoadedObject.h"

#include <dlfcn.h>
#include <link.h>

TLoadedObjectHold HoldLoadedObjectAt(const void* address) {
    TLoadedObjectHold hold;
    Dl_info info;
    link_map* object = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
        object == nullptr)
        return hold;
    // The program's own entry has an empty name.
    if (object->l_name[0] == '\0') {
        hold.program = true;
        return hold;
    }
    // RTLD_NOLOAD only adds a reference to an object already loaded; the result is null if it is
    // not.
    hold.handle = dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD);
    return hold;
}

void DropLoadedObject(const TLoadedObjectHold& hold) {
    if (hold.handle != nullptr) dlclose(hold.handle);
}
