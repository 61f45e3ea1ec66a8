// CCounterFlow: a flow that keeps only its record count and phase number, in a 6-byte counter
// file named "<path><name>.con"; the records themselves are not kept.
//
//   0        2                  6
//   +--------+------------------+
//   | phase  | record count     |   both big-endian
//   +--------+------------------+
//
// Every change is written through at once. A failed write is reported (Append -1, the other
// writers false) and printed once until a write succeeds again; the count in memory keeps the
// change. A counter file cut short by a crash is taken for what can be read of it, and said so.
// Not locked: a counter flow belongs to one thread.
#ifndef QOMET_DATASTRUCT_COUNTERFLOW_H
#define QOMET_DATASTRUCT_COUNTERFLOW_H

#include <cstdio>

#include "datastruct/Flow.h"

const int COUNTER_FILE_LENGTH = 6;

class CCounterFlow : public CFlow {
public:
    // Opens (or creates) the file; with reuse the phase and count stored there are taken. A file
    // that cannot be opened or initialised is a fatal runtime error.
    CCounterFlow(const char* name, const char* path, bool reuse);
    // The name is id as eight lower-case hexadecimal digits.
    CCounterFlow(int id, const char* path, bool reuse);
    ~CCounterFlow() override;
    CCounterFlow(const CCounterFlow&) = delete;
    CCounterFlow& operator=(const CCounterFlow&) = delete;

    void OpenFile(const char* name, const char* path, bool reuse);
    void CloseFile();
    // Writes phase and count at offset 0 and flushes; false when that fails.
    bool WriteFile();

    int GetCount() override { return m_count; }
    WORD GetCommPhaseNo() override { return m_phase; }
    // Records are not kept: a fatal runtime error.
    int Get(int id, void* buffer, int length) override;
    // A different phase: count 0, written.
    void SetCommPhaseNo(WORD phase) override;
    // The count becomes count (also when larger) and is written; the write's result.
    bool Truncate(int count) override;
    bool SetCount(int count) { return Truncate(count); }
    // Counts one record (the data is not stored) and writes the count: the count before, or -1
    // when the write failed (the count stays raised).
    int Append(void* data, int length) override;
    int* GetCountPtr() override { return &m_count; }

private:
    int m_count;
    WORD m_phase;
    FILE* m_file;
    bool m_writeFailed;  // the last write failed (its line was printed)
    char m_fileName[512];
};

#endif
