// CCachedFlow: the in-memory flow. Record bytes live in a CCacheList and are found through a
// table of record entries; the flow can hold at most a given number of records and can sit on
// an under flow (a file flow, say) that keeps the records it no longer caches. An append to a
// flow whose reader has caught up wakes the notify reactor (the one publishing the flow) through
// its wake-up descriptor, so that its wait ends at once; appends behind records not yet read
// signal nothing, the reader's next pass takes them anyway. No signal is ever sent.
//
// Application threads append, the notify reactor reads; every operation but SetNotifyThread,
// Clear and the NoLock variants takes the flow's spin lock (the NoLock variants are for callers
// that hold it). The under flow is called under that lock.
#ifndef QOMET_DATASTRUCT_CACHEDFLOW_H
#define QOMET_DATASTRUCT_CACHEDFLOW_H

#include <pthread.h>

#include <atomic>

#include "datastruct/CacheList.h"
#include "datastruct/Flow.h"
#include "event/Mutex.h"

class CEventDispatcher;

// The record table: entries in chunks of 65,536, a chunk allocated when its first record is
// added. Not locked: its flow locks around it.
class CCachedFlowNodeVector {
public:
    static const int kChunkEntries = 65536;
    static const int kMaxChunks = 20480;

    struct TEntry {
        char* bytes;  // the record in the cache list; null when it is not cached
        int length;
    };

    CCachedFlowNodeVector();
    ~CCachedFlowNodeVector();
    CCachedFlowNodeVector(const CCachedFlowNodeVector&) = delete;
    CCachedFlowNodeVector& operator=(const CCachedFlowNodeVector&) = delete;

    // Adds an entry behind the last one; false when the table is full.
    bool push_back(char* bytes, int length);
    // REQUIRES: 0 <= id < size().
    TEntry& at(int id) { return m_chunks[id / kChunkEntries][id % kChunkEntries]; }
    int size() const { return m_count; }
    bool full() const { return m_count == kMaxChunks * kChunkEntries; }
    // Frees every allocated chunk and empties the table.
    void clear();
    // Frees the chunks whose entries all lie below id (their records are no longer cached);
    // REQUIRES: nothing reads those entries again.
    void release_below(int id);
    // Chunks allocated now.
    int chunk_count() const { return m_allocated; }

private:
    int m_count;
    int m_released;  // chunks below this index have been freed
    int m_allocated;
    TEntry** m_chunks;  // kMaxChunks chunk pointers
};

class CCachedFlow : public CFlow {
public:
    // maxObjects: most records held in memory, 0 for no limit. blockSize: the cache list's
    // block size, also the longest record accepted and the buffer for loading from an under
    // flow.
    CCachedFlow(bool writeThrough, int maxObjects, int blockSize);
    // Deletes the under flow.
    ~CCachedFlow() override;
    CCachedFlow(const CCachedFlow&) = delete;
    CCachedFlow& operator=(const CCachedFlow&) = delete;

    // The reactor to wake when a record arrives for a reader that has caught up (not owned;
    // null for none).
    void SetNotifyThread(CEventDispatcher* reactor) { m_notifyReactor.store(reactor); }
    // The notify reactor's thread identifier; 0 without one or while it does not run.
    pthread_t GetNotifyThreadID() const;

    int GetCount() override;
    WORD GetCommPhaseNo() override;
    // Records below the first cached one come from the under flow (-1 without one); -1 beyond
    // the last record; FLOW_BUFFER_TOO_SHORT, nothing copied, for a buffer shorter than the
    // record. Reading the last record or beyond marks the reader as caught up: the next append
    // wakes the notify reactor.
    int Get(int id, void* buffer, int length) override;
    // A number other than the stored one empties the flow first; the number is passed on to the
    // under flow in every case.
    void SetCommPhaseNo(WORD phase) override;
    // With an under flow: truncates it and reloads from it (false when it refuses). Without
    // one: nothing changes, true.
    bool Truncate(int count) override;
    // The record's number, or -1 (nothing changed) when it is refused: the flow holds its
    // maximum and no under flow holds the oldest record yet, the record is longer than the
    // block size, or the table is full.
    int Append(void* data, int length) override;
    // The under flow's count pointer, null without one.
    int* GetCountPtr() override;

    // Takes the flow as under flow (owned; REQUIRES: none yet, or the same one, which is then
    // reloaded) and its phase number, and loads its last records: with a positive maximum the
    // older ones stay in the under flow only; with maximum 0 every one does. Returns 0.
    virtual int AttachUnderFlow(CFlow* flow);
    // The same for a caller holding the lock, loading every record from 0 (so that only the
    // last maximum records stay cached). Returns 0.
    virtual int AttachUnderFlowNoLock(CFlow* flow);
    // Append for a caller holding the lock; wakes the notify reactor before returning.
    virtual int AppendNoLock(void* data, int length);

    // Drops the oldest cached record; false when none is cached. The record table gives back
    // every chunk whose records have all been dropped.
    bool PopFront();
    bool PopFrontNoLock();
    // Makes the flow a queue whose records are of no use once its one consumer has taken them:
    // ReleaseBelow then drops them. Set-up, before any reader.
    void SetReleaseConsumed(bool release) { m_releaseConsumed = release; }
    // With SetReleaseConsumed: cached records below id are dropped (only those an under flow
    // already holds, when there is one); without an under flow they are gone for good.
    // Otherwise nothing changes.
    void ReleaseBelow(int id) override;
    // The under flow's count, -1 without one.
    int GetUnderCount();
    int GetUnderCountNoLock();
    // Appends record id to the under flow when it is the next one the under flow lacks and the
    // flow holds it: 0, else -1.
    int SyncUnderFlow(int id);
    int SyncUnderFlowNoLock(int id);
    // Empties the flow (count and first cached number 0). Takes no lock.
    void Clear();
    // Chunks of the record table allocated now.
    int GetTableChunkCount();

protected:
    // Append without the wake-up, for a flow that appends under a lock of its own: true in
    // *wake when the reader had caught up; the caller then calls Notify once it has released
    // its lock, so that the woken reader does not find it held.
    int AppendWithoutWakeUp(void* data, int length, bool* wake);
    // Wakes the notify reactor (none set: nothing). Takes no lock.
    void Notify();

private:
    // Appends under the lock; true in *wake when the reader had caught up, and the caller then
    // wakes the notify reactor.
    int AppendLocked(void* data, int length, bool* wake);
    void LoadUnderFlow(int from);

    std::atomic<CEventDispatcher*> m_notifyReactor;
    CMutex m_lock;
    // Guarded by m_lock:
    bool m_writeThrough;
    CFlow* m_underFlow;
    int m_firstId;  // records below it are not cached
    int m_maxObjects;
    int m_blockSize;
    CCacheList m_cache;
    CCachedFlowNodeVector m_nodes;
    WORD m_commPhaseNo;
    bool m_readerCaughtUp;   // a Get found no record: the next append wakes the reader
    bool m_releaseConsumed;  // set-up
};

#endif
