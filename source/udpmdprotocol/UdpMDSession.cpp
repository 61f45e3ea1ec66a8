/*
 * Stacks the market-data layer on the heartbeat layer, makes the session its upper and error
 * handler, and forwards each record from that layer to the registered handler.
 */
#include "udpmdprotocol/UdpMDSession.h"

CUdpMDSession::CUdpMDSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CPTOPUdpHeartBeatSession(reactor, channel, receiveSize),
      m_pMDProtocol(new CUdpMDProtocol(reactor)),
      m_pHandler(nullptr) {
    m_pMDProtocol->AttachLower(m_pHeartBeatProtocol, 1);
    m_pMDProtocol->SetDefaultUpper(this);
    m_pMDProtocol->SetErrorHandler(this);
}

CUdpMDSession::~CUdpMDSession() {
    delete m_pMDProtocol;
}

int CUdpMDSession::HandlePackage(CPackage* package, CProtocol* from) {
    // Packages from any other layer, or arriving while no handler is registered, are dropped with
    // result 0.
    if (from != m_pMDProtocol || m_pHandler == nullptr) return 0;
    return m_pHandler->HandlePackage(static_cast<CUdpMDPackage*>(package), this);
}

int CUdpMDSession::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    if (nEventID == UDPMD_EVENT_RECV_ERROR) return 0;
    return CPTOPUdpHeartBeatSession::HandleEvent(nEventID, dwParam, pParam);
}

int CUdpMDSession::SendRequestPackage(CUdpMDPackage* package) {
    CMutexGuard1 guard(GetSendLock());
    return m_pMDProtocol->Send(package, nullptr);
}
