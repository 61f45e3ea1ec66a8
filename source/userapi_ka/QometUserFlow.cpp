#include "userapi_ka/QometUserFlow.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/FilePath.h"

namespace {

const char* const kFlowNames[CQometCounterFiles::FILE_COUNT] = {"DialogRsp", "QueryRsp",
                                                                "TradingDay", "Private", "Public"};

// How a counter file is opened: for reading and writing, never as the controlling terminal, and
// without waiting; only a regular file is kept (a FIFO or a device is refused, never read).
const int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The converted name of "<path><name>.con" in out, or false when it does not fit a path.
bool ConvertedFileName(std::string* out, const char* name, const char* path) {
    char fileName[kMaxPathLength];
    char converted[kMaxPathLength];
    if (!CQometUserFlow::FormFileName(fileName, sizeof(fileName), name, path) ||
        !convertPath(converted, fileName))
        return false;
    *out = converted;
    return true;
}

// Whether fd is a regular file; closes it when not.
bool KeepIfRegular(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return true;
    close(fd);
    return false;
}

// The reason given for a file that is there but is no regular file (a FIFO, a device, a socket).
const int kNotRegular = -1;

// The folder a file name lies in ("." for a name without one).
std::string FolderOf(const std::string& name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return name.substr(0, slash == 0 ? 1 : slash);
}

// Whether the folder of the converted name lets this process create a file in it (searched and
// written by its effective user); errno tells why not.
bool FolderLetsCreate(const std::string& converted) {
    return faccessat(AT_FDCWD, FolderOf(converted).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The file that opening the dangling link name with O_CREAT makes: the end of its chain of links,
// each read relative to the folder of the link that names it. False with errno when a link
// cannot be read or the chain is too long.
bool LinkTarget(const std::string& name, std::string* target) {
    std::string current = name;
    for (int hop = 0; hop < 40; hop++) {
        char buffer[kMaxPathLength];
        ssize_t length = readlink(current.c_str(), buffer, sizeof(buffer));
        if (length < 0) return false;
        if (length == static_cast<ssize_t>(sizeof(buffer))) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(buffer, static_cast<size_t>(length));
        if (next.empty() || next[0] != '/') next = FolderOf(current) + "/" + next;
        struct stat info;
        if (lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            *target = next;
            return true;
        }
        // Made meanwhile: naming a file there finds it taken, and it is opened as it stands.
        if (!S_ISLNK(info.st_mode)) {
            *target = next;
            return true;
        }
        current = next;
    }
    errno = ELOOP;
    return false;
}

// Opens an existing counter file by name: the descriptor, or -1 with the reason in *error.
int OpenExisting(const std::string& name, int* error) {
    struct stat info;
    if (stat(name.c_str(), &info) != 0) {
        *error = errno;
        return -1;
    }
    // Only a regular file is opened: a FIFO or a device is refused unopened.
    if (!S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? EISDIR : kNotRegular;
        return -1;
    }
    int fd = open(name.c_str(), kOpenFlags);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (!KeepIfRegular(fd)) {
        *error = kNotRegular;
        return -1;
    }
    return fd;
}

// Writes a counter file's 6 bytes as zeros: 0, or the reason it failed.
int WriteZeros(int fd) {
    const unsigned char zeros[QOMET_COUNTER_FILE_SIZE] = {};
    errno = 0;
    if (pwrite(fd, zeros, sizeof(zeros), 0) == static_cast<ssize_t>(sizeof(zeros))) return 0;
    return errno != 0 ? errno : ENOSPC;
}

// Whether fd holds fewer than a counter file's 6 bytes (or cannot tell).
bool IsShort(int fd) {
    struct stat info;
    return fstat(fd, &info) != 0 || info.st_size < QOMET_COUNTER_FILE_SIZE;
}

// open(folder, O_TMPFILE ...) as the file system answers it (in a test build, as the test says).
int OpenUnnamed(const std::string& folder) {
#ifdef QOMET_TEST_SEAMS
    if (g_counterFileSystem >= FS_NO_UNNAMED_FILES) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Makes a counter file whole without a name, in the folder: 6 zero bytes in an unnamed file
// (-1 with *error 0 where the file system has no unnamed files), or -1 with the reason.
int MakeUnnamed(const std::string& folder, int* error) {
    *error = 0;
    int fd = OpenUnnamed(folder);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) *error = errno;
        return -1;
    }
    *error = WriteZeros(fd);
    if (*error == 0) return fd;
    close(fd);
    return -1;
}

// Gives the unnamed file fd the name target, never in place of a file there: 0, EEXIST where the
// name is taken, or another reason.
int NameUnnamed(int fd, const std::string& target) {
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    // Without /proc: naming through the descriptor itself, where the process may.
    if (linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

// Where the file system has no unnamed files, a missing file is made whole under a private name
// beside the name it is to have: ".<flow name>.con.<process id>.<random>". No other creator
// opens a private name, so the file made there is removed again, when it is not kept, without
// taking a file from anyone. The random part keeps apart the names of creators that have the
// same process id (the first process of every new container has the same one), so that no file
// a killed creator left can take a name that a live one tries.

// The random part of a private name: from the system's random source, else (it has none ready
// yet) from the clock and a count, which still differ for every name this process tries.
unsigned long long PrivateNamePart() {
    unsigned long long part = 0;
    if (getrandom(&part, sizeof(part), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(part)))
        return part;
    static std::atomic<unsigned long long> tries{0};
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
            static_cast<unsigned long long>(now.tv_nsec)) ^
           (tries.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// How many private names are tried before a folder that answers every one with "File exists" is
// refused (random names meet a taken one by chance next to never).
const int kPrivateNameTries = 64;

// Flushes a file made under a private name to its store: 0, or the reason the store refused it.
// A file system that finds it has no room only when it writes a file back (NFS, a FUSE file
// system that caches writes) reports that here, before the file has a name. One that cannot
// flush a file at all is taken as it is.
int Flush(int fd) {
    if (fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    return errno;
}

// Makes a counter file whole under a private name in the folder: 6 zero bytes in a new file,
// flushed. The descriptor, with the name in *own; -1 with *error 0 where no private name fits a
// path there; or -1 with the reason (the file made is removed again).
int MakeUnderOwnName(const std::string& folder, const char* flow, std::string* own, int* error) {
    *error = 0;
    for (int attempt = 0; attempt < kPrivateNameTries; attempt++) {
        char base[96];
        std::snprintf(base, sizeof(base), "/.%s.con.%ld.%016llx", flow, static_cast<long>(getpid()),
                      PrivateNamePart());
        const std::string name = folder + base;
        int fd = open(name.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            if (errno != ENAMETOOLONG) *error = errno;
            return -1;
        }
        *error = WriteZeros(fd);
        if (*error == 0) *error = Flush(fd);
        if (*error == 0) {
            *own = name;
            return fd;
        }
        close(fd);
        unlink(name.c_str());
        return -1;
    }
    *error = EEXIST;
    return -1;
}

// A rename that never replaces a file, and a second name for a file, as the file system answers
// them (in a test build, as the test says).
int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef QOMET_TEST_SEAMS
    if (g_counterFileSystem >= FS_LINKS_ONLY) {
        errno = EINVAL;
        return -1;
    }
#endif
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int SecondName(const std::string& from, const std::string& to) {
#ifdef QOMET_TEST_SEAMS
    if (g_counterFileSystem >= FS_NAMES_ONLY) {
        errno = EPERM;
        return -1;
    }
#endif
    return link(from.c_str(), to.c_str());
}

// Gives the file made under the private name own the name target, never in place of a file
// there: 0 when it was renamed (the private name is gone, and the file is the one under target);
// EEXIST where target has a file now, to be opened by that name: another creator's, or this one
// given target as a second name (its private name is removed only once its descriptor is closed,
// so that a file system that keeps a name removed while open, as NFS does, keeps none); or
// another reason where the file system can do neither.
int NameOwn(const std::string& own, const std::string& target) {
    if (RenameNoReplace(own, target) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (SecondName(own, target) == 0 || errno == EEXIST) return EEXIST;
    return errno;
}

// lstat of a counter file that stat found missing: a dangling link lies at the name, or nothing.
int LookAgain(CQometCounterFiles::EFile file, const std::string& name, struct stat* info) {
#ifdef QOMET_TEST_SEAMS
    if (g_pCounterFileMissingSeam != nullptr) g_pCounterFileMissingSeam(file);
#else
    (void)file;
#endif
    return lstat(name.c_str(), info);
}

}  // namespace

CQometCounterFiles::CQometCounterFiles() {
    for (int& fd : m_fds) fd = -1;
}

CQometCounterFiles::~CQometCounterFiles() {
    CloseAll();
}

CQometCounterFiles::CQometCounterFiles(CQometCounterFiles&& other) noexcept {
    for (int file = 0; file < FILE_COUNT; file++) m_fds[file] = other.Take(EFile(file));
}

const char* CQometCounterFiles::Name(EFile file) {
    return kFlowNames[file];
}

void CQometCounterFiles::CloseAll() {
    for (int& fd : m_fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int CQometCounterFiles::Take(EFile file) {
    int fd = m_fds[file];
    m_fds[file] = -1;
    return fd;
}

bool CQometCounterFiles::Open(const char* path, bool topics, std::string* refused,
                              std::string* reason) {
    const int used = topics ? FILE_COUNT : PRIVATE;
    std::string names[FILE_COUNT];
    // Where a missing file is made: its name, or the end of the dangling link it is.
    std::string targets[FILE_COUNT];
    bool missing[FILE_COUNT] = {};
    // A missing file made whole before it has its name (step 2), or -1; and its private name,
    // when it was made under one.
    int made[FILE_COUNT];
    for (int& fd : made) fd = -1;
    std::string owns[FILE_COUNT];
    int failed = -1;
    int error = 0;
    auto refuse = [&](int file, int why) {
        failed = file;
        error = why;
    };

    // 1. The checks.
    for (int file = 0; file < used && failed < 0; file++) {
        const std::string& name = names[file];
        struct stat info;
        if (!ConvertedFileName(&names[file], kFlowNames[file], path)) {
            refuse(file, ENAMETOOLONG);
        } else if (stat(name.c_str(), &info) == 0) {
            m_fds[file] = OpenExisting(name, &error);
            if (m_fds[file] < 0) refuse(file, error);
        } else if (errno != ENOENT) {
            refuse(file, errno);
        } else if (LookAgain(EFile(file), name, &info) != 0) {
            if (FolderLetsCreate(name)) {
                missing[file] = true;
                targets[file] = name;
            } else {
                refuse(file, errno);
            }
        } else if (S_ISLNK(info.st_mode)) {
            // A dangling link: its target is made, as opening the link would make it, so the
            // target's folder is checked as a missing file's own folder is.
            missing[file] = true;
            if (!LinkTarget(name, &targets[file]) || !FolderLetsCreate(targets[file]))
                refuse(file, errno);
        } else {
            // Made since stat looked (by another creator): opened as it stands.
            m_fds[file] = OpenExisting(name, &error);
            if (m_fds[file] < 0) refuse(file, error);
        }
    }
    // 2. The missing files made whole before they have their names (unnamed, else under private
    // names and flushed), room reserved for the short ones: a file system without room or an
    // inode, or a process without a descriptor for each file, refuses the path here, before any
    // file has changed. Each file made stays open until it is named: one descriptor a file, as
    // the file kept needs.
    for (int file = 0; file < used && failed < 0; file++) {
        if (missing[file]) {
            const std::string folder = FolderOf(targets[file]);
            made[file] = MakeUnnamed(folder, &error);
            if (made[file] < 0 && error == 0)
                made[file] = MakeUnderOwnName(folder, kFlowNames[file], &owns[file], &error);
            if (error != 0) refuse(file, error);
        } else if (IsShort(m_fds[file]) &&
                   fallocate(m_fds[file], FALLOC_FL_KEEP_SIZE, 0, QOMET_COUNTER_FILE_SIZE) != 0 &&
                   errno != EOPNOTSUPP && errno != ENOSYS) {
            refuse(file, errno);
        }
    }
    // 3. The names, each given only where no file has it: one made meanwhile is another
    // creator's (an object made on the same path at the same time), opened and checked as an
    // existing file and kept; one removed again before it opens (by a hand other than a
    // creator's: a refusal removes nothing) sends the name back to be tried, a few times at most.
    for (int file = 0; file < used && failed < 0; file++) {
        if (!missing[file]) continue;
#ifdef QOMET_TEST_SEAMS
        if (g_pCounterFileNamingSeam != nullptr) g_pCounterFileNamingSeam(EFile(file));
#endif
        const bool own = !owns[file].empty();
        bool byName = made[file] < 0;
        int why = 0;
        for (int attempt = 0; !byName && attempt < 4; attempt++) {
            // Renamed on an earlier try, and removed again before it opened: nothing of this
            // creator's is left to name.
            if (own && owns[file].empty()) {
                byName = true;
                break;
            }
            why = own ? NameOwn(owns[file], targets[file]) : NameUnnamed(made[file], targets[file]);
            if (why == 0 && own) owns[file].clear();
            if (why == 0 && made[file] >= 0) {
                m_fds[file] = made[file];
                made[file] = -1;
                break;
            }
            if (why != 0 && why != EEXIST) {
                byName = true;
                break;
            }
            // The name has a file, opened by that name: another creator's, or this one's (a
            // second name of the file made under its private name, or that file renamed after an
            // earlier try closed it). A file made under a private name is closed first, so that
            // no more descriptors are open than the files kept need; it stays under its private
            // name for another try.
            if (own && made[file] >= 0) {
                close(made[file]);
                made[file] = -1;
            }
            m_fds[file] = OpenExisting(names[file], &why);
            // Gone again: the name is tried once more.
            if (m_fds[file] >= 0 || why != ENOENT) break;
            why = EEXIST;
        }
        if (m_fds[file] >= 0) continue;
        if (!byName) {
            refuse(file, why);
            break;
        }
        // No file made whole, or one that cannot be named here (its room given back first): made
        // by name, as a flow opens its file, and filled at once, before any existing file
        // changes; what another creator made meanwhile is opened as it stands.
        if (made[file] >= 0) close(made[file]);
        made[file] = -1;
        if (!owns[file].empty()) unlink(owns[file].c_str());
        owns[file].clear();
        int fd = open(names[file].c_str(), kOpenFlags | O_CREAT, 0666);
        if (fd < 0) {
            refuse(file, errno);
        } else if (!KeepIfRegular(fd)) {
            refuse(file, kNotRegular);
        } else {
            m_fds[file] = fd;
            error = IsShort(fd) ? WriteZeros(fd) : 0;
            if (error != 0) refuse(file, error);
        }
    }
    // 4. The files still short filled (existing ones, or one another creator made by its name
    // and has not filled yet), only now that every file made here is whole.
    for (int file = 0; file < used && failed < 0; file++) {
        if (!IsShort(m_fds[file])) continue;
        error = WriteZeros(m_fds[file]);
        if (error != 0) refuse(file, error);
    }
    // What was made and not kept goes; a private name goes once its file has closed.
    for (int file = 0; file < FILE_COUNT; file++) {
        if (made[file] >= 0) close(made[file]);
        if (!owns[file].empty()) unlink(owns[file].c_str());
    }
    if (failed < 0) return true;
    CloseAll();
    if (refused != nullptr) *refused = std::string(path) + kFlowNames[failed] + ".con";
    if (reason != nullptr) {
        char text[128];
        *reason =
            error == kNotRegular ? "Not a regular file" : strerror_r(error, text, sizeof(text));
    }
    return false;
}

#ifdef QOMET_TEST_SEAMS
void (*g_pCounterFileNamingSeam)(CQometCounterFiles::EFile file) = nullptr;
void (*g_pCounterFileMissingSeam)(CQometCounterFiles::EFile file) = nullptr;
ECounterFileSystem g_counterFileSystem = FS_AS_IT_IS;
#endif

CQometUserFlow::CQometUserFlow(const char* name, const char* path, bool keep)
    : m_fd(-1), m_count(0), m_phase(0) {
    OpenFile(name, path, keep);
}

CQometUserFlow::CQometUserFlow(int fd, bool keep) : m_fd(-1), m_count(0), m_phase(0) {
    Load(fd, keep);
}

CQometUserFlow::~CQometUserFlow() {
    CloseFile();
}

bool CQometUserFlow::FormFileName(char* out, size_t size, const char* name, const char* path) {
    int length = std::snprintf(out, size, "%s%s.con", path, name);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    return true;
}

void CQometUserFlow::CloseFile() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

void CQometUserFlow::OpenFile(const char* name, const char* path, bool keep) {
    StoreCount(0);
    CloseFile();
    // A longer name would otherwise be cut to another file's name.
    std::string converted;
    if (!ConvertedFileName(&converted, name, path)) RAISE_RUNTIME_ERROR("can not open CFlow file");
    int fd = open(converted.c_str(), kOpenFlags | O_CREAT, 0666);
    if (fd < 0 || !KeepIfRegular(fd)) RAISE_RUNTIME_ERROR("can not open CFlow file");
    if (!Load(fd, keep)) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
}

bool CQometUserFlow::Load(int fd, bool keep) {
    m_fd = fd;
    unsigned char bytes[QOMET_COUNTER_FILE_SIZE];
    if (keep && pread(m_fd, bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes))) {
        StorePhase(static_cast<WORD>((bytes[0] << 8) | bytes[1]));
        StoreCount(static_cast<int>((static_cast<DWORD>(bytes[2]) << 24) |
                                    (static_cast<DWORD>(bytes[3]) << 16) |
                                    (static_cast<DWORD>(bytes[4]) << 8) | bytes[5]));
        return true;
    }
    // No keep, a new file, or a truncated one: what memory holds (phase as it stands, count 0)
    // becomes the file's content.
    return WriteFile();
}

bool CQometUserFlow::WriteFile() {
    if (m_fd < 0) return false;
    DWORD count = static_cast<DWORD>(m_count);
    const unsigned char bytes[QOMET_COUNTER_FILE_SIZE] = {
        static_cast<unsigned char>(m_phase >> 8), static_cast<unsigned char>(m_phase),
        static_cast<unsigned char>(count >> 24),  static_cast<unsigned char>(count >> 16),
        static_cast<unsigned char>(count >> 8),   static_cast<unsigned char>(count)};
    // One positioned write on the descriptor, in one system call: every package taken in on a
    // subscribed series rewrites its file on the reactor thread, between that package's
    // callbacks and the next. Nothing is buffered in the process, so no flush is owed.
    return pwrite(m_fd, bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes));
}

int CQometUserFlow::GetCount() {
    return __atomic_load_n(&m_count, __ATOMIC_ACQUIRE);
}

WORD CQometUserFlow::GetCommPhaseNo() {
    return __atomic_load_n(&m_phase, __ATOMIC_ACQUIRE);
}

int CQometUserFlow::Get(int, void*, int) {
    RAISE_RUNTIME_ERROR("Can't use this function - CQometUserFlow::Get\n");
}

void CQometUserFlow::SetCommPhaseNo(WORD phase) {
    if (phase == m_phase) return;
    StorePhase(phase);
    StoreCount(0);
    WriteFile();
}

bool CQometUserFlow::Truncate(int count) {
    StoreCount(count);
    return WriteFile();
}

int CQometUserFlow::Append(void*, int) {
    int before = m_count;
    // The file's count is 32 bits wide and wraps; so does the count in memory.
    StoreCount(static_cast<int>(static_cast<DWORD>(before) + 1u));
    WriteFile();
    return before;
}
