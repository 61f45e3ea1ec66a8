/*
 * Wires a heartbeat layer onto the UDP session's channel protocol and swallows the three events
 * that layer raises.
 */
#include "ptopudpchannelprotocol/PTOPUdpHeartBeatSession.h"

CPTOPUdpHeartBeatSession::CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel,
                                                   int receiveSize)
    : CPTOPUdpSession(reactor, channel, receiveSize),
      m_pHeartBeatProtocol(new CPTOPUdpHeartBeatProtocol(reactor)) {
    m_pHeartBeatProtocol->AttachLower(m_pChannelProtocol, 0);
    // The session receives the layer's events, and heartbeats share its send lock with every other
    // sender.
    m_pHeartBeatProtocol->SetErrorHandler(this);
    m_pHeartBeatProtocol->SetSendLock(GetSendLock());
}

CPTOPUdpHeartBeatSession::~CPTOPUdpHeartBeatSession() {
    delete m_pHeartBeatProtocol;
}

int CPTOPUdpHeartBeatSession::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    switch (nEventID) {
        case PTOPUDP_EVENT_RESERVED:
        case PTOPUDP_EVENT_HEARTBEAT_FAILED:
        case PTOPUDP_EVENT_RECV_ERROR:
            return 0;
        default:
            // Every other event, such as the channel's read failure, keeps the base behaviour.
            return CPTOPUdpSession::HandleEvent(nEventID, dwParam, pParam);
    }
}
