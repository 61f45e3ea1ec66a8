/*
 * Wires a framing layer onto the session's channel protocol and turns the layer's fatal events
 * into a disconnect; the heartbeat setters only forward to the layer.
 */
#include "framingprotocol/XMPSession.h"

CXMPSession::CXMPSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, XMP_SESSION_RECEIVE_SIZE),
      m_pXMPProtocol(new CXMPProtocol(reactor)) {
    m_pChannelProtocol->SetWriteSize(XMP_SESSION_WRITE_SIZE);
    m_pXMPProtocol->AttachLower(m_pChannelProtocol, 0);
    m_pXMPProtocol->SetErrorHandler(this);
}

CXMPSession::~CXMPSession() {
    // Runs before the CSession destructor, so the layer goes while the channel protocol under it
    // still exists.
    delete m_pXMPProtocol;
}

int CXMPSession::SetHeartbeatTimeout(DWORD seconds) {
    return m_pXMPProtocol->SetHeartbeatTimeout(seconds);
}

void CXMPSession::SetHeartbeatMode(bool adapt) {
    m_pXMPProtocol->SetHeartbeatMode(adapt ? XMP_HEARTBEAT_MODE_ADAPT : 0);
}

int CXMPSession::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    switch (nEventID) {
        case XMP_EVENT_READ_TIMEOUT:
        case XMP_EVENT_WRITE_TIMEOUT:
        case XMP_EVENT_MALFORMED_FRAME:
            Disconnect(nEventID);
            return 0;
        default:
            // The heartbeat warning ends up here.
            return CSession::HandleEvent(nEventID, dwParam, pParam);
    }
}
