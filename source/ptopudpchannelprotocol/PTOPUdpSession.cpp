/*
 * Reports a UDP session's end to its owner's callback.
 */
#include "ptopudpchannelprotocol/PTOPUdpSession.h"

CPTOPUdpSession::CPTOPUdpSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CSession(reactor, channel, receiveSize), m_pUdpCallback(nullptr) {}

CPTOPUdpSession::~CPTOPUdpSession() = default;

void CPTOPUdpSession::OnChannelLost(int reason) {
    // With no callback set, the end goes unreported.
    if (m_pUdpCallback != nullptr) m_pUdpCallback->OnSessionDisconnected(this, reason);
}
