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
      m_nVersion(0) {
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
    CMutexGuard1 guard(GetSendLock());
    return SendRequestPackageNoLock(package);
}

int CMOXLSession::SendRequestPackageNoLock(CMOXLPackage* package) {
    GetSendLock()->AssertHeld();
    if (HasEnded()) return -1;
    return m_pMOXLProtocol->Send(package, nullptr);
}

bool CMOXLSession::HasRoomForPackages(long count) {
    GetSendLock()->AssertHeld();
    // Room is compared by division: count frames of the largest size cannot overflow it.
    return m_pChannelProtocol->GetSendCacheRoom() / MOXL_MAX_FRAME_BYTES >= count + 1;
}

int CMOXLSession::PublishSend() {
    CMutexGuard1 guard(GetSendLock());
    return GatheredPublishSend();
}

int CMOXLSession::TryPublishSend() {
    if (!GetSendLock()->TryLock()) return -1;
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
    // that holds the send lock across its write: the socket is watched for writability
    // instead, so that the next pass comes at once and publishes then.
    int sent = TryPublishSend();
    if (sent < 0) {
        int readId = 0;
        m_pChannelProtocol->GetIds(&readId, pWriteId);
        *pWriteId = readId;
        return;
    }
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
