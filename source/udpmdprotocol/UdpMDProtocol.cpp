/*
 * Hands each received market-data record to the default upper, or else to the base's dispatch, and
 * reports a receive error to the error handler as an event.
 */
#include "udpmdprotocol/UdpMDProtocol.h"

CUdpMDProtocol::CUdpMDProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CUdpMDPackage(), new CUdpMDPackage()) {}

CUdpMDProtocol::~CUdpMDProtocol() = default;

int CUdpMDProtocol::Pop(CPackage* package) {
    if (m_pDefaultUpper != nullptr) {
        m_pDefaultUpper->HandlePackage(package, this);
        return 0;
    }
    return CProtocol::Pop(package);
}

int CUdpMDProtocol::OnRecvErrorPackage(CPackage* package) {
    (void)package;
    if (m_pErrorHandler != nullptr) m_pErrorHandler->SendEvent(UDPMD_EVENT_RECV_ERROR, 0, this);
    return 0;
}
