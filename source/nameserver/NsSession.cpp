/*
 * Wires a headerless protocol over the session's channel protocol, with the session itself as that
 * protocol's upper and error handler, so every received chunk comes back through HandlePackage and
 * on to the registered callback.
 */
#include "nameserver/NsSession.h"

#include "event/Mutex.h"

CNsProtocol::CNsProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CNsPackage(), new CNsPackage()) {}

CNsSession::CNsSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, NS_SESSION_RECEIVE_SIZE),
      m_pNsProtocol(new CNsProtocol(reactor)),
      m_pNsCallback(nullptr) {
    m_pNsProtocol->AttachLower(m_pChannelProtocol, 0);
    m_pNsProtocol->SetDefaultUpper(this);
    m_pNsProtocol->SetErrorHandler(this);
}

CNsSession::~CNsSession() {
    delete m_pNsProtocol;
}

int CNsSession::Send(CNsPackage* package) {
    CMutexGuard1 guard(GetSendLock());
    return m_pNsProtocol->Send(package, nullptr);
}

int CNsSession::HandlePackage(CPackage* package, CProtocol* from) {
    // Chunks from elsewhere, or that arrive before a callback is registered, are dropped with 0.
    if (from != m_pNsProtocol || m_pNsCallback == nullptr) return 0;
    return m_pNsCallback->HandlePackage(static_cast<CNsPackage*>(package), this);
}

void CNsSession::Disconnect(int reason) {
    if (ForwardDisconnect(reason)) return;
    if (!HasEnded() && m_pNsCallback != nullptr) m_pNsCallback->OnNsSessionDisconnected(reason);
    CSession::Disconnect(reason);
}
