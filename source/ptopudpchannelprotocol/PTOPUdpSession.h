// CPTOPUdpSession: a session on one peer-to-peer UDP channel: the channel, the datagram channel
// protocol at the bottom of its stack (one datagram read is one unit handed up under identifier
// 0; one package pushed down is one datagram, nothing buffered), a 32-bit identifier, and its end
// reported once to a CPTOPUdpSessionCallback. The base of the heartbeat session and of the UDP
// market-data session.
//
// Threads: as CSession: handlers, the end and the deletion run on the session's reactor thread;
// Disconnect called on another thread while the reactor runs is handed to the reactor thread.
// Senders into the stack hold GetSendLock() for the whole send (the layers share one send
// package each). The session deletes itself on the reactor's next pass after its end; its owner
// forgets it in OnSessionDisconnected.
#ifndef QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSION_H
#define QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSION_H

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"

class CPTOPUdpSession;

// The bottom layer of a UDP session: the channel protocol on a datagram channel, which reads one
// datagram into the window's start per read (up to CHANNEL_MAX_READS_PER_INPUT per input event,
// each handed up alone) and writes each pushed package as one datagram (0 when written whole,
// -1 otherwise: a datagram that would block is dropped). A failed read sends 0x1001.
typedef CChannelProtocol CPTOPUdpChannelProtocol;

class CPTOPUdpSessionCallback {
public:
    virtual void OnSessionConnected(CPTOPUdpSession* session) = 0;
    // The session's end, once, with its reason (0x1001 read failure, 0 an orderly end); the
    // session is deleted on the reactor's next pass, so the owner forgets it here.
    virtual void OnSessionDisconnected(CPTOPUdpSession* session, int reason) = 0;
    virtual void OnSessionWarning(CPTOPUdpSession* session, int code, int param) = 0;

protected:
    ~CPTOPUdpSessionCallback() = default;
};

class CPTOPUdpSession : public CSession {
public:
    // Takes ownership of channel (REQUIRES: not null); receiveSize bounds one datagram (a longer
    // one is cut to it).
    CPTOPUdpSession(CReactor* reactor, CChannel* channel, int receiveSize);
    ~CPTOPUdpSession() override;

    // Tells the UDP callback, if any, of the end.
    void OnChannelLost(int reason) override;

    // The owner told of the end (not owned); set before the session is registered.
    void SetCallback(CPTOPUdpSessionCallback* callback) { m_pUdpCallback = callback; }
    CPTOPUdpSessionCallback* GetCallback() const { return m_pUdpCallback; }

private:
    CPTOPUdpSessionCallback* m_pUdpCallback;  // not owned
};

#endif
