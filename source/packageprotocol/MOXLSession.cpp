#include "packageprotocol/MOXLSession.h"

#include "compressprotocol/CompressProtocol.h"
#include "event/Reactor.h"
#include "framingprotocol/XMPProtocol.h"

static_assert(MOXL_MAX_PACKAGE_LENGTH == CRP_MAX_PACKAGE_LENGTH,
              "the package layer's limit is the compression layer's");

#ifdef QOMET_TEST_SEAMS
void (*g_pSendReleaseSeam)(TSendReleasePoint point) = nullptr;
#define SEND_RELEASE_SEAM(point)                                      \
    do {                                                              \
        if (g_pSendReleaseSeam != nullptr) g_pSendReleaseSeam(point); \
    } while (0)
#else
#define SEND_RELEASE_SEAM(point) ((void)0)
#endif

CMOXLSession::CMOXLSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel),
      m_pMOXLProtocol(nullptr),
      m_pCompressProtocol(nullptr),
      m_pPackageHandler(nullptr),
      m_nVersion(0),
      m_nReleaseState(0) {
    m_pCompressProtocol = new CCompressProtocol(reactor);
    m_pCompressProtocol->AttachLower(GetXMPProtocol(), COMPRESS_KEY_ON_FRAMING);
    m_pMOXLProtocol = new CMOXLProtocol(reactor);
    m_pMOXLProtocol->AttachLower(m_pCompressProtocol, MOXL_KEY_ON_COMPRESS);
    m_pMOXLProtocol->SetErrorHandler(this);
    m_pMOXLProtocol->SetDefaultUpper(this);
}

CMOXLSession::~CMOXLSession() {
    delete m_pMOXLProtocol;
    delete m_pCompressProtocol;
}

int CMOXLSession::SendRequestPackage(CMOXLPackage* package) {
    CMOXLSendGuard guard(this);
    return SendRequestPackageNoLock(package);
}

int CMOXLSession::SendRequestPackageNoLock(CMOXLPackage* package) {
    GetSendLock()->AssertHeld();
    if (HasEnded()) return -1;
    return m_pMOXLProtocol->Send(package, nullptr);
}

void CMOXLSession::LockSend() {
    GetSendLock()->Lock();
    // A publication that meets the lock from now on waits for this holder's wake-up.
    m_nReleaseState.fetch_and(~RELEASE_BEGUN);
}

// The sender decides whether to wake the reactor while it still holds the lock, so that nothing
// of the session is touched after the release: the deletion (SESSION_EVENT_DELETE) waits only
// for the lock and may free the session the moment it is released.
//
// No wake-up is lost. The steps, each thread's in its own order:
//   holder H:  takes the lock (LockSend); a: clears BEGUN; ... sends ...; x: exchanges the state
//              for BEGUN, to wake the reactor after the release if x took AWAITED; releases.
//   reactor R: r: sets AWAITED, reading the state; t: tries the lock. On failure it asks for the
//              next pass at once if r read BEGUN, and otherwise waits for a wake-up. After a
//              successful try it clears the state (c), holding the lock.
// The operations on the state are sequentially consistent, so they fall in one order; all but c
// are read-modify-writes, so an operation that comes after an a, with no c between them, happens
// after that a. Let t fail because H holds the lock, with r reading no BEGUN. Suppose x of H came
// before r: the BEGUN it set was cleared before r, and the last clear before r was either a c,
// which R made after a try that succeeded once H had released the lock (a try before H took it
// would have put its c before x), or the a of a holder that took the lock after H released it
// (a holder before H made its a before x); r happens after either, so t, after r, could not
// find H holding the lock. Hence x of H comes after r. Until R's next try only an x takes
// AWAITED away, so the first x after r (H's, or that of a holder before H) takes the AWAITED of
// r and wakes R. If r read BEGUN, R comes back at once and tries again.
//
// Nor does R pass after pass while a sender holds the lock: BEGUN lasts from the x of one holder
// to the a of the next (or R's c). Once a holder is past its a, R's tries meet no BEGUN and wait
// for its wake-up; R comes back at once only in the instants between a holder's x and its
// release, or between a holder's taking the lock and its a.
void CMOXLSession::UnlockSend() {
    CReactor* reactor = m_pReactor;
    bool wake = (m_nReleaseState.exchange(RELEASE_BEGUN) & RELEASE_AWAITED) != 0;
    SEND_RELEASE_SEAM(SEND_RELEASE_DECIDED);
    GetSendLock()->UnLock();
    // Nothing of the session from here on: it may be deleted already.
    SEND_RELEASE_SEAM(SEND_RELEASE_DONE);
    if (wake && reactor != nullptr) reactor->WakeUp();
}

bool CMOXLSession::BeginRun() {
    GetSendLock()->AssertHeld();
    return m_pChannelProtocol->BeginRun();
}

void CMOXLSession::EndRun() {
    GetSendLock()->AssertHeld();
    m_pChannelProtocol->EndRun();
}

int CMOXLSession::PublishSend() {
    CMutexGuard1 guard(GetSendLock());
    return GatheredPublishSend();
}

int CMOXLSession::TryPublishSend() {
    // The steps r, t and c of UnlockSend's account.
    bool releaseBegun = (m_nReleaseState.fetch_or(RELEASE_AWAITED) & RELEASE_BEGUN) != 0;
    if (!GetSendLock()->TryLock()) {
        // The holder may have decided on its wake-up before this try's AWAITED was set.
        if (releaseBegun && m_pReactor != nullptr) m_pReactor->RequestPass();
        return -1;
    }
    m_nReleaseState.store(0);
    int sent = GatheredPublishSend();
    GetSendLock()->UnLock();
    return sent;
}

int CMOXLSession::GatheredPublishSend() {
    // The pass's frames are gathered in the send cache and leave together, in the order they
    // were published, in as few writes as the socket takes.
    m_pChannelProtocol->BeginGather();
    int sent = m_pMOXLProtocol->PublishSend();
    m_pChannelProtocol->EndGather();
    return sent;
}

void CMOXLSession::SetCompressMethod(unsigned char method) {
    m_pCompressProtocol->SetCompressMethod(MOXL_KEY_ON_COMPRESS, method);
}

void CMOXLSession::Publish(CReadOnlyFlow* flow, WORD series, int startId) {
    m_pMOXLProtocol->Publish(flow, series, startId);
}

void CMOXLSession::UnPublish(WORD series) {
    CMutexGuard1 guard(GetSendLock());
    m_pMOXLProtocol->UnPublish(series);
}

void CMOXLSession::RegisterSubscriber(CMOXLSubscriber* subscriber) {
    m_pMOXLProtocol->RegisterSubscriber(subscriber);
}

void CMOXLSession::UnRegisterSubscriber(CMOXLSubscriber* subscriber) {
    m_pMOXLProtocol->UnRegisterSubscriber(subscriber);
}

void CMOXLSession::SetCommPhaseNo(WORD phase) {
    m_pMOXLProtocol->SetCommPhaseNo(phase);
}

CMOXLPackage* CMOXLSession::CreatePackage() {
    return CMOXLPackage::CreatePackage(m_pMOXLProtocol->GetReserve());
}

int CMOXLSession::HandlePackage(CPackage* package, CProtocol* from) {
    if (from != m_pMOXLProtocol || m_pPackageHandler == nullptr) return 0;
    // The package has been handed over: it is consumed whatever the handler answers. Passing a
    // refusal down would leave the frame unconsumed and deliver the packages before this one
    // in the same frame again.
    m_pPackageHandler->HandlePackage(static_cast<CMOXLPackage*>(package), this);
    return 0;
}

void CMOXLSession::GetIds(int* pReadId, int* pWriteId) {
    CXMPSession::GetIds(pReadId, pWriteId);
    if (*pWriteId != 0) return;
    // Nothing waits to be written: queued requests may leave now. Never waiting for a sender
    // that holds the send lock: its release wakes the reactor, and the next pass publishes.
    // Watching the socket instead would bring pass after pass while a long run holds the lock
    // and the socket stays writable.
    int sent = TryPublishSend();
    if (sent < 0) return;
    if (sent > 0) CXMPSession::GetIds(pReadId, pWriteId);
    // The socket took everything and a flow still holds records past this pass's share: the
    // next pass comes at once instead of after the next wake-up or timer.
    if (*pWriteId == 0 && m_pReactor != nullptr && m_pMOXLProtocol->HasPendingPublish())
        m_pReactor->RequestPass();
}

int CMOXLSession::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    switch (nEventID) {
        case XMP_EVENT_HEARTBEAT_WARNING:
            if (m_pCallback != nullptr)
                m_pCallback->OnSessionWarning(this, nEventID, static_cast<int>(dwParam));
            return 0;
        case XMP_EVENT_READ_TIMEOUT:
        case XMP_EVENT_WRITE_TIMEOUT:
        case XMP_EVENT_MALFORMED_FRAME:
        case MOXL_EVENT_MALFORMED_PACKAGE:
            Disconnect(nEventID);
            return 0;
        default:
            return CXMPSession::HandleEvent(nEventID, dwParam, pParam);
    }
}

void CMOXLSession::Disconnect(int reason) {
    if (ForwardDisconnect(reason)) return;
    if (HasEnded()) return;
    if (reason == 0) PublishSend();
    m_pMOXLProtocol->Clear();
    CXMPSession::Disconnect(reason);
}
