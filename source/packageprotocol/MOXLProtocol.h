// CMOXLProtocol: the package protocol layer, on top of the compression layer (attached under key
// 1). It sends packages down with their header written, publishes flows as numbered sequence
// series through publish endpoints, and delivers received packages by series: a subscribe
// endpoint passes only the next package in sequence to its subscriber; packages of a series
// without one go to the default upper (the package session).
//
// Threads: receiving, PublishSend and the endpoint maps belong to the session's reactor thread
// (or the owner before the session is registered). Send runs on any thread, serialised by the
// session's send lock. The flows are appended to by other threads under their own locks.
#ifndef QOMET_PACKAGEPROTOCOL_MOXLPROTOCOL_H
#define QOMET_PACKAGEPROTOCOL_MOXLPROTOCOL_H

#include "QometMoxlDataType.h"
#include "channelprotocol/Protocol.h"
#include "datastruct/Flow.h"
#include "datastruct/HashMap.h"
#include "packageprotocol/MOXLPackage.h"

// Sent to the error handler for a malformed package; the session ends with it as reason.
const int MOXL_EVENT_MALFORMED_PACKAGE = 0xA001;
// Packages one publish endpoint sends per PublishSend at most.
const int MOXL_MAX_PUBLISH_PER_PASS = 40;
// Headroom of a publish endpoint's package, room for the headers of every layer below.
const int MOXL_PUBLISH_HEADROOM = 1000;
// Buckets of the endpoint maps.
const int MOXL_ENDPOINT_BUCKETS = 53;

// What receives the packages of one subscribed series in order; implemented by the engine.
// Called on the session's reactor thread.
class CMOXLSubscriber {
public:
    virtual ~CMOXLSubscriber() = default;
    // A new communication phase: the received count restarts at 0.
    virtual void SetCommPhaseNo(WORD phase) = 0;
    virtual WORD GetSequenceSeries() = 0;
    // Packages taken in order so far; the next expected has this count + 1 as sequence number.
    virtual DWORD GetReceivedCount() = 0;
    // Takes the next package in sequence (window: its body, header in front of it).
    virtual void HandleMessage(CMOXLPackage* package) = 0;
};

// Reads a published flow in order and sends each record as a package numbered by its position.
class CMOXLPubEndPoint {
public:
    // flow and layer are not owned; the reader starts at record startId.
    CMOXLPubEndPoint(CReadOnlyFlow* flow, WORD series, int startId, CProtocol* layer);
    virtual ~CMOXLPubEndPoint();
    CMOXLPubEndPoint(const CMOXLPubEndPoint&) = delete;
    CMOXLPubEndPoint& operator=(const CMOXLPubEndPoint&) = delete;

    // The next record to read becomes id.
    void MoveTo(int id);
    // The next record as a package with SequenceSeries the endpoint's series and SequenceNumber
    // its 1-based number in the flow; null when there is none. A record that is no well-formed
    // package is stepped over, and so is one longer than MOXL_MAX_PACKAGE_LENGTH, which no
    // frame carries (counted and reported to stdEventMonitor).
    CMOXLPackage* GetNextDataPackage();
    // Sends up to 40 packages; stops early when the flow has no more or a send is refused (that
    // record is offered again by the next call). Returns how many were sent.
    int PublishSend();
    // True while the flow holds records this endpoint has not taken yet.
    bool HasPending();

    WORD GetSequenceSeries() const { return m_nSeries; }
    CReadOnlyFlow* GetFlow() const { return m_Reader.GetFlow(); }
    // Number of the next record to read.
    int GetNextId() const { return m_Reader.GetId(); }
    // Records stepped over for being longer than a package.
    int GetSkippedCount() const { return m_nSkipped; }

private:
    WORD m_nSeries;
    int m_nSkipped = 0;
    CProtocol* m_pLayer;
    CMOXLPackage m_Package;
    CFlowReader m_Reader;
};

// Passes the packages of one series to its subscriber, the next expected one only.
class CMOXLSubEndPoint {
public:
    explicit CMOXLSubEndPoint(CMOXLSubscriber* subscriber) : m_pSubscriber(subscriber) {}
    virtual ~CMOXLSubEndPoint() = default;

    // Hands the package on when its SequenceNumber is the received count + 1; drops duplicates
    // and gaps. Returns 0.
    int HandlePackage(CMOXLPackage* package);
    CMOXLSubscriber* GetSubscriber() const { return m_pSubscriber; }

private:
    CMOXLSubscriber* m_pSubscriber;  // not owned
};

class CMOXLProtocol : public CProtocol {
public:
    explicit CMOXLProtocol(CReactor* reactor);
    // Deletes every endpoint.
    ~CMOXLProtocol() override;

    // Publishes flow as series from record startId. An existing endpoint of the series keeps its
    // flow and only moves to startId.
    void Publish(CReadOnlyFlow* flow, WORD series, int startId);
    void UnPublish(WORD series);
    // Lets every publish endpoint send, in map order (bucket by bucket, series modulo 53; within
    // a bucket the most recently added first). Returns the packages sent.
    int PublishSend();
    // True while some published flow holds records its endpoint has not taken yet.
    bool HasPendingPublish();

    // Adds a subscribe endpoint for the subscriber's series; a series that has one keeps it.
    void RegisterSubscriber(CMOXLSubscriber* subscriber);
    // Removes the subscribe endpoint of the subscriber's series, if any.
    void UnRegisterSubscriber(CMOXLSubscriber* subscriber);
    // Passes the phase to every subscriber.
    void SetCommPhaseNo(WORD phase);

    CMOXLSubEndPoint* GetSubEndPoint(WORD series);
    CMOXLPubEndPoint* GetPubEndPoint(WORD series);
    // Deletes every publish and subscribe endpoint.
    void Clear();

    // A received package: to its series' subscribe endpoint, else to the default upper.
    int Pop(CPackage* package) override;
    // A malformed package: sends 0xA001 to the error handler. Returns 0.
    int OnRecvErrorPackage(CPackage* package) override;

private:
    typedef CHashMap<WORD, CMOXLSubEndPoint*, HashInt> CSubEndPointMap;
    typedef CHashMap<WORD, CMOXLPubEndPoint*, HashInt> CPubEndPointMap;

    // Constant after construction: the base's receive package.
    CMOXLPackage* m_pRecvMOXL;

    // Reactor thread only.
    CSubEndPointMap m_SubEndPoints;  // endpoints owned
    CPubEndPointMap m_PubEndPoints;  // endpoints owned
};

#endif
