/*
 * Keeps a flow's phase number and record count in a small counter file and rewrites the whole file
 * after every change, so that a restart with reuse picks both up again. Both constructors reach
 * OpenFile, which opens or creates the file and either reads the stored values back or writes the
 * current ones. SetCommPhaseNo, Truncate and Append change memory first and then call WriteFile.
 * m_writeFailed carries over between writes so that a run of failures prints a single line.
 */
#include "datastruct/CounterFlow.h"

#include <cstring>

#include "datastruct/StreamMoves.h"
#include "utility/FatalError.h"
#include "utility/FilePath.h"

CCounterFlow::CCounterFlow(const char* name, const char* path, bool reuse)
    : m_count(0), m_phase(0), m_file(nullptr), m_writeFailed(false), m_fileName{} {
    OpenFile(name, path, reuse);
}

CCounterFlow::CCounterFlow(int id, const char* path, bool reuse)
    : m_count(0), m_phase(0), m_file(nullptr), m_writeFailed(false), m_fileName{} {
    char name[16];
    // A negative id is printed through its unsigned value, so -1 gives "ffffffff".
    std::snprintf(name, sizeof(name), "%08x", static_cast<unsigned>(id));
    OpenFile(name, path, reuse);
}

CCounterFlow::~CCounterFlow() {
    CloseFile();
}

void CCounterFlow::CloseFile() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

void CCounterFlow::OpenFile(const char* name, const char* path, bool reuse) {
    CloseFile();
    int length = std::snprintf(m_fileName, sizeof(m_fileName), "%s%s.con", path, name);
    // A path and name too long for m_fileName are refused rather than opening a cut-off file name.
    if (length < 0 || length >= static_cast<int>(sizeof(m_fileName)))
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    m_file = mfopen(m_fileName, "r+b");
    // Only when "r+b" cannot open an existing file is it created with "w+b", which would empty it.
    if (m_file == nullptr) m_file = mfopen(m_fileName, "w+b");
    if (m_file == nullptr) RAISE_RUNTIME_ERROR("can not open CFlow file");
    if (reuse) {
        unsigned char stored[COUNTER_FILE_LENGTH];
        size_t got = std::fread(stored, 1, sizeof(stored), m_file);
        if (got == sizeof(stored)) {
            m_phase = ReadBE16(stored);
            m_count = static_cast<int>(ReadBE32(stored + 2));
            return;
        }
        // On a short file the count keeps its value from before (0 from the constructors), and the
        // WriteFile below restores all six bytes.
        if (got > 0) {
            // Cut short by a crash during the first write: the phase survives when whole.
            if (got >= 2) m_phase = ReadBE16(stored);
            std::printf("counter file %s is %d bytes long, not %d: count restarts at %d\n",
                        m_fileName, static_cast<int>(got), COUNTER_FILE_LENGTH, m_count);
            std::fflush(stdout);
        }
    }
    // Reached without reuse, or with an empty or short file: the values in memory become the
    // file's contents.
    if (!WriteFile()) RAISE_RUNTIME_ERROR("can not init CFlow file");
}

bool CCounterFlow::WriteFile() {
    unsigned char stored[COUNTER_FILE_LENGTH];
    WriteBE16(stored, m_phase);
    WriteBE32(stored + 2, static_cast<DWORD>(m_count));
    bool ok = m_file != nullptr && std::fseek(m_file, 0, SEEK_SET) == 0 &&
              std::fwrite(stored, 1, sizeof(stored), m_file) == sizeof(stored) &&
              std::fflush(m_file) == 0;
    // Only the first failure in a row prints; a success clears m_writeFailed, so the next failure
    // prints again.
    if (!ok && !m_writeFailed) {
        std::printf("can not write counter file %s: count %d not stored\n", m_fileName, m_count);
        std::fflush(stdout);
    }
    m_writeFailed = !ok;
    return ok;
}

int CCounterFlow::Get(int id, void* buffer, int length) {
    (void)id;
    (void)buffer;
    (void)length;
    RAISE_RUNTIME_ERROR("Can't use this function - CCounterFlow::Get\n");
}

void CCounterFlow::SetCommPhaseNo(WORD phase) {
    // The same phase keeps the count; the write's result is not checked here.
    if (phase == m_phase) return;
    m_phase = phase;
    m_count = 0;
    WriteFile();
}

bool CCounterFlow::Truncate(int count) {
    m_count = count;
    return WriteFile();
}

int CCounterFlow::Append(void* data, int length) {
    (void)data;
    (void)length;
    // With a count of 4, a successful write returns 4 and the count becomes 5; a failed write
    // returns -1 and the count is still 5.
    int before = m_count++;
    return WriteFile() ? before : -1;
}
