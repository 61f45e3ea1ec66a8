#include "channelprotocol/Session.h"

#include <ctime>
#include <string>

#include "event/Reactor.h"
#include "network/Channel.h"
#include "utility/FatalError.h"
#include "utility/FilePath.h"

namespace {

// Sessions constructed in this process; the low part of each session identifier. Atomic, as
// several reactor threads may construct sessions at once.
std::atomic<DWORD> g_dwSessionIDBase{0};

}  // namespace

CSession::CSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CEventHandler(reactor),
      m_nSessionID(0),
      m_pChannel(channel),
      m_pChannelProtocol(nullptr),
      m_pCallback(nullptr),
      m_bSuspendRead(false),
      m_pLogFile(nullptr),
      m_bEnded(false),
      m_bDeletePending(false) {
    if (channel == nullptr) RAISE_DESIGN_ERROR("Session without channel");
    DWORD count = g_dwSessionIDBase.fetch_add(1, std::memory_order_relaxed) + 1;
    m_nSessionID = static_cast<DWORD>(std::time(nullptr)) * 65536u + count;
    m_pChannelProtocol = new CChannelProtocol(reactor, channel, receiveSize);
    m_pChannelProtocol->SetErrorHandler(this);
}

CSession::~CSession() {
    delete m_pChannelProtocol;
    m_pChannel->Disconnect();
    delete m_pChannel;
    if (m_pLogFile != nullptr) fclose(m_pLogFile);
}

int CSession::HandleInput() {
    return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput() {
    return m_pChannelProtocol->HandleOutput();
}

void CSession::GetIds(int* pReadId, int* pWriteId) {
    if (m_bDeletePending && m_pReactor != nullptr && PostEvent(SESSION_EVENT_DELETE, 0, this))
        m_bDeletePending = false;
    m_pChannelProtocol->GetIds(pReadId, pWriteId);
    if (m_bSuspendRead.load(std::memory_order_relaxed)) *pReadId = 0;
}

int CSession::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    (void)pParam;
    switch (nEventID) {
        case CHANNEL_EVENT_READ_FAILED:
        case CHANNEL_EVENT_WRITE_FAILED:
            Disconnect(nEventID);
            break;
        case SESSION_EVENT_DELETE:
            // A sender still inside a send (it took the session before the owner forgot it in
            // OnSessionDisconnected) finishes first; it meets the closed channel and leaves.
            m_SendLock.Lock();
            m_SendLock.UnLock();
            delete this;  // nothing of the session is touched after this
            break;
        case SESSION_EVENT_DISCONNECT:
            Disconnect(static_cast<int>(dwParam));
            break;
        default:
            break;
    }
    return 0;
}

bool CSession::ForwardDisconnect(int reason) {
    if (m_pReactor == nullptr || !m_pReactor->IsRunning() || m_pReactor->IsCurrentThread())
        return false;
    // Ended on the reactor thread, where the session's state lives. Posted, so that a caller
    // holding a lock the reactor thread may wait for cannot deadlock; only a full queue makes it
    // wait. Nothing of the session is touched after: it may be deleted by then.
    if (!PostEvent(SESSION_EVENT_DISCONNECT, static_cast<DWORD>(reason), this))
        SendEvent(SESSION_EVENT_DISCONNECT, static_cast<DWORD>(reason), this);
    return true;
}

void CSession::Disconnect(int reason) {
    if (ForwardDisconnect(reason)) return;
    if (HasEnded()) return;
    // An orderly close writes what is cached first; a failing flush has already ended the
    // session with 0x1002 through the channel protocol's event.
    if (reason == 0 && m_pChannelProtocol->Flush() < 0) return;
    if (m_bEnded.exchange(true, std::memory_order_acq_rel)) return;
    // Under the channel protocol's send lock: a sender writes before the close or not at all.
    m_pChannelProtocol->CloseChannel();
    OnChannelLost(reason);
    // Deferred: Disconnect is mostly reached from inside the session's own handlers. A full
    // queue is retried from GetIds on the next pass.
    if (m_pReactor == nullptr || !PostEvent(SESSION_EVENT_DELETE, 0, this)) m_bDeletePending = true;
}

void CSession::OnChannelLost(int reason) {
    if (m_pCallback != nullptr) m_pCallback->OnSessionDisconnected(this, reason);
}

bool CSession::IsChannelWriteBusy() {
    return m_pChannelProtocol->IsWriteBusy();
}

bool CSession::OpenChannelLogFile(const char* path, const char* name) {
    std::string file =
        std::string(path != nullptr ? path : "") + (name != nullptr ? name : "") + ".slog";
    FILE* stream = mfopen(file.c_str(), "ab");
    if (stream == nullptr) return false;
    CloseChannelLogFile();
    m_pLogFile = stream;
    m_pChannel->SetLogFile(stream);
    return true;
}

void CSession::CloseChannelLogFile() {
    if (m_pLogFile == nullptr) return;
    m_pChannel->SetLogFile(nullptr);
    fclose(m_pLogFile);
    m_pLogFile = nullptr;
}

void DisconnectEverySession(CSessionMap* sessions, int reason) {
    while (sessions->GetCount() > 0) {
        CSessionMap::iterator first = sessions->begin();
        CSession* session = first->value;
        sessions->Remove(first->key);
        session->Disconnect(reason);
    }
}
