// The number of descriptors the process has open, for tests that check a path closes what it
// opened: compare two counts, never a count with a constant.
#ifndef QOMET_TESTS_SUPPORT_OPENDESCRIPTORS_H
#define QOMET_TESTS_SUPPORT_OPENDESCRIPTORS_H

#include <dirent.h>

namespace testsupport {

// Open descriptors of the process, not counting the one that reads them; -1 when unreadable.
inline int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') count++;
    closedir(dir);
    return count - 1;
}

}  // namespace testsupport

#endif
