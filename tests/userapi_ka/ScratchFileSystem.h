// A small file system of a test's own, for counter files where room or inodes run out: a tmpfs
// mounted in a mount namespace of a child process (the mount goes with the child), and a way to
// fill it up.
#ifndef QOMET_TESTS_USERAPI_KA_SCRATCHFILESYSTEM_H
#define QOMET_TESTS_USERAPI_KA_SCRATCHFILESYSTEM_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace scratchfs {

// Mounts a tmpfs with the options on folder in a mount namespace of the calling process (a
// child: the mount goes with it). False, with the reason, where that cannot be done.
inline bool MountScratchTmpfs(const std::string& folder, const char* options, std::string* why) {
    if (unshare(CLONE_NEWNS) != 0) {
        *why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qomet-test", folder.c_str(), "tmpfs", 0, options) != 0) {
        *why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes to a new file ("filler") until the file system has no room left, or creates empty files
// ("inode0", ...) until it has no inode left.
inline void FillUp(const std::string& folder, bool inodes) {
    if (inodes) {
        for (int i = 0;; i++) {
            int fd = open((folder + "inode" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd < 0) return;
            close(fd);
        }
    }
    int fd = open((folder + "filler").c_str(), O_CREAT | O_WRONLY, 0600);
    const std::vector<char> block(4096, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

}  // namespace scratchfs

#endif
