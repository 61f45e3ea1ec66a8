// CQometMdReceiverSink: the engine as the UDP and multicast market-data receivers see it. A
// receiver owns its socket, its session or group membership and (for multicast) the local
// subscription filter; it hands every received market-data text record to the sink, which
// decodes it, completes it from the depth-market-data cache and calls the application.
//
// Threads: every operation is called on the calling receiver's own reactor thread, never on the
// engine's. The sink may call the application from there.
#ifndef QOMET_USERAPI_KA_QOMETMDRECEIVERSINK_H
#define QOMET_USERAPI_KA_QOMETMDRECEIVERSINK_H

#include "MoxData.h"
#include "udpmdprotocol/UdpMDPackage.h"

class CQometMulticastFilter;

class CQometMdReceiverSink {
public:
    // One depth or for-quote text record (its window is the datagram; valid only during the
    // call). filter: null for the UDP receiver (every record is delivered); the multicast
    // receiver's filter otherwise, which then decides delivery, and a depth record also takes
    // the cached banding prices.
    virtual void OnMarketDataRecord(CUdpMDPackage* record, const CQometMulticastFilter* filter) = 0;
    // The first datagram from the announced sender since the last join: the channel works.
    virtual void OnMulticastChannelReady(const CMOXMulticastGroupInfoField& group) = 0;

protected:
    ~CQometMdReceiverSink() = default;
};

#endif
