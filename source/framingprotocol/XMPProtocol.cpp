/*
 * Runs the framing layer's sending, receiving and silence checks in whole seconds from the layer's
 * clock. Sends set the last write time, and each received frame sets the last read and warning
 * times. The once-a-second timer compares each of these with its timeout. A received
 * heartbeat-interval frame sets the write timeout, and SetHeartbeatTimeout announces this side's
 * interval.
 */
#include "framingprotocol/XMPProtocol.h"

#include "event/Reactor.h"

namespace {

const DWORD DEFAULT_WRITE_TIMEOUT = 15;
const DWORD DEFAULT_READ_TIMEOUT = 30;
const DWORD DEFAULT_WARNING_TIMEOUT = 20;
// The smallest read timeout makes the announced interval (4 - 1) / 3 = 1 second rather than 0.
const DWORD MIN_READ_TIMEOUT = 4;
const int HEARTBEAT_PERIOD_MS = 1000;

}  // namespace

CXMPProtocol::CXMPProtocol(CReactor* reactor)
    : CProtocol(reactor, XMP_MAX_HEADER_LENGTH, new CXMPPackage, new CXMPPackage),
      m_nLastWriteTime(0),
      m_nLastReadTime(0),
      m_nLastWarningTime(0),
      m_bHeartbeatEnabled(false),
      m_nWriteTimeout(DEFAULT_WRITE_TIMEOUT),
      m_nReadTimeout(DEFAULT_READ_TIMEOUT),
      m_nWarningTimeout(DEFAULT_WARNING_TIMEOUT),
      m_nHeartbeatMode(0),
      m_nReadTimeOutSeconds(0),
      m_nWriteTimeOutSeconds(0) {
    m_pRecvFrame = static_cast<CXMPPackage*>(m_pRecvPackage);
    m_pSendFrame = static_cast<CXMPPackage*>(m_pSendPackage);
    // An empty clock falls back to the reactor. This also starts the three reference times, which,
    // left at 0, could trip the read timeout on the first tick.
    SetClock(TClock());
    // The flag starts false, so this call sets the timer instead of returning early.
    EnableHeartbeat(true);
}

CXMPProtocol::~CXMPProtocol() = default;

void CXMPProtocol::SetClock(TClock clock) {
    m_clock = std::move(clock);
    DWORD now = Now();
    m_nLastWriteTime = now;
    m_nLastReadTime = now;
    m_nLastWarningTime = now;
}

DWORD CXMPProtocol::Now() const {
    if (m_clock) return m_clock();
    // Elapsed times only: the monotonic seconds, which a step of the time of day leaves alone.
    return m_pReactor->GetMonoTime();
}

void CXMPProtocol::EnableHeartbeat(bool enable) {
    if (enable == m_bHeartbeatEnabled) return;
    m_bHeartbeatEnabled = enable;
    if (enable)
        SetTimer(XMP_TIMER_HEARTBEAT, HEARTBEAT_PERIOD_MS);
    else
        KillTimer(XMP_TIMER_HEARTBEAT);
}

int CXMPProtocol::SetHeartbeatTimeout(DWORD seconds) {
    if (seconds == m_nReadTimeout) return 0;
    m_nWarningTimeout = seconds / 2;
    m_nReadTimeout = seconds < MIN_READ_TIMEOUT ? MIN_READ_TIMEOUT : seconds;
    // For 30 seconds: warning 15, read 30, announced (30 - 1) / 3 = 9. For 2: warning 1, read 4,
    // announced 1.
    return SendWriteTimeout((m_nReadTimeout - 1) / 3);
}

int CXMPProtocol::SendControl(unsigned char tag, unsigned char length, const unsigned char* data) {
    // A fresh frame with headroom for this layer and those below, and no content.
    CXMPPackage frame;
    frame.ConstructAllocate(0, m_nReserve);
    frame.SetType(XMPTypeNone);
    frame.SetExtHeader(tag, length, data);
    m_nLastWriteTime = Now();
    return Send(&frame, nullptr);
}

int CXMPProtocol::SendHeartbeat() {
    return SendControl(XMPTagKeepAlive, 0, nullptr);
}

int CXMPProtocol::SendWriteTimeout(DWORD seconds) {
    unsigned char data[4] = {
        static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
        static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
    return SendControl(XMPTagHeartbeatInterval, sizeof(data), data);
}

void CXMPProtocol::SetWriteTimeout(CXMPPackage* frame) {
    if (frame->GetExtDataLength() != 4) return;
    const unsigned char* data = frame->GetExtData();
    DWORD interval = (static_cast<DWORD>(data[0]) << 24) | (static_cast<DWORD>(data[1]) << 16) |
                     (static_cast<DWORD>(data[2]) << 8) | data[3];
    m_nWriteTimeout = interval;
    // A peer interval of 9 gives SetHeartbeatTimeout(31): read 31, warning 15, announced 10.
    if (m_nHeartbeatMode & XMP_HEARTBEAT_MODE_ADAPT) SetHeartbeatTimeout(3 * interval + 4);
}

int CXMPProtocol::Push(CPackage* package, CProtocol* upper) {
    // The receiver rejects a frame of more content: such a package never goes out.
    if (package->Length() > XMP_MAX_CONTENT_LENGTH) return -1;
    m_pSendFrame->SetType(upper != nullptr ? static_cast<unsigned char>(upper->GetKey()) : 0);
    m_nLastWriteTime = Now();
    return CProtocol::Push(package, upper);
}

int CXMPProtocol::Pop(CPackage* package) {
    DWORD now = Now();
    m_nLastReadTime = now;
    // Any received frame counts, so warnings count from the last read.
    m_nLastWarningTime = now;
    // Only a frame this layer parsed is checked; a heartbeat interval is consumed here and never
    // reaches an upper.
    if (package == m_pRecvFrame && m_pRecvFrame->GetType() == XMPTypeNone &&
        m_pRecvFrame->GetExtTag() == XMPTagHeartbeatInterval) {
        SetWriteTimeout(m_pRecvFrame);
        return 0;
    }
    return CProtocol::Pop(package);
}

int CXMPProtocol::OnRecvErrorPackage(CPackage* package) {
    (void)package;
    NotifyErrorHandler(XMP_EVENT_MALFORMED_FRAME, 0);
    return 0;
}

void CXMPProtocol::NotifyErrorHandler(int event, DWORD param) {
    if (m_pErrorHandler != nullptr) m_pErrorHandler->SendEvent(event, param, this);
}

void CXMPProtocol::OnTimer(int nIDEvent) {
    if (nIDEvent != XMP_TIMER_HEARTBEAT) return;
    DWORD now = Now();
    // With the last read at 69 and a read timeout of 30, the event comes at 100, and that tick
    // does nothing more.
    if (now - m_nLastReadTime > m_nReadTimeout) {
        NotifyErrorHandler(XMP_EVENT_READ_TIMEOUT, 0);
        return;
    }
    if (now - m_nLastWriteTime.load() >= m_nWriteTimeout) {
        if (SendHeartbeat() < 0) {
            NotifyErrorHandler(XMP_EVENT_WRITE_TIMEOUT, 0);
            return;
        }
        now = Now();
    }
    if (now - m_nLastWarningTime > m_nWarningTimeout) {
        if (m_pErrorHandler != nullptr) {
            // With a warning timeout of 15 and silence from 0, warnings come at 16 and 32, each
            // carrying 16.
            NotifyErrorHandler(XMP_EVENT_HEARTBEAT_WARNING, now - m_nLastWarningTime);
            now = Now();
        }
        m_nLastWarningTime = now;
    }
}
