#include "channelprotocol/FrontConnector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "event/Reactor.h"
#include "event/Thread.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/SocketUtil.h"
#include "utility/FatalError.h"

namespace {

const int kSessionBuckets = 53;

uint64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Closes a socket that failed during its set-up and reports -1.
int Abandon(int sock) {
    close(sock);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CAPISessionConnecter

CAPISessionConnecter::CAPISessionConnecter(const char* location)
    : CServiceName(location), m_pChannel(nullptr) {}

void CAPISessionConnecter::ResetChannel(CChannel* channel) {
    CChannel* expected = channel;
    m_pChannel.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

CChannel* CAPISessionConnecter::ConnectChannel(int socket, int cancelFd) {
    CChannel* current = GetChannel();
    if (current != nullptr) return current;
    CChannel* channel =
        CNetworkFactory::GetInstance()->CreateChannel(GetServiceName(), socket, cancelFd);
    if (channel == nullptr) return nullptr;
    channel->SetLocation(GetLocation());
    m_pChannel.store(channel, std::memory_order_release);
    return channel;
}

// ---------------------------------------------------------------------------------------------
// CAPIConnecterManager

CAPIConnecterManager::CAPIConnecterManager(CConnectorReactor* reactor, CEventHandler* handler)
    : CEventHandler(reactor),
      m_pConnectorReactor(reactor),
      m_pHandler(handler),
      m_Clock(MonotonicMs) {}

CAPIConnecterManager::~CAPIConnecterManager() {
    Clear_Connecters();
}

bool CAPIConnecterManager::AppendConnecter(CAPISessionConnecter* connecter) {
    if (connecter == nullptr) return false;
    if (!connecter->IsValid()) {
        // The parse has printed what is wrong; say which location is left out.
        std::printf("Location rejected: %s\n",
                    LocationForDisplay(connecter->GetLocation()).c_str());
        std::fflush(stdout);
        delete connecter;
        return false;
    }
    CMutexGuard1 guard(&m_lock);
    m_Connecters.push_back(connecter);
    return true;
}

int CAPIConnecterManager::Clear_Connecters() {
    std::vector<CAPISessionConnecter*> old;
    {
        CMutexGuard1 guard(&m_lock);
        old.swap(m_Connecters);
    }
    for (CAPISessionConnecter* connecter : old) delete connecter;
    return static_cast<int>(old.size());
}

int CAPIConnecterManager::GetConnecterCount() {
    CMutexGuard1 guard(&m_lock);
    return static_cast<int>(m_Connecters.size());
}

std::vector<CAPISessionConnecter*> CAPIConnecterManager::Snapshot() {
    CMutexGuard1 guard(&m_lock);
    return m_Connecters;
}

CServiceName* CAPIConnecterManager::GetConnectedServiceName() {
    CMutexGuard1 guard(&m_lock);
    for (CAPISessionConnecter* connecter : m_Connecters)
        if (connecter->IsConnected()) return connecter->GetServiceName();
    return nullptr;
}

void CAPIConnecterManager::Connect(int n) {
    PostEvent(API_EVENT_CONNECT, static_cast<DWORD>(n), nullptr);
}

void CAPIConnecterManager::ForgetChannel(CChannel* channel) {
    CMutexGuard1 guard(&m_lock);
    for (CAPISessionConnecter* connecter : m_Connecters) connecter->ResetChannel(channel);
}

void CAPIConnecterManager::OnDisconnect(CChannel* channel) {
    ForgetChannel(channel);
    m_pHandler->PostEvent(API_EVENT_RETRY, API_RETRY_LOST, nullptr);
}

int CAPIConnecterManager::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    (void)pParam;
    if (nEventID != API_EVENT_CONNECT) return 0;
    // A stop cancels: no pass starts, and nothing is reported to a handler that may be waiting
    // for this thread to end.
    if (ConnectorReactor()->IsCancelled()) return 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    bool made = GetConnecterCount() > 0 && Connect_Server(dwParam);
    if (!made && !ConnectorReactor()->IsCancelled())
        ConnectorReactor()->SendToOwner(m_pHandler, API_EVENT_RETRY, API_RETRY_FAILED, nullptr);
    return 0;
}

bool CAPIConnecterManager::Connect_Server(DWORD n) {
    DWORD remaining = n;
    if (Connect_Server(remaining, false)) return true;
    if (ConnectorReactor()->IsCancelled()) return false;
    return Connect_Server(remaining, true);
}

bool CAPIConnecterManager::Connect_Server(DWORD& remaining, bool proxied) {
    if (remaining == 0) return true;
    std::vector<CAPISessionConnecter*> connecters = Snapshot();
    if (connecters.empty()) return false;
    size_t count = connecters.size();
    size_t start = static_cast<size_t>(std::rand()) % count;

    std::vector<TAttempt> attempts;
    for (size_t step = 0; step < count; step++) {
        if (ConnectorReactor()->IsCancelled()) break;
        CAPISessionConnecter* connecter = connecters[(start + step) % count];
        if (connecter->IsConnected() || connecter->IsProxy() != proxied) continue;
        int sock = Try_Connect(connecter->GetServiceName());
        if (sock >= 0) attempts.push_back(TAttempt{connecter, sock});
    }
    if (attempts.empty()) return false;
    // Completed sockets are taken in ascending descriptor order.
    std::sort(attempts.begin(), attempts.end(),
              [](const TAttempt& a, const TAttempt& b) { return a.socket < b.socket; });

    RunWindow(attempts, remaining);

    // Whatever is still in play was not used: this pass owns it and closes it, once.
    for (TAttempt& attempt : attempts) {
        if (attempt.socket >= 0) {
            close(attempt.socket);
            attempt.socket = -1;
        }
    }
    return remaining == 0;
}

void CAPIConnecterManager::RunWindow(std::vector<TAttempt>& attempts, DWORD& remaining) {
    const uint64_t windowStart = m_Clock();
    const int wakeFd = ConnectorReactor()->GetCancelFd();
    std::vector<pollfd> watch;
    std::vector<size_t> attemptOf;  // index into attempts of each watched socket
    for (size_t wait = 0; wait < attempts.size(); wait++) {
        if (ConnectorReactor()->IsCancelled()) return;
        uint64_t elapsed = m_Clock() - windowStart;
        if (elapsed > static_cast<uint64_t>(API_CONNECT_WINDOW_MS - 1)) return;

        watch.clear();
        attemptOf.clear();
        for (size_t i = 0; i < attempts.size(); i++) {
            if (attempts[i].socket < 0) continue;
            watch.push_back(pollfd{attempts[i].socket, POLLOUT, 0});
            attemptOf.push_back(i);
        }
        // With every attempt gone the wait still runs: the pass waits out its window.
        if (wakeFd >= 0) watch.push_back(pollfd{wakeFd, POLLIN, 0});
        int timeout = API_CONNECT_WINDOW_MS - static_cast<int>(elapsed);
        int ready = poll(watch.data(), watch.size(), timeout);
        if (ready == 0) return;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t w = 0; w < attemptOf.size(); w++) {
            if ((watch[w].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
            TAttempt& attempt = attempts[attemptOf[w]];
            struct sockaddr_storage peer;
            socklen_t length = sizeof(peer);
            if (getpeername(attempt.socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
                // Refused or failed.
                close(attempt.socket);
                attempt.socket = -1;
                continue;
            }
            THandOver handedOver = HandOver(attempt);
            if (handedOver == HANDOVER_NO_CHANNEL) continue;  // try again next wait
            if (handedOver == HANDOVER_TAKEN && --remaining == 0) return;
            if (ConnectorReactor()->IsCancelled()) return;
        }
    }
}

CAPIConnecterManager::THandOver CAPIConnecterManager::HandOver(TAttempt& attempt) {
    CAPISessionConnecter* connecter = attempt.connecter;
    if (connecter->IsConnected()) {
        // ConnectChannel would hand back that channel, which this socket is no part of.
        close(attempt.socket);
        attempt.socket = -1;
        return HANDOVER_NO_CHANNEL;
    }
    // A stop ends a proxy negotiation that waits for its proxy.
    CChannel* channel =
        connecter->ConnectChannel(attempt.socket, ConnectorReactor()->GetCancelFd());
    if (channel == nullptr) return HANDOVER_NO_CHANNEL;  // the socket is still this pass's
    attempt.socket = -1;                                 // the channel owns it now
    bool taken = ConnectorReactor()->SendToOwner(m_pHandler, API_EVENT_CHANNEL, 0, channel) != 0;
    if (!taken) {
        // Refused, or dropped by a stop: the channel is still ours and closes its socket.
        connecter->ResetChannel(channel);
        channel->Disconnect();
        delete channel;
    }
    return taken ? HANDOVER_TAKEN : HANDOVER_REFUSED;
}

int CAPIConnecterManager::Try_Connect(CServiceName* location) {
    // A stop cuts a name lookup short through the connector's cancel descriptor.
    return StartConnect(location, false, ConnectorReactor()->GetCancelFd());
}

int CAPIConnecterManager::StartConnect(CServiceName* location, bool fatalSetupFailure,
                                       int cancelFd) {
    if (location == nullptr || !location->IsValid()) return -1;
    int sock =
        socket(location->IsIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        if (fatalSetupFailure) RAISE_DESIGN_ERROR("Can not create socket for tcp CClient");
        std::perror("Create Socket Failed\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        std::perror("setsockopt of TCP_NODELAY error");
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        std::perror("setsockopt of SO_REUSEADDR error");
    if (!SetNonBlocking(sock)) {
        if (fatalSetupFailure) RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
        std::perror("Can not set FIONBIO for socket");
        return Abandon(sock);
    }

    bool connected = false;  // in progress, refused or failed: the wait and getpeername tell
    if (location->IsIPv6()) {
        if (StartConnectIPv6(sock, location->GetHost(), location->GetPort(), &connected, cancelFd))
            return sock;
        PrintHostLookupFailure("Failed getaddrinfo", location->GetLocation());
        return Abandon(sock);
    }

    bool proxied = location->GetProxyType()[0] != '\0';
    const char* host = proxied ? location->GetProxyHost() : location->GetHost();
    int port = proxied ? location->GetProxyPort() : location->GetPort();
    if (port == 0) {
        std::fprintf(stderr, "Invalid port in %s\n",
                     LocationForDisplay(location->GetLocation()).c_str());
        return Abandon(sock);
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A host that is neither a name nor a dotted address is refused as an unknown name is.
    if (!ResolveIPv4Host(host, &address.sin_addr, cancelFd)) {
        PrintHostLookupFailure("Can not find host by name", location->GetLocation());
        return Abandon(sock);
    }
    // In progress, refused or failed: the wait and getpeername tell which.
    connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return sock;
}

// ---------------------------------------------------------------------------------------------
// CConnectCycle

CConnectCycle::CConnectCycle(CEventHandler* timerOwner)
    : m_pTimerOwner(timerOwner), m_nDelay(0), m_nCount(0) {}

void CConnectCycle::Schedule(int delayMs) {
    m_pTimerOwner->SetTimer(API_TIMER_CONNECT, delayMs);
    m_nDelay = delayMs;
}

void CConnectCycle::Cancel() {
    m_pTimerOwner->KillTimer(API_TIMER_CONNECT);
    m_nDelay = 0;
}

// ---------------------------------------------------------------------------------------------
// CAPISessionFactory

CAPISessionFactory::CAPISessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_pConnectorReactor(new CConnectorReactor()),
      m_pConnecterManager(nullptr),
      m_nMaxSession(maxSessions),
      m_bConnecterEnabled(true),
      m_SessionMap(kSessionBuckets),
      m_Cycle(this),
      m_bConnectorWanted(false) {
    m_pConnecterManager = new CAPIConnecterManager(m_pConnectorReactor, this);
}

CAPISessionFactory::~CAPISessionFactory() {
    Stop();
    // A stop on a reactor thread leaves the connector thread ending by itself; it uses the
    // manager and reaches this handler's reactor until it has ended, so it ends first.
    m_pConnectorReactor->Finish();
    LeaveReactor();
    delete m_pConnecterManager;
    delete m_pConnectorReactor;
}

bool CAPISessionFactory::RegisterConnecter(const char* location) {
    return m_pConnecterManager->AppendConnecter(new CAPISessionConnecter(location));
}

void CAPISessionFactory::Start() {
    // A thread left by a stop made on a reactor thread ends by itself; it is joined here, before
    // the start lock is taken, since it may be waiting for the owner's reactor thread, whose
    // cycles take that lock.
    if (m_pConnectorReactor->IsCancelled()) m_pConnectorReactor->Finish();
    bool runs;
    {
        std::lock_guard<std::mutex> guard(m_ConnectorStartLock);
        m_bConnectorWanted = true;
        runs = m_pConnectorReactor->IsRunning() || m_pConnectorReactor->Create();
    }
    if (!runs) {
        PrintNoThread("the connector", "tried again at the next connect cycle");
        RunOnReactor([this] { ScheduleCycle(API_CYCLE_DELAY_FAILED_MS); });
        return;
    }
    RunOnReactor([this] { OnTimer(API_TIMER_CONNECT); });
}

void CAPISessionFactory::Stop() {
    {
        // From here on no cycle starts a connector thread.
        std::lock_guard<std::mutex> guard(m_ConnectorStartLock);
        m_bConnectorWanted = false;
    }
    m_pConnectorReactor->StopAndJoin(CEventDispatcher::STOP_REASON_POSTED);
    RunOnReactor([this] { EndAfterStop(); });
}

void CAPISessionFactory::EnableConnecter(bool enable) {
    m_bConnecterEnabled.store(enable, std::memory_order_release);
    RunOnReactor([this] { OnTimer(API_TIMER_CONNECT); });
}

CSession* CAPISessionFactory::GetSession(DWORD id) {
    CSession** found = m_SessionMap.Find(id);
    return found != nullptr ? *found : nullptr;
}

void CAPISessionFactory::DisconnectAll(int reason) {
    RunOnReactor([this, reason] { DisconnectEverySession(&m_SessionMap, reason); });
}

void CAPISessionFactory::EndAfterStop() {
    DisconnectEverySession(&m_SessionMap, 0);
    if (m_pReactor == nullptr) return;
    OnStopped();
    // The ended sessions have asked for a cycle that no connector thread would run; with
    // nothing left pending, nothing reaches this handler after Stop.
    m_Cycle.Cancel();
    m_pReactor->GetEventQueue()->ClearEvent(this);
}

void CAPISessionFactory::ScheduleCycle(int delayMs) {
    m_Cycle.Schedule(delayMs);
}

void CAPISessionFactory::OnRetry(DWORD reason) {
    if (reason == API_RETRY_FAILED) {
        ScheduleCycle(API_CYCLE_DELAY_FAILED_MS);
    } else if (reason == API_RETRY_NOW) {
        OnTimer(API_TIMER_CONNECT);
    } else if (reason == API_RETRY_LOST) {
        ScheduleCycle(API_CYCLE_DELAY_LOST_MS);
    }
}

bool CAPISessionFactory::ConnectorThreadRuns() {
    {
        std::lock_guard<std::mutex> guard(m_ConnectorStartLock);
        if (!m_bConnectorWanted) return false;
        // A thread there is running, or ending after a stop that dropped the work already: this
        // thread never joins it, and never starts a second one beside it.
        if (m_pConnectorReactor->HasThread() || m_pConnectorReactor->Create()) return true;
    }
    PrintNoThread("the connector", "tried again at the next connect cycle");
    ScheduleCycle(API_CYCLE_DELAY_FAILED_MS);
    return false;
}

void CAPISessionFactory::OnTimer(int nIDEvent) {
    if (nIDEvent != API_TIMER_CONNECT) return;
    m_Cycle.Cancel();
    int sessions = m_SessionMap.GetCount();
    if (sessions < m_nMaxSession && m_bConnecterEnabled.load(std::memory_order_acquire) &&
        ConnectorThreadRuns()) {
        m_Cycle.Begin();
        m_pConnecterManager->Connect(m_nMaxSession - sessions);
    }
}

int CAPISessionFactory::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    switch (nEventID) {
        case API_EVENT_RETRY:
            OnRetry(dwParam);
            return 0;
        case API_EVENT_CHANNEL: {
            CChannel* channel = static_cast<CChannel*>(pParam);
            if (channel == nullptr) return 0;
            CSession* session = CreateSession(channel, false);
            if (session == nullptr) return 0;
            m_pReactor->RegisterIO(session);
            session->SetCallback(this);
            OnSessionConnected(session);
            return 1;
        }
        default:
            return 0;
    }
}

void CAPISessionFactory::OnSessionConnected(CSession* session) {
    m_SessionMap.Insert(session->GetSessionID(), session);
}

void CAPISessionFactory::OnSessionDisconnected(CSession* session, int reason) {
    (void)reason;
    m_SessionMap.Remove(session->GetSessionID());
    m_pConnecterManager->ForgetChannel(session->GetChannel());
    // This runs on the owner's reactor thread (a session ends there), so the retry is set
    // here: a posted request for it could be lost to a full queue, leaving the connector idle.
    if (m_pReactor != nullptr) OnRetry(API_RETRY_LOST);
}

void CAPISessionFactory::OnSessionWarning(CSession* session, int code, int param) {
    (void)session;
    (void)code;
    (void)param;
}
