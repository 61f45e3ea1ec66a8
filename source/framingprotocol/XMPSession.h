// CXMPSession: a stream session with a framing-and-heartbeat layer on its channel protocol
// (attached under key 0). The layer's silence and malformed-frame events end the session with
// the event code as reason. The base of the front sessions.
//
// Threads: as CSession: handlers, events and the deletion run on the session's reactor thread.
#ifndef QOMET_FRAMINGPROTOCOL_XMPSESSION_H
#define QOMET_FRAMINGPROTOCOL_XMPSESSION_H

#include "channelprotocol/Session.h"
#include "framingprotocol/XMPProtocol.h"

// The receive buffer of the session, and so the most one read asks for: many frames (the largest
// is 4 + 127 + 4096 bytes), so that a busy connection is drained in a few reads instead of one
// read a frame. No larger than the byte count the channel's traffic log records whole.
const int XMP_SESSION_RECEIVE_SIZE = 65535;
// The most one write offers (the send cache's block is as large as the receive buffer): the
// frames gathered in one pass leave in one write where the socket takes them.
const int XMP_SESSION_WRITE_SIZE = XMP_SESSION_RECEIVE_SIZE;

class CXMPSession : public CSession {
public:
    // Takes ownership of channel (as CSession); builds the framing layer on the same reactor and
    // makes the session its error handler.
    CXMPSession(CReactor* reactor, CChannel* channel);
    // Deletes the framing layer, then the CSession part (channel protocol and channel).
    ~CXMPSession() override;

    // Passed to the framing layer; the announced interval is sent at once (it waits in the
    // channel's send buffer until the session is registered).
    int SetHeartbeatTimeout(DWORD seconds);
    void SetHeartbeatMode(bool adapt);

    // 0x2001, 0x2002 and 0x2003 end the session with that reason; the rest goes to CSession.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    CXMPProtocol* GetXMPProtocol() const { return m_pXMPProtocol; }

protected:
    // Constant after construction.
    CXMPProtocol* m_pXMPProtocol;  // owned
};

#endif
