// CMOXLSession: the session of every front connection. On one channel it builds the whole stack
// from the bottom: channel protocol, framing layer (key 0), compression layer (key 2 on the
// framing layer) and package protocol layer (key 1 on the compression layer). It sends request
// packages directly, publishes request flows while the channel has nothing waiting, hands
// received packages to subscribers or to its package handler, ends with the layers' events as
// reason and reports the heartbeat warning. CMOXLSessionCallback: the package handler.
//
// Threads: everything runs on the session's reactor thread except SendRequestPackage, LockSend,
// UnlockSend and a run, which application threads call too. Every send into the stack (a direct
// send, a publication) holds the session's send lock, so each package goes down whole before the
// next one starts; a thread other than the reactor's takes it only through LockSend and
// UnlockSend. The reactor's publication never waits for that lock: when a sender holds it, the
// sender's release wakes the reactor for the next pass.
#ifndef QOMET_PACKAGEPROTOCOL_MOXLSESSION_H
#define QOMET_PACKAGEPROTOCOL_MOXLSESSION_H

#include <atomic>

#include "QometMoxlDataType.h"
#include "channelprotocol/Protocol.h"
#include "framingprotocol/XMPSession.h"
#include "packageprotocol/MOXLPackage.h"
#include "packageprotocol/MOXLProtocol.h"

class CCompressProtocol;
class CMOXLSession;

// Keys of the layers in the stack.
const unsigned MOXL_KEY_ON_COMPRESS = 1;     // the package layer on the compression layer
const unsigned COMPRESS_KEY_ON_FRAMING = 2;  // the compression layer on the framing layer

class CMOXLSessionCallback {
public:
    // A received package of a series that no subscriber takes (window: its body). Called on the
    // reactor thread. The package is consumed whatever the result: a handler cannot refuse it
    // into a second delivery.
    virtual int HandlePackage(CMOXLPackage* package, CMOXLSession* session) = 0;

protected:
    ~CMOXLSessionCallback() = default;
};

class CMOXLSession : public CProtocolCallback, public CXMPSession {
public:
    CMOXLSession(CReactor* reactor, CChannel* channel);
    // Deletes the package layer, then the compression layer, then the framing session part.
    ~CMOXLSession() override;

    // The handler of packages no subscriber takes (not owned).
    void RegisterPackageHandler(CMOXLSessionCallback* handler) { m_pPackageHandler = handler; }

    // Sends the package at once through the package layer (header written, then down the stack)
    // under the send lock; the send result: 0, or -1 with nothing written when the session has
    // ended, the package is longer than one frame carries (MOXL_MAX_PACKAGE_LENGTH with its
    // header) or the channel's send cache is at its high-water mark (the bytes of a run past it
    // not counted: CChannelProtocol::BeginRun). Any thread. The series and sequence number are
    // left as the caller set them.
    int SendRequestPackage(CMOXLPackage* package);
    // The same with the send lock already held by the caller. REQUIRES: the send lock held.
    int SendRequestPackageNoLock(CMOXLPackage* package);
    // The send lock for a sender of any thread (CMOXLSendGuard). UnlockSend releases it and then
    // wakes the reactor when its publication found the lock held meanwhile, so that queued
    // requests leave at once after a long run. Once the lock is released UnlockSend touches
    // nothing of the session, so the deletion, which waits only for the lock, may free it at
    // once; the reactor, which it may still wake, outlives every send on its sessions.
    void LockSend();
    void UnlockSend();
    // A run of packages that goes whole or not at all: the caller holds the send lock, asks
    // BeginRun, sends the run with SendRequestPackageNoLock and calls EndRun before it releases
    // the lock, so that no other package goes down between them. BeginRun is true while the
    // channel's send cache is below its high-water mark (the front reads): every send of the
    // run is then taken, however many bytes it leaves waiting, unless the session ends
    // meanwhile. False at the mark (the front has stopped reading): nothing may be sent.
    // REQUIRES: the send lock held.
    bool BeginRun();
    void EndRun();
    // True once the session has begun ending: what tells a refused send of an ended session
    // from one refused by a full send cache. Any thread.
    using CSession::HasEnded;
    // The compression method of the package layer's packages.
    void SetCompressMethod(unsigned char method);

    // Passed to the package layer; reactor thread (or before the session is registered).
    // A published flow must outlive its publication: its owner unpublishes it before deleting
    // it. UnPublish takes the send lock, under which the publication reads the flows, so once
    // it returns nothing of the session touches the flow again.
    void Publish(CReadOnlyFlow* flow, WORD series, int startId);
    void UnPublish(WORD series);
    void RegisterSubscriber(CMOXLSubscriber* subscriber);
    void UnRegisterSubscriber(CMOXLSubscriber* subscriber);
    void SetCommPhaseNo(WORD phase);

    // A new package with MOXL_PACKAGE_ROOM bytes behind the headroom of the whole stack; the
    // caller releases it.
    CMOXLPackage* CreatePackage();
    void SetVersion(unsigned char version) { m_nVersion = version; }
    unsigned char GetVersion() const { return m_nVersion; }

    // The package layer's default upper: packages without subscriber go to the handler; 0
    // whatever the handler answers.
    int HandlePackage(CPackage* package, CProtocol* from) override;
    // The session's ids; while the channel has nothing waiting, the published flows send first
    // (at most 40 packages per series) and the ids are taken again. When the socket took it
    // all and records remain, the reactor is asked for another pass without waiting. When a
    // sender holds the send lock nothing is published and the reactor waits for its wake-up.
    void GetIds(int* pReadId, int* pWriteId) override;
    // 0x2101: the warning to the callback; 0x2001, 0x2002, 0x2003 and 0xA001 end the session
    // with the event as reason; the rest as any session.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;
    // Reason 0 publishes what is queued first; then every endpoint goes and the session ends.
    void Disconnect(int reason) override;

    CMOXLProtocol* GetMOXLProtocol() const { return m_pMOXLProtocol; }
    CCompressProtocol* GetCompressProtocol() const { return m_pCompressProtocol; }

private:
    // The package layer's PublishSend under the send lock.
    int PublishSend();
    // The same when the send lock is free; -1 at once when a sender holds it, whose UnlockSend
    // then wakes the reactor (or, when that sender is already leaving, the next pass is asked
    // for at once).
    int TryPublishSend();
    // The package layer's PublishSend with the channel gathering the pass's frames into as few
    // writes as possible. Send lock held.
    int GatheredPublishSend();

    // Constant after construction.
    CMOXLProtocol* m_pMOXLProtocol;          // owned
    CCompressProtocol* m_pCompressProtocol;  // owned
    // Set-up.
    CMOXLSessionCallback* m_pPackageHandler;  // not owned
    unsigned char m_nVersion;
    // What the reactor's publication and the send lock's holders tell each other about the
    // lock's next release (bits; see UnlockSend). RELEASE_AWAITED: set by the publication
    // before it tries the lock; taken back by the holder that releases it, which then wakes the
    // reactor. RELEASE_BEGUN: set by a holder that has decided whether to wake the reactor and
    // is about to release the lock; cleared by the lock's next holder and by the publication
    // once it has the lock.
    enum { RELEASE_AWAITED = 1, RELEASE_BEGUN = 2 };
    std::atomic<int> m_nReleaseState;
};

#ifdef QOMET_TEST_SEAMS
// Test builds only: the points of UnlockSend where a test may stop the releasing sender, on its
// thread, to order it against the reactor's side. Null: no stop.
enum TSendReleasePoint {
    SEND_RELEASE_DECIDED,  // the wake-up decided, the lock still held
    SEND_RELEASE_DONE      // the lock released
};
extern void (*g_pSendReleaseSeam)(TSendReleasePoint point);
#endif

// Holds a session's send lock for its scope (CMOXLSession::LockSend and UnlockSend).
class CMOXLSendGuard {
public:
    explicit CMOXLSendGuard(CMOXLSession* session) : m_session(session) { m_session->LockSend(); }
    ~CMOXLSendGuard() { m_session->UnlockSend(); }
    CMOXLSendGuard(const CMOXLSendGuard&) = delete;
    CMOXLSendGuard& operator=(const CMOXLSendGuard&) = delete;

private:
    CMOXLSession* m_session;
};

#endif
