// The number of descriptors the process has open, for tests that check a path closes what it
// opened: compare two counts, never a count with a constant. And which of them a program that
// the process starts (system, posix_spawn, exec) would inherit.
#ifndef QOMET_TESTS_SUPPORT_OPENDESCRIPTORS_H
#define QOMET_TESTS_SUPPORT_OPENDESCRIPTORS_H

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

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

// The descriptors the process has open, in ascending order, without the one that reads them.
inline std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (struct dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
    const int own = dirfd(dir);
    fds.erase(std::remove(fds.begin(), fds.end(), own), fds.end());
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The descriptors open now and not in before (OpenDescriptors) that are not close-on-exec: what
// a program started now would inherit of what was opened since.
inline std::vector<int> InheritedSince(const std::vector<int>& before) {
    std::vector<int> inherited;
    for (int fd : OpenDescriptors()) {
        if (std::binary_search(before.begin(), before.end(), fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
    }
    return inherited;
}

}  // namespace testsupport

#endif
