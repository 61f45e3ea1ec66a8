#include "packageprotocol/MOXLSession.h"

#include "compressprotocol/CompressProtocol.h"
#include "event/Reactor.h"
#include "framingprotocol/XMPProtocol.h"

static_assert(MOXL_MAX_PACKAGE_LENGTH == CRP_MAX_PACKAGE_LENGTH,
              "the package layer's limit is the compression layer's");

CMOXLSession::CMOXLSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel),
      m_pMOXLProtocol(nullptr),
      m_pCompressProtocol(nullptr),
      m_pPackageHandler(nullptr),
      m_nVersion(0),
      m_bPublishWaits(false) {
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

void CMOXLSession::UnlockSend() {
    GetSendLock()->UnLock();
    // Against TryPublishSend: either the reactor's try comes after this release and takes the
    // lock, or its flag is seen here and the reactor is woken for another pass.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_bPublishWaits.exchange(false) && m_pReactor != nullptr) m_pReactor->WakeUp();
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
    m_bPublishWaits.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!GetSendLock()->TryLock()) return -1;
    m_bPublishWaits.store(false);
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
