/*
 * Keeps a flow of length-prefixed records in a content file, with the offset of every hundredth
 * record in an index file. GetOffset can then reach any record with one index lookup and at most
 * 99 length reads. Opening without reuse empties the pair through InitFile. Opening with reuse
 * reads the phase, loads the index and repairs a torn tail in LoadIndex. Append writes the record,
 * then an index entry when the count reaches a multiple of 100. Get remembers where the last
 * record read ended, so sequential reads skip the walk. A phase change moves the pair aside
 * through Flow_Backup and starts empty.
 */
#include "datastruct/FileFlow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "datastruct/Date.h"
#include "datastruct/StreamMoves.h"
#include "utility/FatalError.h"
#include "utility/FilePath.h"

namespace {

// Locks in the constructor and unlocks in the destructor, so every exit from Append and Get
// releases the flow's mutex. Copying is deleted so that one lock is never unlocked twice.
class CLockGuard {
public:
    explicit CLockGuard(pthread_mutex_t* lock) : m_lock(lock) { pthread_mutex_lock(m_lock); }
    ~CLockGuard() { pthread_mutex_unlock(m_lock); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    pthread_mutex_t* m_lock;
};

// Opens a file for reading and writing at any offset, creating it when missing.
FILE* OpenReadWrite(const char* path) {
    FILE* file = mfopen(path, "r+b");
    // "r+b" fails when the file is missing, and "w+b" then creates it empty. An existing file is
    // therefore never truncated here.
    if (file == nullptr) file = mfopen(path, "w+b");
    return file;
}

bool CutFile(FILE* file, std::int64_t length) {
    // Buffered bytes are written out first, so they cannot land beyond the new end after the cut.
    return std::fflush(file) == 0 && ftruncate(fileno(file), length) == 0;
}

}  // namespace

CFileFlow::CFileFlow(const char* name, const char* path, bool reuse, int reuseCount) {
    pthread_mutex_init(&m_lock, nullptr);
    // The default reuseCount of -1 selects the plain open, which keeps every stored record.
    if (reuse && reuseCount >= 0)
        OpenFile(name, path, reuse, reuseCount);
    else
        OpenFile(name, path, reuse);
}

CFileFlow::CFileFlow(int id, const char* path, bool reuse) {
    pthread_mutex_init(&m_lock, nullptr);
    char name[16];
    // For example, id 255 gives "000000ff". The 16-byte buffer holds the eight digits and the
    // terminator.
    std::snprintf(name, sizeof(name), "%08x", static_cast<unsigned>(id));
    OpenFile(name, path, reuse);
}

CFileFlow::~CFileFlow() {
    CloseFile();
    pthread_mutex_destroy(&m_lock);
}

void CFileFlow::SetNames(const char* name, const char* path) {
    if (std::strlen(name) > FILE_FLOW_MAX_NAME || std::strlen(path) > FILE_FLOW_MAX_PATH)
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    // Compared by address, because Flow_Backup reopens with m_name and m_path themselves and
    // strcpy must not copy a buffer onto itself.
    if (name != m_name) std::strcpy(m_name, name);
    if (path != m_path) std::strcpy(m_path, path);
}

void CFileFlow::FileName(char* out, const char* prefix, const char* suffix) const {
    // For example, prefix "dir/", name "00000001" and suffix ".id" give "dir/00000001.id". A
    // result that would be cut at kMaxPathLength is an error.
    int length = std::snprintf(out, kMaxPathLength, "%s%s%s", prefix, m_name, suffix);
    if (length < 0 || length >= kMaxPathLength) RAISE_RUNTIME_ERROR("can not open CFlow file");
}

void CFileFlow::CloseFile() {
    if (m_idFile != nullptr) std::fclose(m_idFile);
    if (m_conFile != nullptr) std::fclose(m_conFile);
    m_idFile = m_conFile = nullptr;
}

void CFileFlow::Flush() {
    if (m_idFile != nullptr) std::fflush(m_idFile);
    if (m_conFile != nullptr) std::fflush(m_conFile);
}

void CFileFlow::OpenFile(const char* name, const char* path, bool reuse) {
    CloseFile();
    SetNames(name, path);
    // The single element is record 0's implicit offset 0, so m_index.back() is always where the
    // last indexed group starts.
    m_index.assign(1, 0);
    m_count = 0;
    m_contentSize = 0;
    // The sequential-read shortcut is dropped because an end offset from the previous pair no
    // longer applies.
    m_lastReadId = -1;
    char idName[kMaxPathLength];
    char conName[kMaxPathLength];
    FileName(idName, m_path, ".id");
    FileName(conName, m_path, ".con");
    m_idFile = OpenReadWrite(idName);
    m_conFile = OpenReadWrite(conName);
    if (m_idFile == nullptr || m_conFile == nullptr) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    }
    unsigned char phase[2];
    // Reuse happens only when the index file holds at least its two phase bytes; a new or shorter
    // file falls through to InitFile and starts empty. The read leaves m_idFile positioned on the
    // first entry, where LoadIndex begins reading.
    if (reuse && std::fseek(m_idFile, 0, SEEK_SET) == 0 &&
        std::fread(phase, 1, sizeof(phase), m_idFile) == sizeof(phase)) {
        m_phase = ReadBE16(phase);
        LoadIndex();
        return;
    }
    if (!InitFile()) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
}

// Loads the index entries, then walks the records behind the last one. Entries that point past
// the content, a trailing partial entry, a record cut short and entries an interrupted append
// did not write are what a crash leaves: the flow keeps its whole records and the files are cut
// (or completed) to match them.
void CFileFlow::LoadIndex() {
    struct stat info;
    if (fstat(fileno(m_conFile), &info) != 0)
        RAISE_RUNTIME_ERROR("Problem getting file information");
    std::int64_t fileSize = info.st_size;
    bool repaired = false;

    unsigned char entry[FILE_FLOW_INDEX_ENTRY];
    while (std::fread(entry, 1, sizeof(entry), m_idFile) == sizeof(entry)) {
        std::int64_t offset = static_cast<std::int64_t>(ReadBE64(entry));
        // An offset that goes backwards or lies beyond the content stops the load. That entry and
        // all after it are dropped and later cut from the file.
        if (offset < m_index.back() || offset > fileSize) {
            repaired = true;
            break;
        }
        m_index.push_back(offset);
        m_count += FILE_FLOW_INDEX_STEP;
    }
    int entries = static_cast<int>(m_index.size()) - 1;
    if (fstat(fileno(m_idFile), &info) != 0)
        RAISE_RUNTIME_ERROR("Problem getting file information");
    // For example, 3 kept entries give 2 + 48 = 50 bytes. Any other size, such as a trailing
    // partial entry or dropped entries, is cut to this.
    std::int64_t indexLength = FILE_FLOW_INDEX_HEADER + FILE_FLOW_INDEX_ENTRY * entries;
    if (info.st_size != indexLength) {
        repaired = true;
        if (!CutFile(m_idFile, indexLength)) RAISE_RUNTIME_ERROR("can not init CFlow file");
    }

    // Records behind the last indexed one are counted one by one, and each hundredth rebuilds the
    // index entry that an interrupted append did not write.
    std::int64_t position = m_index.back();
    std::uint32_t length;
    while (position < fileSize && ReadLength(position, &length) &&
           position + 4 + static_cast<std::int64_t>(length) <= fileSize) {
        position += 4 + static_cast<std::int64_t>(length);
        m_count++;
        if (m_count % FILE_FLOW_INDEX_STEP == 0) {
            m_index.push_back(position);
            if (!WriteIndexEntry(static_cast<int>(m_index.size()) - 1))
                RAISE_RUNTIME_ERROR("Can not write id file for CFlow");
            repaired = true;
        }
    }
    m_contentSize = position;
    if (position != fileSize) {
        repaired = true;
        // The bytes of a torn record are cut off, so the next Append writes at m_contentSize with
        // nothing left behind it.
        if (!CutFile(m_conFile, position)) RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
    if (repaired) {
        std::printf("CFlow file %s%s repaired: %d whole records kept, %lld of %lld content bytes\n",
                    m_path, m_name, m_count, static_cast<long long>(position),
                    static_cast<long long>(fileSize));
        std::fflush(stdout);
    }
}

void CFileFlow::OpenFile(const char* name, const char* path, bool reuse, int reuseCount) {
    OpenFile(name, path, reuse);
    if (!reuse || reuseCount < 0) return;
    // An equal count is accepted, because Truncate then returns true without changing anything.
    if (reuseCount > m_count) RAISE_RUNTIME_ERROR("Reuse Length > Flow Length");
    if (!Truncate(reuseCount)) RAISE_RUNTIME_ERROR("can not init CFlow file");
}

bool CFileFlow::ReadLength(std::int64_t offset, std::uint32_t* length) {
    unsigned char bytes[4];
    if (fseeko(m_conFile, offset, SEEK_SET) != 0) RAISE_RUNTIME_ERROR("fsetpos failed");
    if (std::fread(bytes, 1, sizeof(bytes), m_conFile) != sizeof(bytes)) return false;
    *length = ReadBE32(bytes);
    return true;
}

bool CFileFlow::WriteIndexEntry(int entry) {
    unsigned char bytes[FILE_FLOW_INDEX_ENTRY] = {};
    WriteBE64(bytes, static_cast<std::uint64_t>(m_index[static_cast<size_t>(entry)]));
    // Entry 1 (record 100) sits at offset 2 and entry 2 at offset 18; entry 0 is never stored.
    // Bytes 8 to 15 of each entry stay zero.
    std::int64_t at = FILE_FLOW_INDEX_HEADER + FILE_FLOW_INDEX_ENTRY * (entry - 1);
    return fseeko(m_idFile, at, SEEK_SET) == 0 &&
           std::fwrite(bytes, 1, sizeof(bytes), m_idFile) == sizeof(bytes) &&
           std::fflush(m_idFile) == 0;
}

std::int64_t CFileFlow::GetOffset(int id) {
    // After Get, m_lastReadEnd is where record m_lastReadId + 1 starts, so reading the next id
    // needs no index lookup and no walk.
    if (id == m_lastReadId + 1 && m_lastReadId >= 0) return m_lastReadEnd;
    // For example, id 250 starts at m_index[2] (record 200) and steps over 50 records by their
    // lengths.
    std::int64_t offset = m_index[static_cast<size_t>(id / FILE_FLOW_INDEX_STEP)];
    for (int i = 0; i < id % FILE_FLOW_INDEX_STEP; i++) {
        std::uint32_t length;
        if (!ReadLength(offset, &length))
            RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
        offset += 4 + static_cast<std::int64_t>(length);
    }
    return offset;
}

bool CFileFlow::InitFile() {
    // Reset before GetOffset runs, so a stale end offset cannot answer for the new count.
    m_lastReadId = -1;
    // After Truncate, m_count is the number of records kept, so GetOffset(m_count) is where the
    // first dropped record starts. That offset becomes the content size.
    m_contentSize = m_count == 0 ? 0 : GetOffset(m_count);
    int entries = m_count / FILE_FLOW_INDEX_STEP;
    // Drops the index entries of groups beyond the kept records. For example, 250 kept records
    // keep the offsets of records 0, 100 and 200.
    m_index.resize(static_cast<size_t>(entries) + 1);
    unsigned char phase[2];
    WriteBE16(phase, m_phase);
    if (!CutFile(m_idFile, FILE_FLOW_INDEX_HEADER + FILE_FLOW_INDEX_ENTRY * entries) ||
        std::fseek(m_idFile, 0, SEEK_SET) != 0 ||
        std::fwrite(phase, 1, sizeof(phase), m_idFile) != sizeof(phase) ||
        std::fflush(m_idFile) != 0)
        return false;
    return CutFile(m_conFile, m_contentSize);
}

int CFileFlow::Append(void* data, int length) {
    CLockGuard guard(&m_lock);
    unsigned char head[4];
    WriteBE32(head, static_cast<std::uint32_t>(length));
    if (fseeko(m_conFile, m_contentSize, SEEK_SET) != 0 ||
        std::fwrite(head, 1, sizeof(head), m_conFile) != sizeof(head) ||
        (length > 0 && std::fwrite(data, 1, static_cast<size_t>(length), m_conFile) !=
                           static_cast<size_t>(length)) ||
        std::fflush(m_conFile) != 0)
        RAISE_RUNTIME_ERROR("Can not write content file for CFlow");
    m_count++;
    m_contentSize += length + 4;
    // At counts 100, 200 and so on, the new m_contentSize is where record m_count will start,
    // which is exactly what that index entry holds.
    if (m_count % FILE_FLOW_INDEX_STEP == 0) {
        m_index.push_back(m_contentSize);
        if (!WriteIndexEntry(static_cast<int>(m_index.size()) - 1))
            RAISE_RUNTIME_ERROR("Can not write id file for CFlow");
    }
    return m_count - 1;
}

int CFileFlow::Get(int id, void* buffer, int length) {
    CLockGuard guard(&m_lock);
    if (id < 0 || id >= m_count) return -1;
    std::int64_t offset = GetOffset(id);
    std::uint32_t size;
    if (!ReadLength(offset, &size)) RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
    // A negative buffer length is refused along with a short one.
    if (length < 0 || size > static_cast<std::uint32_t>(length)) {
        std::printf("id %08x ,dwsize %08x, len %08x\n", static_cast<unsigned>(id), size,
                    static_cast<unsigned>(length));
        std::printf("offset %lld, file size %lld \n", static_cast<long long>(offset),
                    static_cast<long long>(m_contentSize));
        std::fflush(stdout);
        RAISE_RUNTIME_ERROR("Insufficient buffer length while reading CFlow");
    }
    // ReadLength left the stream just behind the 4 length bytes, so this reads the record body.
    if (size > 0 && std::fread(buffer, 1, size, m_conFile) != size)
        RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
    m_lastReadId = id;
    m_lastReadEnd = offset + 4 + static_cast<std::int64_t>(size);
    return static_cast<int>(size);
}

bool CFileFlow::Truncate(int count) {
    if (count >= m_count) return true;
    // A negative count empties the flow.
    m_count = count < 0 ? 0 : count;
    return InitFile();
}

void CFileFlow::SetCommPhaseNo(WORD phase) {
    if (phase == m_phase) return;
    // Only a phase at or above the value CDate gives for that date is backed up; a pair with a
    // lower phase is just emptied in place.
    if (m_phase >= CDate::DateToLong("20000101")) Flow_Backup();
    m_phase = phase;
    // With a count of zero, InitFile cuts both files to empty and writes the new phase.
    m_count = 0;
    if (!InitFile()) RAISE_RUNTIME_ERROR("can not init CFlow file");
}

void CFileFlow::Flow_Backup() {
    // The streams are closed first, which writes out their buffers before the files are renamed.
    CloseFile();
    char target[kMaxPathLength];
    std::snprintf(target, sizeof(target), "%s%s%c", m_path, CDate::LongToDate(m_phase), '/');
    if (mkdir(target, 0775) != 0 && errno != EEXIST)
        std::snprintf(target, sizeof(target), "%s%s_", m_path, CDate::LongToDate(m_phase));
    const char* suffixes[] = {".id", ".con"};
    for (const char* suffix : suffixes) {
        char from[kMaxPathLength];
        char to[kMaxPathLength];
        FileName(from, m_path, suffix);
        FileName(to, target, suffix);
        std::rename(from, to);
    }
    // The fresh pair is written with the old phase still in m_phase. SetCommPhaseNo then sets the
    // new phase and initialises the pair again.
    OpenFile(m_name, m_path, false);
}
