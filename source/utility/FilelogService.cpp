#include "utility/FilelogService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utility/FatalError.h"

CFilelogService* CFilelogService::CreateInstance(int argc, char** argv, const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    int instance = 0;
    if (argc >= 2 && argv[1] != nullptr)
        instance = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    // argv[0] after its last '/', up to its first '.', cut to the buffer.
    char program[kProgramSize] = "";
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr) {
        const char* base = std::strrchr(argv[0], '/');
        base = base != nullptr ? base + 1 : argv[0];
        size_t length = std::strcspn(base, ".");
        if (length >= sizeof(program)) length = sizeof(program) - 1;
        std::memcpy(program, base, length);
        program[length] = '\0';
    }
    return new CFilelogService(instance, program, path);
}

CFilelogService::CFilelogService(int instance, const char* program, const char* path)
    : m_file(nullptr), m_pid(getpid()) {
    m_instance = instance;
    std::snprintf(m_programName, sizeof(m_programName), "%s", program);
    m_program = m_programName;
    if (gethostname(m_hostName, sizeof(m_hostName) - 1) != 0) m_hostName[0] = '\0';
    m_hostName[sizeof(m_hostName) - 1] = '\0';
    // A path too long to convert leaves the service without a file.
    if (convertPath(m_path, path)) m_file = mfopen(m_path, "a+t");
}

CFilelogService::~CFilelogService() {
    if (m_file != nullptr) std::fclose(m_file);
}

void CFilelogService::SendProbeMessageImpl(const char* program, int instance, const char* name,
                                           const char* value) {
    if (name == nullptr) {
        Rotate(value);
        return;
    }
    if (m_file == nullptr) return;
    char stamp[64];
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%b %d %H:%M:%S", &local);
    std::fprintf(m_file, "%s %s %s %d[%d]: %s %s\n", stamp, m_hostName, program, instance,
                 static_cast<int>(m_pid), name, value);
    std::fflush(m_file);
}

namespace {

// A name that stays one component inside the log's folder.
bool IsPlainFileName(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || length > static_cast<size_t>(kMaxRotationName)) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\$") == nullptr;
}

}  // namespace

// Moves the log to "<folder>/<directory>/<file>", or to "<folder>/<directory>_<file>" when the
// directory cannot be made for a reason other than that it exists, then reopens the log path.
void CFilelogService::Rotate(const char* directory) {
    if (m_file == nullptr) return;
    if (directory == nullptr || !IsPlainFileName(directory)) {
        PRINT_RUNTIME_ERROR("probe log rotation refused: the directory is not a plain name");
        return;
    }
    std::fclose(m_file);
    m_file = nullptr;

    const char* slash = std::strrchr(m_path, '/');
    int folderLength = slash != nullptr ? static_cast<int>(slash - m_path) + 1 : 0;
    const char* fileName = m_path + folderLength;
    char target[kMaxPathLength];
    int used = std::snprintf(target, sizeof(target), "%.*s%s/", folderLength, m_path, directory);
    bool fits = used > 0 && used < static_cast<int>(sizeof(target));
    if (fits && mkdir(target, 0775) != 0 && errno != EEXIST)
        used = std::snprintf(target, sizeof(target), "%.*s%s_", folderLength, m_path, directory);
    fits = used > 0 && used < static_cast<int>(sizeof(target));
    if (fits) {
        int total = std::snprintf(target + used, sizeof(target) - static_cast<size_t>(used), "%s",
                                  fileName);
        fits = total >= 0 && used + total < static_cast<int>(sizeof(target));
    }
    // A failed rename leaves the log where it was; either way the log path is reopened.
    if (fits) std::rename(m_path, target);
    m_file = std::fopen(m_path, "a+t");
}
