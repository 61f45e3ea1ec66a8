// CQometMoxlRequestRoads: the engine's request lock, its one request package and the three roads
// by which a request leaves: sent at once on the current session, appended to the dialog queue
// (sequence series 1), or appended to the query queue (series 4), through the query limiter of
// the series-4 subscriber or without it. The queues exist per connection: the engine makes them
// when it builds a session and drops them, with every request still in them, when the session
// ends; between connections every road returns -1.
//
// Request result codes, the int result of every request operation (the engine's public interface
// repeats them):
//    0  sent at once, or appended to its queue
//   -1  no current session (sent at once), or no queue (queued): the engine is between
//       connections
//   -2  query refused: too many unanswered queries
//   -3  query refused: the queries allowed in the current second are used up
//   -8  refused: 10,000 requests already wait in the request's queue; nothing was queued
//   -9  sent at once: the session's send cache is at its high-water mark (the front has
//       stopped reading); nothing of the request was sent
//
// Threads and locks: every operation but the constructor requires the request lock, taken by the
// caller with GetLock() (a CMutex, not recursive) for the whole time from Prepare to the road, so
// that the one request package is built and sent or queued by one thread at a time: application
// threads for their requests, the reactor thread for the handshake and the authentication
// answer. Debug builds check it on every such call. The request lock's place among the engine's
// other locks is in the lock table of QometMoxlUserApiImplBase.h. No callback is made under it.
//
// Queue lifetime: the session's publication reads a published queue on the reactor thread, under
// the session's send lock. A queue is therefore unpublished from the session it was published on
// (PublishQueues) before it is deleted, whatever order the session ends its layers in.
#ifndef QOMET_USERAPI_KA_QOMETMOXLREQUESTROADS_H
#define QOMET_USERAPI_KA_QOMETMOXLREQUESTROADS_H

#include <functional>

#include "datastruct/FieldDescribe.h"
#include "event/Mutex.h"
#include "packageprotocol/MOXLPackage.h"
#include "userapi_ka/QometMoxlUserDialogFlow.h"

class CMOXLSession;
class CQometMoxlUserSubscriber;

const int QOMET_REQUEST_OK = 0;
const int QOMET_REQUEST_NO_SESSION = -1;
const int QOMET_REQUEST_TOO_MANY_UNANSWERED = -2;
const int QOMET_REQUEST_TOO_MANY_PER_SECOND = -3;
const int QOMET_REQUEST_QUEUE_FULL = -8;
const int QOMET_REQUEST_SEND_CACHE_FULL = -9;

// The request package: room for the body behind headroom for the headers of every layer.
const int QOMET_REQUEST_BODY_ROOM = 4000;
const int QOMET_REQUEST_HEADROOM = 1000;

// The roads, by the names the operation table gives them.
enum class ERequestRoad { Direct, Dialog, Query, QueryFree };

class CQometMoxlRequestRoads {
public:
    // querySubscriber: the series-4 subscriber whose limiter the query road asks; not owned.
    explicit CQometMoxlRequestRoads(CQometMoxlUserSubscriber* querySubscriber);
    // Deletes the queues with what is still in them.
    ~CQometMoxlRequestRoads();
    CQometMoxlRequestRoads(const CQometMoxlRequestRoads&) = delete;
    CQometMoxlRequestRoads& operator=(const CQometMoxlRequestRoads&) = delete;

    // The request lock.
    CMutex* GetLock() { return &m_requestLock; }

    // Every operation below: REQUIRES the request lock held.

    // Empties the request package and sets its header: TID, chain 'L', version 0x34, RequestId.
    // Returns the package, for the encoder to append its fields.
    CMOXLPackage* Prepare(DWORD tid, DWORD requestId);
    // Appends the record as one field, encoded by its descriptor; false when it does not fit.
    bool AppendRecord(const CFieldDescribe& describe, const void* record);
    CMOXLPackage* GetPackage() {
        m_requestLock.AssertHeld();
        return &m_package;
    }

    // Sends the package at once on the current session: 0; -1 without one (or once it has
    // ended); -9 when the session's send cache is full and took nothing.
    int RequestDirectly();
    // Sends count records of the descriptor at once on the current session as a run of packages
    // of the TID (RequestId 0), each full but the last, the records in order; a count of 0 or
    // less sends one package without records. record(i) gives the i-th record, which stays
    // valid until record is asked for the next. All or nothing: the session's send lock is held
    // from the run's admission to its last package, so no other package goes down between
    // them. A run of any size is taken while the send cache is below its high-water mark (the
    // front reads), even when it leaves the cache past the mark (CMOXLSession::BeginRun). 0; -1
    // without a session, or when the session ends during the run (what went before ends with
    // the connection); -9 when the send cache is at its mark, nothing sent.
    int RequestRecordsDirectly(DWORD tid, const CFieldDescribe& describe, int count,
                               const std::function<const void*(int)>& record);
    // Appends the package to the dialog queue: 0, -1 or -8.
    int RequestToDialogFlow();
    // Asks the limiter, then appends to the query queue: 0, -1, -2, -3 or -8. A full queue is
    // checked before the limiter, so a refused query leaves the limiter as it was.
    int RequestToQueryFlow();
    // Appends to the query queue without the limiter: 0, -1 or -8.
    int RequestToQueryFlowWithOutFreqLimit();
    // The package on the road: RequestDirectly, RequestToDialogFlow, RequestToQueryFlow or
    // RequestToQueryFlowWithOutFreqLimit, with its result.
    int Send(ERequestRoad road);

    // The session direct sends go to (not owned); null between connections. The engine sets it
    // when a session connects and clears it when the session ends, before the session goes.
    void SetSession(CMOXLSession* session) {
        m_requestLock.AssertHeld();
        m_session = session;
    }
    CMOXLSession* GetSession() const {
        m_requestLock.AssertHeld();
        return m_session;
    }

    // A new, empty queue replaces the old one (unpublished, then deleted with its requests) and
    // is returned, for the engine to name its notify thread. The queues are made and dropped on
    // the reactor thread only, which may therefore read GetDialogFlow and GetQueryFlow without the
    // lock; other threads read them under it.
    CQometMoxlUserDialogFlow* CreateDialogFlow();
    CQometMoxlUserDialogFlow* CreateQueryFlow();
    // Publishes the dialog queue as series 1 and the query queue as series 4 on the new session,
    // each from its first record, and keeps the session (not owned) until both queues are
    // removed. Reactor thread, before the session is registered with the reactor.
    void PublishQueues(CMOXLSession* session);
    // Unpublishes the queue from the session it was published on, then deletes it with every
    // request still in it; the road then returns -1. Reactor thread, while that session lives.
    void RemoveDialogFlow();
    void RemoveQueryFlow();
    CQometMoxlUserDialogFlow* GetDialogFlow() const { return m_dialogFlow; }
    CQometMoxlUserDialogFlow* GetQueryFlow() const { return m_queryFlow; }

private:
    // RequestDirectly's result for a send result of the session.
    int DirectResult(int sent) const;
    // The packages of an admitted run (RequestRecordsDirectly). The send lock held.
    int SendRun(DWORD tid, const CFieldDescribe& describe, int count,
                const std::function<const void*(int)>& record);
    // Finishes the package and appends it: 0 or -8.
    int AppendTo(CQometMoxlUserDialogFlow* queue);
    // Unpublishes the queue of the series and deletes it; *queue becomes null.
    void RemoveQueue(CQometMoxlUserDialogFlow** queue, WORD series);

    CMutex m_requestLock;
    // Constant after construction.
    CQometMoxlUserSubscriber* m_querySubscriber;
    // Guarded by m_requestLock.
    CMOXLPackage m_package;
    CMOXLSession* m_session;
    CQometMoxlUserDialogFlow* m_dialogFlow;  // owned
    CQometMoxlUserDialogFlow* m_queryFlow;   // owned
    // The session the queues are published on (not owned); null when they are not published.
    CMOXLSession* m_publishedOn;
};

#endif
