/*
 * Implements the package layer's publish and subscribe endpoints and routes received packages by
 * series. A publish endpoint reads flow records into its own package, parses each record as a
 * package and renumbers it by its flow position before sending it down. CMOXLProtocol keeps at
 * most one publish and one subscribe endpoint per series in hash maps and drives every publisher
 * on each pass. On receipt it sends the receive package to its series' subscribe endpoint, or to
 * the base otherwise. A malformed package becomes an error event for the handler.
 */
#include "packageprotocol/MOXLProtocol.h"

#include "utility/EventMonitor.h"

CMOXLPubEndPoint::CMOXLPubEndPoint(CReadOnlyFlow* flow, WORD series, int startId, CProtocol* layer)
    : m_nSeries(series), m_pLayer(layer) {
    // The room is the package limit itself, with headroom for the lower layers' headers, so any
    // record up to MOXL_MAX_PACKAGE_LENGTH bytes fits.
    m_Package.ConstructAllocate(MOXL_MAX_PACKAGE_LENGTH, MOXL_PUBLISH_HEADROOM);
    m_Reader.AttachFlow(flow, startId);
}

CMOXLPubEndPoint::~CMOXLPubEndPoint() {
    m_Reader.DetachFlow();
}

void CMOXLPubEndPoint::MoveTo(int id) {
    m_Reader.SetId(id, CFlowReader::FROM_HEAD);
}

CMOXLPackage* CMOXLPubEndPoint::GetNextDataPackage() {
    for (;;) {
        // The window is widened again on every round, because the previous record's ValidPackage
        // narrowed it to a body.
        char* room = m_Package.AllocateMax();
        int length = m_Reader.GetNext(room, m_Package.Length());
        if (length == FLOW_BUFFER_TOO_SHORT) {
            // Longer than any package the stack sends: it can never go out. Skipped, so that the
            // records behind it are not held up, and reported.
            int id = m_Reader.GetId();
            // The id is taken before stepping, so the report names the record that did not fit.
            // The step moves one record forward from the current position.
            m_Reader.SetId(1, CFlowReader::FROM_CURRENT);
            m_nSkipped++;
            stdEventMonitor.report(3, "Publish",
                                   "Series %u record %d skipped: longer than %d bytes",
                                   static_cast<unsigned>(m_nSeries), id, MOXL_MAX_PACKAGE_LENGTH);
            continue;
        }
        // Any other negative length ends the pass with null.
        if (length < 0) return nullptr;
        m_Package.Truncate(length);
        // A record too short for a header, or one announcing more content than it holds, is
        // stepped over: the reader has already moved past it.
        if (m_Package.ValidPackage() < 0) continue;
        // Ids are 0-based, and after GetNext the id is that of the next record. Reading record 0
        // therefore leaves id 1, which becomes this package's 1-based number. Whatever series and
        // number the record held are replaced.
        m_Package.SequenceNumber = static_cast<DWORD>(m_Reader.GetId());
        m_Package.SequenceSeries = m_nSeries;
        return &m_Package;
    }
}

int CMOXLPubEndPoint::PublishSend() {
    int sent = 0;
    while (sent < MOXL_MAX_PUBLISH_PER_PASS) {
        CMOXLPackage* package = GetNextDataPackage();
        if (package == nullptr) break;
        if (m_pLayer->Send(package, nullptr) != 0) {
            // Refused whole (the channel's cache is at its high-water mark, or the channel is
            // closing): the record is offered again on the next pass instead of being lost.
            m_Reader.SetId(-1, CFlowReader::FROM_CURRENT);
            break;
        }
        sent++;
    }
    // What was taken is no longer needed by this endpoint; a queue flow gives it back.
    if (sent > 0 && m_Reader.GetFlow() != nullptr)
        m_Reader.GetFlow()->ReleaseBelow(m_Reader.GetId());
    return sent;
}

bool CMOXLPubEndPoint::HasPending() {
    CReadOnlyFlow* flow = m_Reader.GetFlow();
    // An id equal to the count means every record has been taken.
    return flow != nullptr && m_Reader.GetId() < flow->GetCount();
}

int CMOXLSubEndPoint::HandlePackage(CMOXLPackage* package) {
    // With 3 packages taken so far, only SequenceNumber 4 is handed on; 3 again, or 5, is dropped.
    // The result is 0 either way.
    DWORD expected = m_pSubscriber->GetReceivedCount() + 1;
    if (package->SequenceNumber == expected) m_pSubscriber->HandleMessage(package);
    return 0;
}

// The base is built first, so m_pRecvPackage is already set when it is cast here.
CMOXLProtocol::CMOXLProtocol(CReactor* reactor)
    : CProtocol(reactor, MOXL_HEADER_LENGTH, new CMOXLPackage(), new CMOXLPackage()),
      m_pRecvMOXL(static_cast<CMOXLPackage*>(m_pRecvPackage)),
      m_SubEndPoints(MOXL_ENDPOINT_BUCKETS),
      m_PubEndPoints(MOXL_ENDPOINT_BUCKETS) {}

CMOXLProtocol::~CMOXLProtocol() {
    Clear();
}

void CMOXLProtocol::Publish(CReadOnlyFlow* flow, WORD series, int startId) {
    CMOXLPubEndPoint** found = m_PubEndPoints.Find(series);
    CMOXLPubEndPoint* endpoint = found != nullptr ? *found : nullptr;
    if (endpoint == nullptr) {
        endpoint = new CMOXLPubEndPoint(flow, series, startId, this);
        m_PubEndPoints.Insert(series, endpoint);
    }
    // For a new endpoint this repeats the constructor's start. For an existing one it is the only
    // effect, and the flow passed in is ignored.
    endpoint->MoveTo(startId);
}

void CMOXLProtocol::UnPublish(WORD series) {
    CMOXLPubEndPoint** found = m_PubEndPoints.Find(series);
    if (found == nullptr) return;
    // The endpoint is deleted before the entry is removed, while found still points into the map.
    delete *found;
    m_PubEndPoints.Remove(series);
}

int CMOXLProtocol::PublishSend() {
    int sent = 0;
    for (auto it = m_PubEndPoints.begin(); it != m_PubEndPoints.end(); ++it)
        sent += it->value->PublishSend();
    return sent;
}

bool CMOXLProtocol::HasPendingPublish() {
    for (auto it = m_PubEndPoints.begin(); it != m_PubEndPoints.end(); ++it)
        if (it->value->HasPending()) return true;
    return false;
}

void CMOXLProtocol::RegisterSubscriber(CMOXLSubscriber* subscriber) {
    WORD series = subscriber->GetSequenceSeries();
    // No endpoint is made for a second subscriber of a series. Because UnRegisterSubscriber looks
    // up by series alone, either subscriber removes the first one's endpoint.
    if (m_SubEndPoints.Find(series) != nullptr) return;
    m_SubEndPoints.Insert(series, new CMOXLSubEndPoint(subscriber));
}

void CMOXLProtocol::UnRegisterSubscriber(CMOXLSubscriber* subscriber) {
    WORD series = subscriber->GetSequenceSeries();
    CMOXLSubEndPoint** found = m_SubEndPoints.Find(series);
    if (found == nullptr) return;
    delete *found;
    m_SubEndPoints.Remove(series);
}

void CMOXLProtocol::SetCommPhaseNo(WORD phase) {
    for (auto it = m_SubEndPoints.begin(); it != m_SubEndPoints.end(); ++it)
        it->value->GetSubscriber()->SetCommPhaseNo(phase);
}

CMOXLSubEndPoint* CMOXLProtocol::GetSubEndPoint(WORD series) {
    CMOXLSubEndPoint** found = m_SubEndPoints.Find(series);
    return found != nullptr ? *found : nullptr;
}

CMOXLPubEndPoint* CMOXLProtocol::GetPubEndPoint(WORD series) {
    CMOXLPubEndPoint** found = m_PubEndPoints.Find(series);
    return found != nullptr ? *found : nullptr;
}

void CMOXLProtocol::Clear() {
    for (auto it = m_SubEndPoints.begin(); it != m_SubEndPoints.end(); ++it) delete it->value;
    m_SubEndPoints.Clear();
    for (auto it = m_PubEndPoints.begin(); it != m_PubEndPoints.end(); ++it) delete it->value;
    m_PubEndPoints.Clear();
}

int CMOXLProtocol::Pop(CPackage* package) {
    // Only the layer's own receive package is routed by series; any other package goes straight to
    // the base.
    if (package == m_pRecvMOXL) {
        CMOXLSubEndPoint* endpoint = GetSubEndPoint(m_pRecvMOXL->SequenceSeries);
        // The endpoint's 0 stands in for the base's Pop, so a package of a subscribed series never
        // reaches the default upper, even when it is dropped as out of sequence.
        if (endpoint != nullptr) return endpoint->HandlePackage(m_pRecvMOXL);
    }
    return CProtocol::Pop(package);
}

int CMOXLProtocol::OnRecvErrorPackage(CPackage* package) {
    (void)package;
    // Without an error handler, the malformed package is only dropped.
    if (m_pErrorHandler != nullptr)
        m_pErrorHandler->SendEvent(MOXL_EVENT_MALFORMED_PACKAGE, 0, this);
    return 0;
}
