/*
 * Runs the UDP market-data receiver. Requests from the engine's thread are noted under
 * m_requestLock and taken up on the receiver's reactor thread by TakeRequests, either through a
 * posted task or through the login timer. That thread writes the login on the current session and
 * repeats it each second until a login response arrives. The connection callbacks track which
 * session is current, and HandlePackage passes depth and for-quote records to the sink.
 */
#include "userapi_ka/UdpMDUserApiImplBase.h"

#include "event/Thread.h"
#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"

namespace {

// Second half of the line PrintNoThread writes; StartThreads runs again on every ReqUdpUserLogin.
const char kThreadAgain[] = "tried again at the next login";

}  // namespace

CUdpMDUserApiImplBase::CUdpMDUserApiImplBase(CSelectReactor* reactor, CQometMdReceiverSink* sink)
    : CPTOPUdpSessionFactory(reactor, 1),
      m_reactorOwned(reactor),
      m_sink(sink),
      m_bInitCalled(false),
      m_bLoginRequested(false),
      m_requestedSessionId(0),
      m_bDisconnectRequested(false),
      m_tcpSessionId(0),
      m_session(nullptr),
      m_acknowledged(false),
      m_hasSession(false),
      m_loginsWritten(0) {
    // The "udpp" transport registers itself at load; this reference keeps it linked in.
    static CNetworkFactory* volatile udpTransport = &CPTOPUdpNetworkFactory::m_instance;
    (void)udpTransport;
    m_loginPackage.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    // The timer runs from construction, so a request whose posted task a full queue refused is
    // still taken up within one interval.
    SetTimer(QOMET_UDP_LOGIN_TIMER, QOMET_UDP_LOGIN_INTERVAL_MS);
}

CUdpMDUserApiImplBase::~CUdpMDUserApiImplBase() {
    KillTimer(QOMET_UDP_LOGIN_TIMER);
    Stop();
}

void CUdpMDUserApiImplBase::RegisterFront(const char* location) {
    RegisterConnecter(location);
}

void CUdpMDUserApiImplBase::Init() {
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        m_bInitCalled = true;
    }
    StartThreads();
}

bool CUdpMDUserApiImplBase::StartThreads() {
    std::lock_guard<std::mutex> guard(m_startLock);
    // Before Init nothing starts; a ReqUdpUserLogin arriving earlier only notes its request.
    if (!m_bInitCalled) return false;
    // The reactor's thread ends only in Release: one there runs.
    if (!m_reactorOwned->HasThread() && !m_reactorOwned->Create()) {
        PrintNoThread("the UDP market-data receiver", kThreadAgain);
        return false;
    }
    // Reached only when the reactor has a thread, since the connecter hands its channels to it.
    if (!Start()) {
        PrintNoThread("the UDP market-data connecter", kThreadAgain);
        return false;
    }
    return true;
}

bool CUdpMDUserApiImplBase::Join() {
    return m_reactorOwned->Join();
}

void CUdpMDUserApiImplBase::Release() {
    // Copied because delete this frees the member that holds it.
    CSelectReactor* reactor = m_reactorOwned;
    // The connecter thread hands channels to the reactor thread: it ends first.
    Stop();
    if (reactor->HasThread()) {
        reactor->Stop(255);
        reactor->Join();
    }
    delete this;
    // Deleted after the receiver, so the receiver's destructor (KillTimer, Stop) still has its
    // reactor.
    delete reactor;
}

void CUdpMDUserApiImplBase::ReqUdpUserLogin(unsigned int sessionId) {
    StartThreads();
    {
        CMutexGuard1 guard(&m_requestLock);
        // A later login overwrites a noted one; only the latest session id is sent.
        m_bLoginRequested = true;
        m_requestedSessionId = sessionId;
    }
    // A full queue refuses the post; the login timer takes the request up then.
    PostToReactor([this] { TakeRequests(); });
}

void CUdpMDUserApiImplBase::forceSessionDisconnected() {
    {
        CMutexGuard1 guard(&m_requestLock);
        m_bDisconnectRequested = true;
        // Voids an earlier noted login so the new UDP session is never logged in with the ended
        // TCP session's id.
        m_bLoginRequested = false;
    }
    PostToReactor([this] { TakeRequests(); });
}

bool CUdpMDUserApiImplBase::TakeRequests() {
    bool login;
    DWORD sessionId;
    bool disconnect;
    {
        CMutexGuard1 guard(&m_requestLock);
        login = m_bLoginRequested;
        sessionId = m_requestedSessionId;
        disconnect = m_bDisconnectRequested;
        m_bLoginRequested = false;
        m_bDisconnectRequested = false;
    }
    // The session ends in order: its channel is closed, OnSessionDisconnected lets the factory
    // forget it and connect again, and the session frees itself.
    if (disconnect && m_session != nullptr) {
        // Cleared so that the timer's repeats write nothing until a new TCP login is taken.
        m_tcpSessionId = 0;
        m_session->Disconnect(QOMET_UDP_FORCED_DISCONNECT);
    }
    if (!login) return false;
    // When the session was just disconnected, WriteLogin finds no current session and writes
    // nothing; the timer writes it once a new session connects.
    m_tcpSessionId = sessionId;
    WriteLogin();
    return true;
}

void CUdpMDUserApiImplBase::WriteLogin() {
    if (m_session == nullptr || m_tcpSessionId == 0) return;
    // Counted only when the package was built (positive size) and the send returned 0.
    if (m_loginPackage.makeUserLogin(m_tcpSessionId) > 0 &&
        m_session->SendRequestPackage(&m_loginPackage) == 0)
        m_loginsWritten++;
}

void CUdpMDUserApiImplBase::OnTimer(int id) {
    if (id != QOMET_UDP_LOGIN_TIMER) return;
    // Example: login taken at tick 0 with no response, so it is written again at 1000 ms, 2000 ms
    // and so on, until LOGIN_RSP sets m_acknowledged.
    if (!TakeRequests() && !m_acknowledged.load()) WriteLogin();
}

CPTOPUdpSession* CUdpMDUserApiImplBase::CreateSession(CChannel* channel, bool) {
    CUdpMDSession* session = new CUdpMDSession(GetReactor(), channel);
    session->RegisterPackageHandler(this);
    session->EnableHeartbeat(false);
    return session;
}

void CUdpMDUserApiImplBase::OnSessionConnected(CPTOPUdpSession* session) {
    CPTOPUdpSessionFactory::OnSessionConnected(session);
    m_session = static_cast<CUdpMDSession*>(session);
    m_hasSession = true;
}

void CUdpMDUserApiImplBase::OnSessionDisconnected(CPTOPUdpSession* session, int reason) {
    CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
    // Cleared on every disconnection, so the next session's login is repeated again.
    m_acknowledged = false;
    // A session that is no longer current leaves the current one untouched.
    if (session == m_session) {
        m_session = nullptr;
        m_hasSession = false;
    }
}

int CUdpMDUserApiImplBase::HandlePackage(CUdpMDPackage* package, CUdpMDSession*) {
    switch (package->GetTID()) {
        case UDPMD_TID_LOGIN_RSP:
            m_acknowledged = true;
            break;
        case UDPMD_TID_DEPTH_MARKET_DATA:
        case UDPMD_TID_FOR_QUOTE_RSP:
            m_sink->OnMarketDataRecord(package, nullptr);
            break;
        default:
            break;
    }
    return 0;
}
