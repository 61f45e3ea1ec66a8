// CUdpMDProtocol: the market-data layer above the UDP heartbeat layer (attached under key 1).
// Each datagram that reaches it is one text record (CUdpMDPackage); it goes to the default upper
// (the session), or else to an upper under identifier 2. Sending adds nothing: a record pushed
// down is one datagram.
//
// Threads: the session's reactor thread; sends under the session's send lock.
#ifndef QOMET_UDPMDPROTOCOL_UDPMDPROTOCOL_H
#define QOMET_UDPMDPROTOCOL_UDPMDPROTOCOL_H

#include "channelprotocol/Protocol.h"
#include "udpmdprotocol/UdpMDPackage.h"

// Sent to the error handler by OnRecvErrorPackage (never raised: every datagram is a unit).
const int UDPMD_EVENT_RECV_ERROR = 0xF001;

class CUdpMDProtocol : public CProtocol {
public:
    explicit CUdpMDProtocol(CReactor* reactor);
    ~CUdpMDProtocol() override;

    // The default upper's HandlePackage (result 0), else the base's dispatch by identifier.
    int Pop(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;
};

#endif
