// CQometMoxlUserDialogFlow: a request queue of the engine, one per connection for the dialog
// requests (sequence series 1) and one for the queries (series 4). Application threads append
// complete packages (20-byte header and fields, as MakePackage leaves them); the session's publish
// endpoint on the engine's reactor thread reads them in order, and each record is released as
// soon as it has been read, so the queue holds only what waits to be sent. At most
// QOMET_DIALOG_FLOW_MAX_WAITING records wait; a further append is refused.
//
// The appends wake the notify thread of the cached flow (set by the engine to its reactor), so a
// queued request leaves without waiting for the reactor's select timeout; the wake-up comes
// after the queue's lock is released, which the woken reader takes at once.
//
// Threads and locks: Append on application threads (the engine holds its request lock around
// it), Get on the reactor thread (the session's publication holds the session's send lock around
// it); both under the queue's own lock, which comes after those two in the engine's lock table
// (QometMoxlUserApiImplBase.h). GetCount takes no lock.
#ifndef QOMET_USERAPI_KA_QOMETMOXLUSERDIALOGFLOW_H
#define QOMET_USERAPI_KA_QOMETMOXLUSERDIALOGFLOW_H

#include <atomic>

#include "datastruct/CachedFlow.h"
#include "event/Mutex.h"

// Records that may wait in a queue; the bytes are kept in chunks of this size, which is also the
// longest record.
const int QOMET_DIALOG_FLOW_MAX_WAITING = 10000;
const int QOMET_DIALOG_FLOW_BLOCK_SIZE = 10000;

class CQometMoxlUserDialogFlow : public CCachedFlow {
public:
    // An empty queue without under flow.
    CQometMoxlUserDialogFlow();

    // Records ever appended; no lock.
    int GetCount() override;
    // Copies record index and releases the oldest record still held (the publisher reads in
    // order, so that is the one just copied). The record's length, or a negative value (nothing
    // released) when it is not held.
    int Get(int index, void* buffer, int size) override;
    // Passed on to the cached flow (which changes nothing without an under flow).
    bool Truncate(int count) override;
    // The record's index, or -1 (nothing stored) when QOMET_DIALOG_FLOW_MAX_WAITING records wait
    // or the record is longer than the block size.
    int Append(void* data, int length) override;

    // True when an append would be refused for the number of records waiting. Appends are made
    // under the engine's request lock and the reactor only releases records, so an answer of
    // false holds for the next append of the lock's holder.
    bool IsFull();

private:
    CMutex m_lock;
    // Refreshed under m_lock after every operation, read without it.
    std::atomic<int> m_count;
    // Guarded by m_lock: records released by Get.
    int m_released;
};

#endif
