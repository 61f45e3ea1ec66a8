// CQometUserFlow: a flow that keeps no records, only a record count and a communication phase
// number, mirrored in a counter file so that both survive a restart. The engine counts the
// packages taken in on each subscribed series with one (DialogRsp, QueryRsp, Private, Public)
// and keeps its trading day as the phase number of another (TradingDay).
//
// Counter file "<path><name>.con", exactly 6 bytes, big-endian:
//   offset 0  2 bytes  communication phase number, unsigned
//   offset 2  4 bytes  count: packages taken in on the series in this phase
// Every change rewrites the 6 bytes at offset 0 and flushes them; the file stays open for the
// flow's life and is never reopened.
//
// Threads: the changing operations run on one thread at a time (the engine's reactor thread, or
// its owner before the reactor starts). GetCount and GetCommPhaseNo read atomically and may be
// called from any thread: a login built on an application thread reads a whole count.
#ifndef QOMET_USERAPI_KA_QOMETUSERFLOW_H
#define QOMET_USERAPI_KA_QOMETUSERFLOW_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "QometMoxlDataType.h"
#include "datastruct/Flow.h"

// Bytes of a counter file.
const int QOMET_COUNTER_FILE_SIZE = 6;

class CQometUserFlow : public CFlow {
public:
    // Count and phase 0, then OpenFile. REQUIRES: the file name of path and name fits
    // (FormFileName; the engine checks its flow path with CanKeepFiles before it builds any
    // flow).
    CQometUserFlow(const char* name, const char* path, bool keep);
    // Closes the file.
    ~CQometUserFlow() override;
    CQometUserFlow(const CQometUserFlow&) = delete;
    CQometUserFlow& operator=(const CQometUserFlow&) = delete;

    // Forms "<path><name>.con" in out (size bytes). A name that does not fit is refused, never
    // cut: false, out empty.
    static bool FormFileName(char* out, size_t size, const char* name, const char* path);
    // True when the counter file of every flow the engine keeps ("DialogRsp", "QueryRsp",
    // "TradingDay", "Private", "Public") can be named and opened under path: an existing
    // file opens for reading and writing, a missing one's folder lets this process create it.
    // Nothing is created or changed. Otherwise false, with the first file that cannot be kept in
    // *refused.
    static bool CanKeepFiles(const char* path, std::string* refused);

    // Count := 0, closes the file if one is open, then opens "<path><name>.con" ("r+b", else
    // "w+b"). With keep, a file holding at least 6 bytes gives the phase number and the count;
    // otherwise (no keep, a new file, or a truncated one of 1 to 5 bytes) the phase number and
    // count held in memory are written over it. A name that does not fit, a file that cannot be
    // opened ("can not open CFlow file") or initialised ("can not init CFlow file") is a fatal
    // runtime error.
    void OpenFile(const char* name, const char* path, bool keep);

    int GetCount() override;
    WORD GetCommPhaseNo() override;
    // The flow keeps no records: a fatal runtime error.
    int Get(int id, void* buffer, int length) override;
    // A number other than the stored one: phase := phase, count := 0, file rewritten.
    void SetCommPhaseNo(WORD phase) override;
    // Count := count, file rewritten; false when the write failed (the count in memory holds).
    bool Truncate(int count) override;
    // Ignores the record: count + 1, file rewritten (a failed write is not reported: the file
    // lags until the next rewrite). Returns the count before the append.
    int Append(void* data, int length) override;
    // Where the count is kept; written with atomic stores, read it with atomic loads.
    int* GetCountPtr() override { return &m_count; }

private:
    // Writes phase and count at offset 0 straight to the file (one positioned write, nothing
    // left in the stream's buffer); false when the write failed.
    bool WriteFile();
    void StoreCount(int count) { __atomic_store_n(&m_count, count, __ATOMIC_RELEASE); }
    void StorePhase(WORD phase) { __atomic_store_n(&m_phase, phase, __ATOMIC_RELEASE); }

    // Owning thread only.
    FILE* m_file;
    // Written by the owning thread, read by any (atomic builtins keep the int that
    // GetCountPtr exposes).
    int m_count;
    WORD m_phase;
};

#endif
