// CFileFlow: a flow kept in a pair of files, so that a restarted process can reopen it with its
// records, optionally cut back to a given count. When the communication phase changes, the old
// pair moves into a directory named by the old phase's date.
//
// Content file "<path><name>.con": the records from offset 0, each a 4-byte big-endian length n
// followed by n bytes. Index file "<path><name>.id":
//
//   0        2                     10                    18
//   +--------+---------------------+---------------------+----
//   | phase  | offset of rec 100   | 0 (8 bytes)         | offset of rec 200 ...
//   +--------+---------------------+---------------------+----
//   phase big-endian 16 bits; one 16-byte entry (offset big-endian 64 bits, 8 zero bytes) per
//   100 records; the offset of record 0 is implicit.
//
// A pair left by a crash in the middle of an append (a record cut short, an index entry missing
// or cut short) is repaired on reopening: the flow keeps its whole records, the files are cut
// to match, and one line says so. Other file failures are fatal runtime errors.
//
// Append and Get serialise on the flow's mutex; the open operations, Truncate, SetCommPhaseNo
// and GetCount take no lock (the owner does not run them beside Append or Get).
#ifndef QOMET_DATASTRUCT_FILEFLOW_H
#define QOMET_DATASTRUCT_FILEFLOW_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "datastruct/Flow.h"

const int FILE_FLOW_INDEX_STEP = 100;
const int FILE_FLOW_INDEX_HEADER = 2;
const int FILE_FLOW_INDEX_ENTRY = 16;
const int FILE_FLOW_MAX_NAME = 127;
const int FILE_FLOW_MAX_PATH = 511;

class CFileFlow : public CFlow {
public:
    // Phase 0. With reuse and reuseCount >= 0 the stored flow is cut back to its first
    // reuseCount records (more than it holds is a fatal runtime error); otherwise opened as
    // OpenFile(name, path, reuse).
    CFileFlow(const char* name, const char* path, bool reuse, int reuseCount = -1);
    // The name is id as eight lower-case hexadecimal digits.
    CFileFlow(int id, const char* path, bool reuse);
    ~CFileFlow() override;
    CFileFlow(const CFileFlow&) = delete;
    CFileFlow& operator=(const CFileFlow&) = delete;

    // Opens the pair; without reuse empties it and writes the phase, with reuse loads the index
    // and counts the records (repairing a torn tail).
    void OpenFile(const char* name, const char* path, bool reuse);
    // OpenFile with reuse, then keeps only the first reuseCount records.
    void OpenFile(const char* name, const char* path, bool reuse, int reuseCount);
    void CloseFile();
    // Cuts both files to the record count and writes the phase; false when the index file
    // cannot be positioned, cut or written.
    bool InitFile();
    void Flush();

    int GetCount() override { return m_count; }
    int* GetCountPtr() override { return &m_count; }
    WORD GetCommPhaseNo() override { return m_phase; }
    std::int64_t GetContentSize() const { return m_contentSize; }

    // The new record's number. A failed write is a fatal runtime error.
    int Append(void* data, int length) override;
    // The record's length, or -1 for an id outside the flow. A buffer shorter than the record
    // is a fatal runtime error after two diagnostic lines.
    int Get(int id, void* buffer, int length) override;
    // Content offset of record id (REQUIRES: 0 <= id <= count).
    std::int64_t GetOffset(int id);
    // Keeps the first count records; true at once when count is not below the count.
    bool Truncate(int count) override;
    // A new phase: a pair of a phase on or after 2000-01-01 is backed up first; then the flow
    // is emptied under the new phase.
    void SetCommPhaseNo(WORD phase) override;
    // Moves the pair to "<path><YYYYMMDD>/" (or "<path><YYYYMMDD>_" when that directory cannot
    // be made) and opens a fresh empty pair.
    void Flow_Backup();

private:
    void SetNames(const char* name, const char* path);
    void FileName(char* out, const char* prefix, const char* suffix) const;
    // Reads the 4-byte length of the record at offset; false when the file ends first.
    bool ReadLength(std::int64_t offset, std::uint32_t* length);
    bool WriteIndexEntry(int entry);
    void LoadIndex();

    FILE* m_idFile = nullptr;
    FILE* m_conFile = nullptr;
    std::vector<std::int64_t> m_index;  // content offsets of records 0, 100, 200, ...
    int m_count = 0;
    std::int64_t m_contentSize = 0;
    int m_lastReadId = -1;  // -1 for none
    std::int64_t m_lastReadEnd = 0;
    WORD m_phase = 0;
    pthread_mutex_t m_lock;
    char m_name[FILE_FLOW_MAX_NAME + 1] = {};
    char m_path[FILE_FLOW_MAX_PATH + 1] = {};
};

#endif
