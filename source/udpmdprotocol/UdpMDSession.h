// CUdpMDSession: the UDP market-data session: a heartbeat session (heartbeat off until enabled)
// with the market-data layer on top, handing every received text record to its
// CUdpMDSessionCallback. 2-byte datagrams are heartbeats and never reach the handler.
//
// Threads: the handler is called on the session's reactor thread, once per datagram, and must
// decode the record during the call (the package is valid only then). It may end the session
// from inside the call (Disconnect): the session is deleted on the reactor's next pass.
// SendRequestPackage may be called on any thread while the session lives; it sends under the
// session's send lock.
#ifndef QOMET_UDPMDPROTOCOL_UDPMDSESSION_H
#define QOMET_UDPMDPROTOCOL_UDPMDSESSION_H

#include "ptopudpchannelprotocol/PTOPUdpHeartBeatSession.h"
#include "udpmdprotocol/UdpMDPackage.h"
#include "udpmdprotocol/UdpMDProtocol.h"

class CUdpMDSession;

class CUdpMDSessionCallback {
public:
    // One received record; the result is ignored (0 by convention).
    virtual int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) = 0;

protected:
    ~CUdpMDSessionCallback() = default;
};

class CUdpMDSession : public CProtocolCallback, public CPTOPUdpHeartBeatSession {
public:
    // Takes ownership of channel (REQUIRES: not null). receiveSize bounds one datagram.
    CUdpMDSession(CReactor* reactor, CChannel* channel,
                  int receiveSize = PTOPUDP_SESSION_RECEIVE_SIZE);
    // Deletes the market-data layer, then the heartbeat session part.
    ~CUdpMDSession() override;

    // A record from the own market-data layer goes to the handler; anything else is dropped.
    int HandlePackage(CPackage* package, CProtocol* from) override;
    // 0x3001-0x3003 and 0xF001 are ignored; the rest as CPTOPUdpSession (0x1001 ends it).
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // The handler of received records (not owned; null drops them). Set before registration.
    void RegisterPackageHandler(CUdpMDSessionCallback* handler) { m_pHandler = handler; }
    // Sends the record as one datagram (counted as activity by the heartbeat layer); 0 when
    // written whole, negative otherwise (a closed channel, a datagram that would block).
    int SendRequestPackage(CUdpMDPackage* package);

    CUdpMDProtocol* GetMDProtocol() const { return m_pMDProtocol; }

private:
    CUdpMDProtocol* m_pMDProtocol;      // owned; constant after construction
    CUdpMDSessionCallback* m_pHandler;  // not owned
};

#endif
