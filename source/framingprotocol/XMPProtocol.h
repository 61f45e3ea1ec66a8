// CXMPProtocol: the framing-and-heartbeat layer. It cuts the byte stream of a stream channel into
// frames (CXMPPackage) and hands each to the upper attached under the frame's type, carries the
// two control frames (keep-alive, heartbeat interval) and watches the connection for silence:
// once a second (timer 1) it ends the session after the read timeout, warns after the warning
// timeout and sends a keep-alive when nothing was sent for the peer's interval.
//
// Threads: receiving, the timer and the control frames run on the session's reactor thread. Push
// is also called by application threads; its send frame is shared, so the owner serialises sends.
// The last write time is atomic, being written by senders and read by the timer.
#ifndef QOMET_FRAMINGPROTOCOL_XMPPROTOCOL_H
#define QOMET_FRAMINGPROTOCOL_XMPPROTOCOL_H

#include <atomic>
#include <functional>

#include "QometMoxlDataType.h"
#include "channelprotocol/Protocol.h"
#include "framingprotocol/XMPPackage.h"

// Events sent to the error handler (the session). The first three end the session with the
// event code as reason; the warning carries the silent seconds as parameter.
const int XMP_EVENT_READ_TIMEOUT = 0x2001;       // nothing received within the read timeout
const int XMP_EVENT_WRITE_TIMEOUT = 0x2002;      // a keep-alive could not be sent
const int XMP_EVENT_MALFORMED_FRAME = 0x2003;    // a frame that breaks the layout
const int XMP_EVENT_HEARTBEAT_WARNING = 0x2101;  // nothing received within the warning timeout

// The layer's one timer: the heartbeat check, every 1000 ms.
const int XMP_TIMER_HEARTBEAT = 1;

// Heartbeat mode bit: adapt the own read timeout to the interval the peer announces.
const DWORD XMP_HEARTBEAT_MODE_ADAPT = 1;

class CXMPProtocol : public CProtocol {
public:
    // The clock the layer reads: whole seconds on a clock that never steps.
    typedef std::function<DWORD()> TClock;

    // Header reserve 133, write timeout 15 s, read timeout 30 s, warning timeout 20 s, the three
    // reference times set to the reactor's clock; starts the heartbeat timer.
    explicit CXMPProtocol(CReactor* reactor);
    ~CXMPProtocol() override;

    // Sets the read timeout (at least 4) and the warning timeout (seconds / 2) and asks the peer
    // to send at least every (read timeout - 1) / 3 seconds. Returns that send's result, or 0
    // with nothing changed when seconds equals the current read timeout.
    int SetHeartbeatTimeout(DWORD seconds);
    void SetHeartbeatMode(DWORD mode) { m_nHeartbeatMode = mode; }
    // Stored only; the heartbeat timing does not use them.
    void SetReadTimeOutSeconds(long seconds) { m_nReadTimeOutSeconds = seconds; }
    void SetWriteTimeOutSeconds(long seconds) { m_nWriteTimeOutSeconds = seconds; }
    // Starts (true) or stops (false) the heartbeat timer; asking for the current state does
    // nothing.
    void EnableHeartbeat(bool enable);

    // Sends a keep-alive frame; the send result.
    int SendHeartbeat();
    // Sends a heartbeat-interval frame carrying seconds; the send result.
    int SendWriteTimeout(DWORD seconds);
    // Takes a received heartbeat-interval frame into account: a 4-byte interval becomes the
    // write timeout (and, in adapting mode, sets the read timeout to 3 * interval + 4).
    void SetWriteTimeout(CXMPPackage* frame);

    // Sends an upper layer's package as one frame whose type is the upper's key; -1, nothing
    // written, for a package longer than XMP_MAX_CONTENT_LENGTH.
    int Push(CPackage* package, CProtocol* upper) override;
    // Takes a received frame: notes the time, applies a heartbeat interval, hands everything
    // else to the upper under its type (keep-alives are dropped there).
    int Pop(CPackage* package) override;
    // A malformed frame: tells the error handler (XMP_EVENT_MALFORMED_FRAME); result 0.
    int OnRecvErrorPackage(CPackage* package) override;
    // Timer 1: the silence checks; other timers are ignored.
    void OnTimer(int nIDEvent) override;

    // Replaces the clock (the reactor's monotonic seconds by default), for instance with a
    // controllable one, and
    // restarts the three reference times from it. Call before the stack is used.
    void SetClock(TClock clock);

    DWORD GetReadTimeout() const { return m_nReadTimeout; }
    DWORD GetWarningTimeout() const { return m_nWarningTimeout; }
    DWORD GetWriteTimeout() const { return m_nWriteTimeout; }
    DWORD GetHeartbeatMode() const { return m_nHeartbeatMode; }
    bool IsHeartbeatEnabled() const { return m_bHeartbeatEnabled; }

private:
    DWORD Now() const;
    // Sends a type-0 frame without content carrying one extension entry.
    int SendControl(unsigned char tag, unsigned char length, const unsigned char* data);
    void NotifyErrorHandler(int event, DWORD param);

    // Constant after construction (SetClock is set-up).
    CXMPPackage* m_pRecvFrame;  // the base's receive package
    CXMPPackage* m_pSendFrame;  // the base's send package
    TClock m_clock;

    // Written by every sender, read by the timer.
    std::atomic<DWORD> m_nLastWriteTime;

    // Reactor thread only.
    DWORD m_nLastReadTime;
    DWORD m_nLastWarningTime;
    bool m_bHeartbeatEnabled;
    DWORD m_nWriteTimeout;
    DWORD m_nReadTimeout;
    DWORD m_nWarningTimeout;
    DWORD m_nHeartbeatMode;
    long m_nReadTimeOutSeconds;
    long m_nWriteTimeOutSeconds;
};

#endif
