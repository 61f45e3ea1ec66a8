// CPTOPUdpHeartBeatSession: a UDP session with the heartbeat layer attached above its channel
// protocol (key 0). The heartbeat is off until EnableHeartbeat; the layer's events are ignored,
// so neither a failed heartbeat nor silence ever ends the session. The base of the UDP
// market-data session.
//
// Threads: as CPTOPUdpSession. The heartbeat layer sends under the session's send lock.
#ifndef QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPHEARTBEATSESSION_H
#define QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPHEARTBEATSESSION_H

#include "ptopudpchannelprotocol/PTOPUdpHeartBeatProtocol.h"
#include "ptopudpchannelprotocol/PTOPUdpSession.h"

// The default receive size of a heartbeat session: the largest datagram it hands up whole.
const int PTOPUDP_SESSION_RECEIVE_SIZE = 1024;

class CPTOPUdpHeartBeatSession : public CPTOPUdpSession {
public:
    // Takes ownership of channel (REQUIRES: not null).
    CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel,
                             int receiveSize = PTOPUDP_SESSION_RECEIVE_SIZE);
    // Deletes the heartbeat layer, then the CPTOPUdpSession part.
    ~CPTOPUdpHeartBeatSession() override;

    // 0x3001 to 0x3003 are ignored; the rest goes to CSession (0x1001 ends the session).
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    void EnableHeartbeat(bool enable) { m_pHeartBeatProtocol->EnableHeartbeat(enable); }
    CPTOPUdpHeartBeatProtocol* GetHeartBeatProtocol() const { return m_pHeartBeatProtocol; }

protected:
    CPTOPUdpHeartBeatProtocol* m_pHeartBeatProtocol;  // owned; constant after construction
};

#endif
