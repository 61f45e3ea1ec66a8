#include "userapi_ka/QometUserFlow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/FilePath.h"

namespace {

// The flows the engine keeps under its flow path.
const char* const kEngineFlowNames[] = {"DialogRsp", "QueryRsp", "TradingDay", "Private", "Public"};

}  // namespace

CQometUserFlow::CQometUserFlow(const char* name, const char* path, bool keep)
    : m_file(nullptr), m_count(0), m_phase(0) {
    OpenFile(name, path, keep);
}

CQometUserFlow::~CQometUserFlow() {
    if (m_file != nullptr) std::fclose(m_file);
}

bool CQometUserFlow::FormFileName(char* out, size_t size, const char* name, const char* path) {
    int length = std::snprintf(out, size, "%s%s.con", path, name);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    return true;
}

namespace {

// True when the converted path names a file that opens for reading and writing, or a missing
// file whose folder lets this process create it (searched and written by its effective user).
bool CanKeepFile(const char* converted) {
    int fd = open(converted, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    std::string folder(converted);
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

bool CQometUserFlow::CanKeepFiles(const char* path, std::string* refused) {
    for (const char* name : kEngineFlowNames) {
        char fileName[kMaxPathLength];
        char converted[kMaxPathLength];
        if (!FormFileName(fileName, sizeof(fileName), name, path) ||
            !convertPath(converted, fileName) || !CanKeepFile(converted)) {
            if (refused != nullptr) *refused = std::string(path) + name + ".con";
            return false;
        }
    }
    return true;
}

void CQometUserFlow::OpenFile(const char* name, const char* path, bool keep) {
    StoreCount(0);
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // mfopen takes paths up to kMaxPathLength; a longer name would otherwise be cut to another
    // file's name.
    char fileName[kMaxPathLength];
    if (!FormFileName(fileName, sizeof(fileName), name, path))
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    m_file = mfopen(fileName, "r+b");
    if (m_file == nullptr) m_file = mfopen(fileName, "w+b");
    if (m_file == nullptr) RAISE_RUNTIME_ERROR("can not open CFlow file");

    unsigned char bytes[QOMET_COUNTER_FILE_SIZE];
    std::rewind(m_file);
    if (keep && std::fread(bytes, 1, sizeof(bytes), m_file) == sizeof(bytes)) {
        StorePhase(static_cast<WORD>((bytes[0] << 8) | bytes[1]));
        StoreCount(static_cast<int>((static_cast<DWORD>(bytes[2]) << 24) |
                                    (static_cast<DWORD>(bytes[3]) << 16) |
                                    (static_cast<DWORD>(bytes[4]) << 8) | bytes[5]));
        return;
    }
    // No keep, a new file, or a truncated one: what memory holds (phase as it stands, count 0)
    // becomes the file's content.
    if (!WriteFile()) {
        std::fclose(m_file);
        m_file = nullptr;
        RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
}

bool CQometUserFlow::WriteFile() {
    if (m_file == nullptr) return false;
    DWORD count = static_cast<DWORD>(m_count);
    const unsigned char bytes[QOMET_COUNTER_FILE_SIZE] = {
        static_cast<unsigned char>(m_phase >> 8), static_cast<unsigned char>(m_phase),
        static_cast<unsigned char>(count >> 24),  static_cast<unsigned char>(count >> 16),
        static_cast<unsigned char>(count >> 8),   static_cast<unsigned char>(count)};
    // One positioned write on the descriptor leaves the file as a seek, a write and a flush of
    // the stream would, in one system call instead of two: every package taken in on a
    // subscribed series rewrites its file on the reactor thread, between that package's
    // callbacks and the next. The stream buffers nothing written, so no flush is owed.
    return pwrite(fileno(m_file), bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes));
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
