// CQometUserFlow: a flow that keeps no records, only a record count and a communication phase
// number, mirrored in a counter file so that both survive a restart. The engine counts the
// packages taken in on each subscribed series with one (DialogRsp, QueryRsp, Private, Public)
// and keeps its trading day as the phase number of another (TradingDay).
//
// Counter file "<path><name>.con", exactly 6 bytes, big-endian:
//   offset 0  2 bytes  communication phase number, unsigned
//   offset 2  4 bytes  count: packages taken in on the series in this phase
// Every change rewrites the 6 bytes at offset 0 in one positioned write; the file stays open for
// the flow's life and is never reopened.
//
// CQometCounterFiles: the counter files of one engine, opened and made ready before the engine is
// built, so that a flow path whose files cannot be kept is refused by the factory instead of
// failing inside the engine, and so that the flows (a topic's flow too, made when the application
// subscribes it) adopt files already open instead of opening them again.
//
// Threads: the changing operations run on one thread at a time (the engine's reactor thread, or
// its owner before the reactor starts). GetCount and GetCommPhaseNo read atomically and may be
// called from any thread: a login built on an application thread reads a whole count.
#ifndef QOMET_USERAPI_KA_QOMETUSERFLOW_H
#define QOMET_USERAPI_KA_QOMETUSERFLOW_H

#include <cstddef>
#include <string>

#include "QometMoxlDataType.h"
#include "datastruct/Flow.h"

// Bytes of a counter file.
const int QOMET_COUNTER_FILE_SIZE = 6;

class CQometCounterFiles {
public:
    // The files, in the order they are checked and reported.
    enum EFile { DIALOG_RSP, QUERY_RSP, TRADING_DAY, PRIVATE, PUBLIC, FILE_COUNT };

    // Nothing open.
    CQometCounterFiles();
    // Closes every file not taken.
    ~CQometCounterFiles();
    CQometCounterFiles(CQometCounterFiles&& other) noexcept;
    CQometCounterFiles(const CQometCounterFiles&) = delete;
    CQometCounterFiles& operator=(const CQometCounterFiles&) = delete;
    CQometCounterFiles& operator=(CQometCounterFiles&&) = delete;

    // The flow name of a file ("DialogRsp", ...).
    static const char* Name(EFile file);

    // Opens the counter files the engine uses under path (all five with topics, else DialogRsp,
    // QueryRsp and TradingDay; the others are not looked at) and makes them ready, in steps so
    // that a refused path changes no file and leaves none behind:
    //   1. each file is checked: its name fits a path; an existing file is a regular file that
    //      opens for reading and writing; a missing one lies in a folder this process may write,
    //      or is a dangling link whose target does. Nothing opens in a way that waits (a FIFO or
    //      a device is refused, never read).
    //   2. each missing file is made whole before it has its name, in its folder or in the
    //      folder of a dangling link's target: an unnamed file given 6 zero bytes, or, on a file
    //      system without unnamed files, a file given them and flushed to its store under a
    //      private name (".<name>.con.<process id>.<random>", which no other creator opens and
    //      no file a killed creator left takes); and room is reserved for the 6 bytes of every
    //      existing shorter file. A file system without room or an inode is found here (one that
    //      finds it has no room only when it writes a file back, by the flush), and so is a
    //      process without a descriptor for each file: a refusal here only closes what it opened
    //      and removes what it made under private names. No more descriptors are open at once
    //      than the files kept need.
    //   3. each missing file gets its name, never in place of another file (an unnamed file by a
    //      link; one under a private name by a rename that never replaces, else by a second
    //      name, its private name then removed): when another creator (an object made on the
    //      same path at the same time, in this process or another) has made the name meanwhile,
    //      its file is opened and checked as an existing one and kept.
    //   4. every existing file still shorter than 6 bytes gets 6 zero bytes (what a flow writes
    //      over a truncated file), now that every file the engine needs is there and whole.
    // True when all is ready, the files open. Otherwise false with "<path><name>.con" of the
    // first file that cannot be kept in *refused and the system's reason ("Too many open files",
    // "Not a regular file", ...) in *reason (either may be null), nothing left open. A refusal
    // removes no counter file: another creator may already hold one. Before step 3 it has
    // changed nothing and made nothing, before step 4 it has changed no existing file. On a file
    // system that has neither unnamed files, nor renames that never replace, nor second names,
    // or one that gives unnamed files no name, a missing file is made by its name in step 3 (a
    // file made whole under a private name in step 2 removed first) and filled there at once;
    // only there, or on a failure the earlier steps could not foresee, is a refusal left with
    // files named so far (whole, empty where filling one failed, or as another creator made
    // them).
    // REQUIRES: nothing open yet.
    bool Open(const char* path, bool topics, std::string* refused, std::string* reason = nullptr);
    // The file's descriptor, the caller's from here on; -1 when it is not open (never opened,
    // or taken before).
    int Take(EFile file);

private:
    void CloseAll();

    int m_fds[FILE_COUNT];
};

#ifdef QOMET_TEST_SEAMS
// Test builds only: called by Open on its thread just before a missing file gets its name (step
// 3), so that a test can run another creator at that point. Null: no stop.
extern void (*g_pCounterFileNamingSeam)(CQometCounterFiles::EFile file);
// Test builds only: called by Open on its thread when the checks (step 1) find a file missing,
// before they look again at what lies at its name. Null: no stop.
extern void (*g_pCounterFileMissingSeam)(CQometCounterFiles::EFile file);
// Test builds only: what Open finds the file system refusing, with the reason a file system
// without it gives, so that a test runs Open as it runs there.
enum ECounterFileSystem {
    // Nothing refused: the system's own answers.
    FS_AS_IT_IS,
    // No unnamed files (O_TMPFILE refused, "Operation not supported").
    FS_NO_UNNAMED_FILES,
    // Nor a rename that never replaces a file ("Invalid argument"): second names only.
    FS_LINKS_ONLY,
    // Nor a second name for a file ("Operation not permitted"): a file is made by its name only.
    FS_NAMES_ONLY,
};
extern ECounterFileSystem g_counterFileSystem;
#endif

class CQometUserFlow : public CFlow {
public:
    // Count and phase 0, then OpenFile. REQUIRES: the file name of path and name fits
    // (FormFileName).
    CQometUserFlow(const char* name, const char* path, bool keep);
    // Count and phase 0 on a counter file that CQometCounterFiles made ready (fd: owned from
    // here on), read or written as OpenFile does once it has its file. The file was proved
    // usable when it was made ready: a first write that fails now is not fatal but what any
    // later failed write is (the file lags until the next rewrite).
    CQometUserFlow(int fd, bool keep);
    // Closes the file.
    ~CQometUserFlow() override;
    CQometUserFlow(const CQometUserFlow&) = delete;
    CQometUserFlow& operator=(const CQometUserFlow&) = delete;

    // Forms "<path><name>.con" in out (size bytes). A name that does not fit is refused, never
    // cut: false, out empty.
    static bool FormFileName(char* out, size_t size, const char* name, const char* path);

    // Count := 0, closes the file if one is open, then opens "<path><name>.con" for reading and
    // writing, creating it when missing. With keep, a file holding at least 6 bytes gives the
    // phase number and the count; otherwise (no keep, a new file, or a truncated one of 1 to 5
    // bytes) the phase number and count held in memory are written over it. A name that does not
    // fit, a file that cannot be opened or is no regular file ("can not open CFlow file") or
    // cannot be initialised ("can not init CFlow file") is a fatal runtime error: the engine
    // opens its files through CQometCounterFiles, which refuses them first.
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
    // Takes fd as the flow's file, then reads (keep) or writes its content as OpenFile says;
    // false when the write that was owed failed.
    bool Load(int fd, bool keep);
    // Closes the file if one is open.
    void CloseFile();
    // Writes phase and count at offset 0 straight to the file (one positioned write); false
    // when the write failed.
    bool WriteFile();
    void StoreCount(int count) { __atomic_store_n(&m_count, count, __ATOMIC_RELEASE); }
    void StorePhase(WORD phase) { __atomic_store_n(&m_phase, phase, __ATOMIC_RELEASE); }

    // Owning thread only: the file's descriptor, or -1.
    int m_fd;
    // Written by the owning thread, read by any (atomic builtins keep the int that
    // GetCountPtr exposes).
    int m_count;
    WORD m_phase;
};

#endif
