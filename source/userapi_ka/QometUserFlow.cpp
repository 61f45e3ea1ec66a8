#include "userapi_ka/QometUserFlow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// Whether the folder of the converted name lets this process create a file in it (searched and
// written by its effective user).
bool FolderLetsCreate(const std::string& converted) {
    std::string folder(converted);
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Gives a counter file shorter than its 6 bytes 6 zero bytes, so that later rewrites need no
// room the file system may not have; false when that write fails (no space).
bool FillCounterFile(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    if (info.st_size >= QOMET_COUNTER_FILE_SIZE) return true;
    const unsigned char zeros[QOMET_COUNTER_FILE_SIZE] = {};
    return pwrite(fd, zeros, sizeof(zeros), 0) == static_cast<ssize_t>(sizeof(zeros));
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

bool CQometCounterFiles::Open(const char* path, bool topics, std::string* refused) {
    const int used = topics ? FILE_COUNT : PRIVATE;
    std::string converted[FILE_COUNT];
    bool missing[FILE_COUNT] = {};
    bool throughLink[FILE_COUNT] = {};
    bool created[FILE_COUNT] = {};
    int failed = -1;
    // Every file is checked before any is created, so that a path refused here changes nothing.
    for (int file = 0; file < FILE_COUNT && failed < 0; file++) {
        const char* name = nullptr;
        if (ConvertedFileName(&converted[file], kFlowNames[file], path))
            name = converted[file].c_str();
        struct stat info;
        if (name == nullptr) {
            failed = file;
        } else if (stat(name, &info) == 0) {
            // Only a regular file is opened: a FIFO or a device is refused unopened.
            int fd = S_ISREG(info.st_mode) ? open(name, kOpenFlags) : -1;
            if (fd < 0 || !KeepIfRegular(fd))
                failed = file;
            else if (file < used)
                m_fds[file] = fd;
            else
                close(fd);
        } else if (errno != ENOENT) {
            failed = file;
        } else if (lstat(name, &info) == 0) {
            // A dangling link: its target is created through it below, as opening it would.
            missing[file] = throughLink[file] = true;
        } else if (FolderLetsCreate(converted[file])) {
            missing[file] = true;
        } else {
            failed = file;
        }
    }
    // The used files, created where missing, get their 6 bytes: a file system without room or
    // without an inode for them is found here and not by the engine.
    for (int file = 0; file < used && failed < 0; file++) {
        if (missing[file]) {
            int fd = open(converted[file].c_str(),
                          kOpenFlags | O_CREAT | (throughLink[file] ? 0 : O_EXCL), 0666);
            created[file] = fd >= 0 && !throughLink[file];
            if (fd < 0 || !KeepIfRegular(fd)) {
                failed = file;
                break;
            }
            m_fds[file] = fd;
        }
        if (!FillCounterFile(m_fds[file])) failed = file;
    }
    if (failed < 0) return true;
    CloseAll();
    for (int file = 0; file < FILE_COUNT; file++)
        if (created[file]) unlink(converted[file].c_str());
    if (refused != nullptr) *refused = std::string(path) + kFlowNames[failed] + ".con";
    return false;
}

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
