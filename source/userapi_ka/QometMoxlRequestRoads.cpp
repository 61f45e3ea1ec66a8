#include "userapi_ka/QometMoxlRequestRoads.h"

#include "packageprotocol/MOXLSession.h"
#include "userapi_ka/QometMoxlUserSubscriber.h"
#include "utility/FatalError.h"

CQometMoxlRequestRoads::CQometMoxlRequestRoads(CQometMoxlUserSubscriber* querySubscriber)
    : m_querySubscriber(querySubscriber),
      m_session(nullptr),
      m_dialogFlow(nullptr),
      m_queryFlow(nullptr),
      m_publishedOn(nullptr) {
    m_package.ConstructAllocate(QOMET_REQUEST_BODY_ROOM, QOMET_REQUEST_HEADROOM);
}

CQometMoxlRequestRoads::~CQometMoxlRequestRoads() {
    // The engine's sessions have ended and gone by now: nothing publishes the queues.
    delete m_dialogFlow;
    delete m_queryFlow;
}

CMOXLPackage* CQometMoxlRequestRoads::Prepare(DWORD tid, DWORD requestId) {
    m_requestLock.AssertHeld();
    m_package.PreparePackage(tid, MOXL_CHAIN_LAST, MOXL_VERSION);
    m_package.RequestId = requestId;
    return &m_package;
}

bool CQometMoxlRequestRoads::AppendRecord(const CFieldDescribe& describe, const void* record) {
    m_requestLock.AssertHeld();
    char* stream =
        m_package.AllocField(describe.GetFieldID(), static_cast<WORD>(describe.GetStreamSize()));
    if (stream == nullptr) return false;
    describe.StructToStream(static_cast<const char*>(record), stream);
    return true;
}

int CQometMoxlRequestRoads::RequestDirectly() {
    m_requestLock.AssertHeld();
    if (m_session == nullptr) return QOMET_REQUEST_NO_SESSION;
    return DirectResult(m_session->SendRequestPackage(&m_package));
}

int CQometMoxlRequestRoads::DirectResult(int sent) const {
    if (sent == 0) return QOMET_REQUEST_OK;
    // Nothing was written. A session that ended on the reactor thread, not yet cleared here, is
    // as good as none; a live one refused the package because its send cache is full (the
    // package always fits one frame).
    return m_session->HasEnded() ? QOMET_REQUEST_NO_SESSION : QOMET_REQUEST_SEND_CACHE_FULL;
}

int CQometMoxlRequestRoads::RequestRecordsDirectly(DWORD tid, const CFieldDescribe& describe,
                                                   int count,
                                                   const std::function<const void*(int)>& record) {
    m_requestLock.AssertHeld();
    if (m_session == nullptr) return QOMET_REQUEST_NO_SESSION;
    CMOXLSendGuard sendGuard(m_session);
    if (m_session->HasEnded()) return QOMET_REQUEST_NO_SESSION;
    // The front reads (the cache is below its mark): the cache takes every package of the run,
    // whatever its size, so a refusal means the session has ended.
    if (!m_session->BeginRun()) return QOMET_REQUEST_SEND_CACHE_FULL;
    int result = SendRun(tid, describe, count, record);
    m_session->EndRun();
    return result;
}

int CQometMoxlRequestRoads::SendRun(DWORD tid, const CFieldDescribe& describe, int count,
                                    const std::function<const void*(int)>& record) {
    Prepare(tid, 0);
    for (int i = 0; i < count; i++) {
        const void* next = record(i);
        if (AppendRecord(describe, next)) continue;
        int sent = DirectResult(m_session->SendRequestPackageNoLock(&m_package));
        if (sent != QOMET_REQUEST_OK) return sent;
        Prepare(tid, 0);
        if (!AppendRecord(describe, next))
            RAISE_DESIGN_ERROR("record larger than a request package");
    }
    return DirectResult(m_session->SendRequestPackageNoLock(&m_package));
}

int CQometMoxlRequestRoads::AppendTo(CQometMoxlUserDialogFlow* queue) {
    m_requestLock.AssertHeld();
    // The package's headroom is fixed and its body bounded by its buffer: a package that cannot
    // be finished is a programming error.
    if (m_package.MakePackage() != 0) RAISE_DESIGN_ERROR("request package cannot be finished");
    if (queue->Append(m_package.Address(), m_package.Length()) < 0) return QOMET_REQUEST_QUEUE_FULL;
    return QOMET_REQUEST_OK;
}

int CQometMoxlRequestRoads::RequestToDialogFlow() {
    m_requestLock.AssertHeld();
    if (m_dialogFlow == nullptr) return QOMET_REQUEST_NO_SESSION;
    return AppendTo(m_dialogFlow);
}

int CQometMoxlRequestRoads::RequestToQueryFlow() {
    m_requestLock.AssertHeld();
    if (m_queryFlow == nullptr) return QOMET_REQUEST_NO_SESSION;
    // Only holders of the request lock append and the reactor only takes records out, so a queue
    // with room now still has room at the append below.
    if (m_queryFlow->IsFull()) return QOMET_REQUEST_QUEUE_FULL;
    int result = m_querySubscriber->AddOneToFlow();
    if (result != QOMET_REQUEST_OK) return result;
    return AppendTo(m_queryFlow);
}

int CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit() {
    m_requestLock.AssertHeld();
    if (m_queryFlow == nullptr) return QOMET_REQUEST_NO_SESSION;
    return AppendTo(m_queryFlow);
}

int CQometMoxlRequestRoads::Send(ERequestRoad road) {
    switch (road) {
        case ERequestRoad::Direct:
            return RequestDirectly();
        case ERequestRoad::Query:
            return RequestToQueryFlow();
        case ERequestRoad::QueryFree:
            return RequestToQueryFlowWithOutFreqLimit();
        case ERequestRoad::Dialog:
        default:
            return RequestToDialogFlow();
    }
}

CQometMoxlUserDialogFlow* CQometMoxlRequestRoads::CreateDialogFlow() {
    RemoveDialogFlow();
    m_dialogFlow = new CQometMoxlUserDialogFlow();
    return m_dialogFlow;
}

CQometMoxlUserDialogFlow* CQometMoxlRequestRoads::CreateQueryFlow() {
    RemoveQueryFlow();
    m_queryFlow = new CQometMoxlUserDialogFlow();
    return m_queryFlow;
}

void CQometMoxlRequestRoads::PublishQueues(CMOXLSession* session) {
    m_requestLock.AssertHeld();
    if (m_dialogFlow == nullptr || m_queryFlow == nullptr)
        RAISE_DESIGN_ERROR("request queues published before they were made");
    session->Publish(m_dialogFlow, QOMET_SERIES_DIALOG, 0);
    session->Publish(m_queryFlow, QOMET_SERIES_QUERY, 0);
    m_publishedOn = session;
}

void CQometMoxlRequestRoads::RemoveDialogFlow() {
    RemoveQueue(&m_dialogFlow, QOMET_SERIES_DIALOG);
}

void CQometMoxlRequestRoads::RemoveQueryFlow() {
    RemoveQueue(&m_queryFlow, QOMET_SERIES_QUERY);
}

void CQometMoxlRequestRoads::RemoveQueue(CQometMoxlUserDialogFlow** queue, WORD series) {
    m_requestLock.AssertHeld();
    // The session's publisher would read the queue on its next pass: it goes first.
    if (*queue != nullptr && m_publishedOn != nullptr) m_publishedOn->UnPublish(series);
    delete *queue;
    *queue = nullptr;
    if (m_dialogFlow == nullptr && m_queryFlow == nullptr) m_publishedOn = nullptr;
}
