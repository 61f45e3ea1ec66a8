// CPTOPUdpHeartBeatProtocol: the heartbeat layer of a peer-to-peer UDP session, directly above
// the datagram channel protocol. While enabled it sends the 2-byte heartbeat datagram when
// nothing was sent or received for 5 seconds or more (checked by timer 1025 every 5000 ms). Every
// received datagram of exactly 2 bytes is a heartbeat and stops here; all others go up unchanged
// under identifier 1. Silence is never an error: there is no receive timeout.
//
//   heartbeat datagram: 0x60 0x7E  (grave accent, tilde)
//
// Threads: the timer, Pop and heartbeats run on the session's reactor thread; Push may come from
// any thread under the session's send lock, which the timer's heartbeat also takes. The activity
// time is atomic, written by every sender and read by the timer.
#ifndef QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPHEARTBEATPROTOCOL_H
#define QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPHEARTBEATPROTOCOL_H

#include <atomic>
#include <functional>

#include "QometMoxlDataType.h"
#include "channelprotocol/Protocol.h"
#include "datastruct/Package.h"
#include "event/Mutex.h"

// The heartbeat datagram and its length.
const unsigned char PTOPUDP_HEARTBEAT_BYTE0 = 0x60;
const unsigned char PTOPUDP_HEARTBEAT_BYTE1 = 0x7E;
const int PTOPUDP_HEARTBEAT_LENGTH = 2;

// The heartbeat check timer and its interval; a heartbeat goes out when the last activity is
// more than PTOPUDP_HEARTBEAT_IDLE_SECONDS old.
const int PTOPUDP_TIMER_HEARTBEAT = 1025;
const int PTOPUDP_HEARTBEAT_INTERVAL_MS = 5000;
const DWORD PTOPUDP_HEARTBEAT_IDLE_SECONDS = 4;

// Events sent to the error handler (the session ignores all three): 0x3002 a heartbeat could not
// be sent; 0x3003 a malformed unit (never raised: every datagram is a unit); 0x3001 is reserved.
const int PTOPUDP_EVENT_RESERVED = 0x3001;
const int PTOPUDP_EVENT_HEARTBEAT_FAILED = 0x3002;
const int PTOPUDP_EVENT_RECV_ERROR = 0x3003;

// The unit of the heartbeat layer: a whole datagram, handed up under identifier 1; it adds no
// header.
class CPTOPUdpHeartBeatPackage : public CPackage {
public:
    DWORD GetActiveID() override { return 1; }
    int ValidPackage() override { return Length(); }
    int MakePackage() override { return 0; }
    // Writes the heartbeat datagram at the start of the buffer (a new small buffer when there is
    // none or it is too small; a zero byte follows outside the window), sets the window to it,
    // returns 2.
    int MakePTOPUdpHeartBeatPackage();
};

class CPTOPUdpHeartBeatProtocol : public CProtocol {
public:
    // Whole seconds on a clock that never steps.
    typedef std::function<DWORD()> TClock;

    // Heartbeat off; the last activity is the reactor's clock now.
    explicit CPTOPUdpHeartBeatProtocol(CReactor* reactor);
    ~CPTOPUdpHeartBeatProtocol() override;

    // Starts (timer 1025, 5000 ms) or stops the heartbeat; the current setting does nothing.
    void EnableHeartbeat(bool enable);
    bool IsHeartbeatEnabled() const { return m_bHeartbeatEnabled; }
    // Sends one heartbeat datagram now; on failure tells the error handler (0x3002). The send
    // result.
    int SendHeartBeat();

    // Notes the activity, then sends the package down unchanged.
    int Push(CPackage* package, CProtocol* upper) override;
    // Notes the activity; drops a 2-byte datagram (or gives it to the default upper when one is
    // set), hands every other one up under identifier 1.
    int Pop(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;
    // Timer 1025: a heartbeat when enabled and idle for more than 4 seconds.
    void OnTimer(int nIDEvent) override;

    // Replaces the clock (the reactor's monotonic seconds by default) and restarts the activity
    // time from it. Call before the stack is used.
    void SetClock(TClock clock);
    // The lock the timer's heartbeat holds while sending (the session's send lock; not owned).
    void SetSendLock(CMutex* lock) { m_pSendLock = lock; }
    DWORD GetLastActivity() const { return m_nLastActivity.load(std::memory_order_relaxed); }

private:
    DWORD Now() const;
    int SendHeartBeatLocked();

    // constant after set-up
    TClock m_clock;
    CMutex* m_pSendLock;  // not owned; may be null
    // written by every sender and the reactor thread
    std::atomic<DWORD> m_nLastActivity;
    // reactor thread
    bool m_bHeartbeatEnabled;
};

#endif
