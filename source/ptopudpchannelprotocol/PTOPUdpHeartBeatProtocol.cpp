/*
 * Implements the heartbeat layer. Every push and pop stamps the activity time from Now(). The
 * reactor thread's timer compares that stamp with the current time and, when it is old enough,
 * builds one heartbeat package and sends it under the session's send lock. Received 2-byte
 * datagrams stop here, all others go on through CProtocol::Pop, and send and receive failures
 * become events for the error handler.
 */
#include "ptopudpchannelprotocol/PTOPUdpHeartBeatProtocol.h"

#include "event/Reactor.h"

namespace {

// The buffer of one heartbeat: the two bytes and the zero after them.
const int kHeartBeatBufferSize = 4;

}  // namespace

int CPTOPUdpHeartBeatPackage::MakePTOPUdpHeartBeatPackage() {
    CPackageBuffer* buffer = GetPackageBuffer();
    // The existing buffer is reused when it already holds 4 bytes; the window then covers only its
    // first 2.
    if (buffer == nullptr || buffer->Length() < kHeartBeatBufferSize)
        ConstructAllocate(kHeartBeatBufferSize, 0);
    char* p = GetPackageBuffer()->Data();
    p[0] = static_cast<char>(PTOPUDP_HEARTBEAT_BYTE0);
    p[1] = static_cast<char>(PTOPUDP_HEARTBEAT_BYTE1);
    p[2] = '\0';
    SetData(p, PTOPUDP_HEARTBEAT_LENGTH);
    return PTOPUDP_HEARTBEAT_LENGTH;
}

CPTOPUdpHeartBeatProtocol::CPTOPUdpHeartBeatProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CPTOPUdpHeartBeatPackage(), new CPTOPUdpHeartBeatPackage()),
      m_pSendLock(nullptr),
      m_nLastActivity(0),
      m_bHeartbeatEnabled(false) {
    // m_clock is still empty here, so the stamp comes from the reactor, or is 0 when there is
    // none.
    m_nLastActivity = Now();
}

CPTOPUdpHeartBeatProtocol::~CPTOPUdpHeartBeatProtocol() = default;

DWORD CPTOPUdpHeartBeatProtocol::Now() const {
    if (m_clock) return m_clock();
    if (m_pReactor == nullptr) return 0;
    return m_pReactor->GetMonoTime();
}

void CPTOPUdpHeartBeatProtocol::SetClock(TClock clock) {
    m_clock = std::move(clock);
    // Restamped so that the next idle time is never the difference of readings from two different
    // clocks.
    m_nLastActivity = Now();
}

void CPTOPUdpHeartBeatProtocol::EnableHeartbeat(bool enable) {
    if (enable == m_bHeartbeatEnabled) return;
    m_bHeartbeatEnabled = enable;
    // Without a reactor only the flag changes and no timer is set, so OnTimer never sends a
    // heartbeat.
    if (m_pReactor == nullptr) return;
    if (enable)
        SetTimer(PTOPUDP_TIMER_HEARTBEAT, PTOPUDP_HEARTBEAT_INTERVAL_MS);
    else
        KillTimer(PTOPUDP_TIMER_HEARTBEAT);
}

int CPTOPUdpHeartBeatProtocol::SendHeartBeat() {
    // The lock is taken so the heartbeat does not go down while another sender's package is in the
    // stack.
    if (m_pSendLock == nullptr) return SendHeartBeatLocked();
    CMutexGuard1 guard(m_pSendLock);
    return SendHeartBeatLocked();
}

int CPTOPUdpHeartBeatProtocol::SendHeartBeatLocked() {
    CPTOPUdpHeartBeatPackage* package = new CPTOPUdpHeartBeatPackage();
    package->ConstructAllocate(kHeartBeatBufferSize, 0);
    package->MakePTOPUdpHeartBeatPackage();
    // Stamped before the send, so a failed heartbeat still counts as activity and the next try
    // waits a full idle period.
    m_nLastActivity = Now();
    int result = Send(package, nullptr);
    package->Release();
    // Posted, not sent: a heartbeat may be sent on a thread that holds a lock the reactor
    // thread is waiting for, and nobody needs the event's result.
    if (result < 0 && m_pErrorHandler != nullptr)
        m_pErrorHandler->PostEvent(PTOPUDP_EVENT_HEARTBEAT_FAILED, 0, this);
    return result;
}

int CPTOPUdpHeartBeatProtocol::Push(CPackage* package, CProtocol* upper) {
    m_nLastActivity = Now();
    return CProtocol::Push(package, upper);
}

int CPTOPUdpHeartBeatProtocol::Pop(CPackage* package) {
    m_nLastActivity = Now();
    // Only the length marks a heartbeat: any 2-byte datagram stops here, whatever its bytes.
    if (package->Length() == PTOPUDP_HEARTBEAT_LENGTH) {
        if (m_pDefaultUpper != nullptr) return m_pDefaultUpper->HandlePackage(package, this);
        return 0;
    }
    return CProtocol::Pop(package);
}

int CPTOPUdpHeartBeatProtocol::OnRecvErrorPackage(CPackage* package) {
    (void)package;
    if (m_pErrorHandler != nullptr) m_pErrorHandler->SendEvent(PTOPUDP_EVENT_RECV_ERROR, 0, this);
    return 0;
}

void CPTOPUdpHeartBeatProtocol::OnTimer(int nIDEvent) {
    if (nIDEvent != PTOPUDP_TIMER_HEARTBEAT || !m_bHeartbeatEnabled) return;
    // Example: last activity at 100 and the timer fires at 105, so idle is 5 > 4 and a heartbeat
    // goes. A push at 102 instead gives idle 3 at 105, and the heartbeat waits for the firing at
    // 110.
    DWORD idle = Now() - m_nLastActivity.load(std::memory_order_relaxed);
    if (idle > PTOPUDP_HEARTBEAT_IDLE_SECONDS) SendHeartBeat();
}
