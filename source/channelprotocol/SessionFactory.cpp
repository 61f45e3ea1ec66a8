/*
 * Builds sessions from two sources: connecters, each making one blocking connect on the connect
 * thread, and listeners, which hand accepted channels to the factory. The manager walks the
 * connecters by priority group on the factory's thread, posting one SF_EVENT_CONNECT at a time to
 * the connect reactor. That reactor sends each result back as SF_EVENT_ATTEMPT_ENDED, and the
 * factory then admits the channel and asks for the next candidate or cancels the pass. A pass ends
 * with SF_EVENT_RETRY, which arms SF_TIMER_CONNECT; OnTimer starts the next pass. m_bConnectWanted
 * under m_ConnectStartLock decides whether a connect thread may be created.
 */
#include "channelprotocol/SessionFactory.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "channelprotocol/FrontConnector.h"
#include "event/Reactor.h"
#include "event/Thread.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "utility/EventMonitor.h"

namespace {

const int kSessionBuckets = 53;

// Used for a channel that nobody took: the holder owns it, so it is disconnected and deleted here.
void CloseChannel(CChannel* channel) {
    channel->Disconnect();
    delete channel;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSessionConnecter

CSessionConnecter::CSessionConnecter(const char* location, DWORD mark)
    : CServiceName(location), m_pChannel(nullptr), m_dwMark(mark) {}

// Only the connecter holding this exact pointer is reset; it becomes a candidate again at its
// group's next PrepareConnecter, since candidates are the connecters with no channel.
void CSessionConnecter::CheckChannel(CChannel* channel) {
    if (m_pChannel == channel) m_pChannel = nullptr;
}

// GetServiceName is the connecter itself, so the network factory receives this connecter's host,
// port and location. The channel is not remembered here: m_pChannel is set on the factory's thread
// by OnConnected, and only once a session was made.
CChannel* CSessionConnecter::Connect() {
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(GetServiceName());
    if (channel == nullptr) {
        stdEventMonitor.report(5, "Connect", "Connect to %s:%d Error", GetHost(), GetPort());
        return nullptr;
    }
    stdEventMonitor.report(5, "Connect", "Connect to %s:%d", GetHost(), GetPort());
    channel->SetLocation(GetLocation());
    return channel;
}

// ---------------------------------------------------------------------------------------------
// CConnecterManager

CConnecterManager::CConnecterManager(CConnectorReactor* reactor, CEventHandler* handler)
    : CEventHandler(reactor), m_pConnectReactor(reactor), m_pHandler(handler), m_nIndex(-1) {
    // Gives m_CurrentGroup a valid end iterator and m_nIndex -1 before any pass uses them.
    Clear();
}

CConnecterManager::~CConnecterManager() {
    Clear();
}

void CConnecterManager::AppendConnecter(CSessionConnecter* connecter, DWORD priority) {
    m_Groups[priority].push_back(connecter);
}

// With no group the retry is sent synchronously, so the factory's timer is armed before this
// returns. Otherwise the pass starts at the lowest priority, because std::map orders its keys
// ascending.
int CConnecterManager::Connect(bool random) {
    if (m_Groups.empty()) {
        m_nIndex = -1;
        m_pHandler->SendEvent(SF_EVENT_RETRY, 0, this);
        return m_nIndex;
    }
    if (random) RandomConnecters();
    m_CurrentGroup = m_Groups.begin();
    PrepareConnecter();
    ConnectNext();
    return m_nIndex;
}

void CConnecterManager::RandomConnecters() {
    for (TGroups::value_type& group : m_Groups) {
        std::vector<CSessionConnecter*>& list = group.second;
        // An empty group is skipped, which also avoids a modulo by zero.
        if (list.empty()) continue;
        // Example: a group [a,b,c,d] with rand() returning 7 gives 3 places, and rotating around
        // end()-3 yields [b,c,d,a].
        size_t places = static_cast<size_t>(std::rand()) % list.size();
        // Moving the last connecter to the front, places times.
        std::rotate(list.begin(), list.end() - static_cast<std::ptrdiff_t>(places), list.end());
    }
}

// A snapshot of the group. The index is -1 so that ConnectNext's pre-increment starts at candidate
// 0.
void CConnecterManager::PrepareConnecter() {
    m_Candidates.clear();
    if (m_CurrentGroup != m_Groups.end())
        for (CSessionConnecter* connecter : m_CurrentGroup->second)
            if (connecter->GetChannel() == nullptr) m_Candidates.push_back(connecter);
    m_nIndex = -1;
}

// Posts at most one attempt; the next waits for SF_EVENT_ATTEMPT_ENDED. A candidate that got a
// channel after the snapshot is skipped. A group with no candidate leads straight to the next
// group. After the last group the index is -1, so IsConnecting is false and the retry follows.
void CConnecterManager::ConnectNext() {
    for (;;) {
        while (++m_nIndex < static_cast<int>(m_Candidates.size())) {
            CSessionConnecter* candidate = m_Candidates[static_cast<size_t>(m_nIndex)];
            if (candidate->GetChannel() != nullptr) continue;
            PostEvent(SF_EVENT_CONNECT, 0, candidate);
            return;
        }
        // Does not step past end(), for example after Clear has emptied the groups.
        if (m_CurrentGroup != m_Groups.end()) ++m_CurrentGroup;
        if (m_CurrentGroup == m_Groups.end()) {
            m_nIndex = -1;
            m_Candidates.clear();
            m_pHandler->SendEvent(SF_EVENT_RETRY, 0, this);
            return;
        }
        PrepareConnecter();
    }
}

// m_nIndex still names the candidate whose attempt just ended, because the factory calls this
// before ConnectNext or CancelConnect moves it. An index of -1 records nothing.
void CConnecterManager::OnConnected(CChannel* channel) {
    if (m_nIndex >= 0 && m_nIndex < static_cast<int>(m_Candidates.size()))
        m_Candidates[static_cast<size_t>(m_nIndex)]->OnConnected(channel);
}

void CConnecterManager::ForgetChannel(CChannel* channel) {
    for (TGroups::value_type& group : m_Groups)
        for (CSessionConnecter* connecter : group.second) connecter->CheckChannel(channel);
}

// Posted rather than sent, so that a caller on another thread does not wait for the factory's
// thread.
void CConnecterManager::OnDiscconnected(CChannel* channel) {
    ForgetChannel(channel);
    m_pHandler->PostEvent(SF_EVENT_RETRY, 0, this);
}

// The candidates hold the same pointers as the groups, so they are dropped together with the
// deleted connecters.
void CConnecterManager::Clear() {
    for (TGroups::value_type& group : m_Groups)
        for (CSessionConnecter* connecter : group.second) delete connecter;
    m_Groups.clear();
    m_CurrentGroup = m_Groups.end();
    m_Candidates.clear();
    m_nIndex = -1;
}

int CConnecterManager::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    (void)dwParam;
    // Only connect requests carrying a connecter are acted on.
    if (nEventID != SF_EVENT_CONNECT || pParam == nullptr) return 0;
    // After a stop, no new blocking connect is started.
    if (m_pConnectReactor->IsCancelled()) return 0;
    CSessionConnecter* connecter = static_cast<CSessionConnecter*>(pParam);
    CChannel* channel = connecter->Connect();
    // The factory's HandleEvent returns 1 for this event whether it made a session or closed the
    // channel itself. A nonzero result therefore means the channel has left this thread.
    int taken = m_pConnectReactor->SendToOwner(m_pHandler, SF_EVENT_ATTEMPT_ENDED,
                                               connecter->GetMark(), channel);
    // Not handled (a stop dropped it): the channel is still this thread's.
    if (channel != nullptr && taken == 0) CloseChannel(channel);
    return 0;
}

int CConnecterManager::Try_Connect(CServiceName* location) {
    return CAPIConnecterManager::StartConnect(location, true);
}

// ---------------------------------------------------------------------------------------------
// CSessionListener

CSessionListener::CSessionListener(CReactor* reactor, CEventHandler* handler, CServerBase* server,
                                   DWORD mark)
    : CListenCtrl(reactor, server), m_pHandler(handler), m_dwMark(mark) {}

int CSessionListener::OnConnected(CChannel* channel) {
    // Sent rather than posted: the factory has admitted or closed the channel before this returns,
    // so the listener keeps no pointer to it.
    return m_pHandler->SendEvent(SF_EVENT_ACCEPTED, m_dwMark, channel);
}

// ---------------------------------------------------------------------------------------------
// CSessionFactory

CSessionFactory::CSessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_pConnectReactor(new CConnectorReactor()),
      m_pConnecterManager(nullptr),
      m_nMaxSession(maxSessions),
      m_bConnectMode(true),
      m_bConnecterEnabled(true),
      m_bListenerEnabled(true),
      m_SessionMap(kSessionBuckets),
      m_nRetryDelay(0) {
    // Seeds the process-wide rand() with wall-clock milliseconds, so that group rotations differ
    // between runs.
    timeval now;
    gettimeofday(&now, nullptr);
    std::srand(static_cast<unsigned>(now.tv_sec * 1000 + now.tv_usec / 1000));
    m_pConnecterManager = new CConnecterManager(m_pConnectReactor, this);
}

// The order matters: the connect reactor is finished before the manager is deleted, because the
// connect thread calls the manager's HandleEvent. Listeners are deleted on the factory's thread,
// where they are registered.
CSessionFactory::~CSessionFactory() {
    Stop();
    // A stop on a reactor thread leaves the connect thread ending by itself; it uses the manager
    // and reaches this handler's reactor until it has ended, so it ends first.
    m_pConnectReactor->Finish();
    RunOnReactor([this] { DeleteListeners(); });
    LeaveReactor();
    delete m_pConnecterManager;
    delete m_pConnectReactor;
}

void CSessionFactory::DeleteListeners() {
    for (CSessionListener* listener : m_Listeners) delete listener;
    m_Listeners.clear();
    for (CServiceName* location : m_ListenLocations) delete location;
    m_ListenLocations.clear();
}

bool CSessionFactory::RegisterConnecter(const char* location, DWORD priority, DWORD mark) {
    CSessionConnecter* connecter = new CSessionConnecter(location, mark);
    // A malformed location is refused before anything is handed to the factory's thread.
    if (!connecter->IsValid()) {
        std::printf("Location rejected: %s\n", connecter->GetLocation());
        std::fflush(stdout);
        delete connecter;
        return false;
    }
    // Inserting into the std::map keeps m_CurrentGroup valid, and the candidates are a separate
    // vector. A running pass therefore sees the new connecter only when PrepareConnecter next runs
    // for its group.
    RunOnReactor(
        [this, connecter, priority] { m_pConnecterManager->AppendConnecter(connecter, priority); });
    return true;
}

bool CSessionFactory::RegisterListener(const char* location, DWORD mark) {
    CServiceName* name = new CServiceName(location);
    // The server is made on the calling thread. The name is kept in m_ListenLocations, not
    // deleted, once a server exists.
    CServerBase* server = CNetworkFactory::GetInstance()->CreateServer(name);
    if (server == nullptr) {
        delete name;
        return false;
    }
    RunOnReactor([this, server, mark, name] {
        CSessionListener* listener = new CSessionListener(m_pReactor, this, server, mark);
        m_pReactor->RegisterIO(listener);
        m_Listeners.push_back(listener);
        m_ListenLocations.push_back(name);
    });
    return true;
}

CSession* CSessionFactory::AdmitChannel(CChannel* channel, DWORD mark) {
    CSession* session = nullptr;
    // The lambda writes to a local variable, so this relies on RunOnReactor returning only after
    // it has run.
    RunOnReactor([this, channel, mark, &session] {
        session = OnChannelCreated(channel, mark);
        if (session == nullptr) CloseChannel(channel);
    });
    return session;
}

// A blocking connect on the calling thread. Mark 0 makes CreateSession see fromListener as false.
CSession* CSessionFactory::RegisterSyncConnecter(const char* location) {
    CServiceName name(location);
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
    if (channel == nullptr) return nullptr;
    return AdmitChannel(channel, 0);
}

CSession* CSessionFactory::RegisterSyncConnecter(const char* location, const char* second) {
    CServiceName name(location);
    CServiceName secondName(second);
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name, &secondName);
    if (channel == nullptr) return nullptr;
    return AdmitChannel(channel, 0);
}

namespace {

const char kNoConnectThread[] = "the session factory's connects";
const char kConnectThreadAgain[] = "tried again at the next connect pass";

}  // namespace

// Order: join any ending thread, create a thread under the lock, then run a pass check on the
// factory's thread.
void CSessionFactory::Start() {
    // A thread left by a stop made on a reactor thread ends by itself; it is joined here, before
    // the start lock is taken, since it may be waiting for the factory's thread, whose passes
    // take that lock.
    if (m_pConnectReactor->IsCancelled()) m_pConnectReactor->Finish();
    bool runs;
    {
        std::lock_guard<std::mutex> guard(m_ConnectStartLock);
        m_bConnectWanted = true;
        // Create is tried only when no thread runs. Being under the lock, it cannot race
        // ConnectThreadRuns into a second thread.
        runs = m_pConnectReactor->IsRunning() || m_pConnectReactor->Create();
    }
    // No thread: the first pass is delayed. Its ConnectThreadRuns tries Create again.
    if (!runs) {
        PrintNoThread(kNoConnectThread, kConnectThreadAgain);
        RunOnReactor([this] {
            SetTimer(SF_TIMER_CONNECT, SF_RETRY_DELAY_MS);
            m_nRetryDelay = SF_RETRY_DELAY_MS;
        });
        return;
    }
    RunOnReactor([this] { OnTimer(SF_TIMER_CONNECT); });
}

bool CSessionFactory::ConnectThreadRuns() {
    {
        std::lock_guard<std::mutex> guard(m_ConnectStartLock);
        // Before Start or after Stop: no thread and no timer.
        if (!m_bConnectWanted) return false;
        // A thread there is running, or ending after a stop: this thread never joins it, and
        // never starts a second one beside it.
        if (m_pConnectReactor->HasThread() || m_pConnectReactor->Create()) return true;
    }
    PrintNoThread(kNoConnectThread, kConnectThreadAgain);
    SetTimer(SF_TIMER_CONNECT, SF_RETRY_DELAY_MS);
    m_nRetryDelay = SF_RETRY_DELAY_MS;
    return false;
}

void CSessionFactory::Stop() {
    {
        // From here on no pass starts a connect thread.
        std::lock_guard<std::mutex> guard(m_ConnectStartLock);
        // Cleared before the join, so that a pass running meanwhile cannot start a new thread.
        m_bConnectWanted = false;
    }
    m_pConnectReactor->StopAndJoin(0);
    RunOnReactor([this] {
        DisconnectAll(0);
        // The ended sessions have asked for a pass that no connect thread would run; with
        // nothing left pending, nothing reaches this handler after Stop.
        if (m_pReactor == nullptr) return;
        KillTimer(SF_TIMER_CONNECT);
        m_nRetryDelay = 0;
        m_pReactor->GetEventQueue()->ClearEvent(this);
    });
}

void CSessionFactory::EnableConnecter(bool enable) {
    // Stored before the pass check, which reads the new value.
    m_bConnecterEnabled.store(enable);
    RunOnReactor([this] { OnTimer(SF_TIMER_CONNECT); });
}

CSession* CSessionFactory::GetSession(DWORD id) {
    CSession** found = m_SessionMap.Find(id);
    return found != nullptr ? *found : nullptr;
}

void CSessionFactory::DisconnectAll(int reason) {
    RunOnReactor([this, reason] { DisconnectEverySession(&m_SessionMap, reason); });
}

CSession* CSessionFactory::OnChannelCreated(CChannel* channel, DWORD mark) {
    // A nonzero mark comes from a listener, so it is reported as fromListener.
    CSession* session = CreateSession(channel, mark != 0);
    if (session == nullptr) return nullptr;
    m_pReactor->RegisterIO(session);
    session->SetCallback(this);
    OnSessionConnected(session);
    return session;
}

void CSessionFactory::OnTimer(int nIDEvent) {
    if (nIDEvent != SF_TIMER_CONNECT) return;
    // The timer is killed first, so each arming gives one pass, and m_nRetryDelay shows none
    // pending.
    KillTimer(SF_TIMER_CONNECT);
    m_nRetryDelay = 0;
    // ConnectThreadRuns is tested last because it may create a thread or arm the timer. Example:
    // with a maximum of 2 and 2 sessions, no pass runs and no timer is set; the next pass waits
    // for a session's end.
    if (m_SessionMap.GetCount() < m_nMaxSession && m_bConnecterEnabled.load() &&
        !m_pConnecterManager->IsConnecting() && ConnectThreadRuns())
        m_pConnecterManager->Connect(m_bConnectMode.load());
}

int CSessionFactory::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    switch (nEventID) {
        case SF_EVENT_ATTEMPT_ENDED: {
            CChannel* channel = static_cast<CChannel*>(pParam);
            if (channel != nullptr) {
                // The candidate records the channel, so its connecter is not tried again while the
                // session lives.
                if (OnChannelCreated(channel, dwParam) != nullptr)
                    m_pConnecterManager->OnConnected(channel);
                else
                    CloseChannel(channel);
            }
            // CancelConnect sets the index to -1, so IsConnecting is false and a later timer can
            // start a fresh pass.
            if (m_SessionMap.GetCount() < m_nMaxSession && m_bConnecterEnabled.load())
                m_pConnecterManager->ConnectNext();
            else
                m_pConnecterManager->CancelConnect();
            return 1;
        }
        case SF_EVENT_RETRY:
            SetTimer(SF_TIMER_CONNECT, SF_RETRY_DELAY_MS);
            m_nRetryDelay = SF_RETRY_DELAY_MS;
            return 0;
        case SF_EVENT_ACCEPTED: {
            CChannel* channel = static_cast<CChannel*>(pParam);
            if (channel == nullptr) return 0;
            // Admitted while the count does not exceed the maximum (connecting stops below it).
            if (m_SessionMap.GetCount() <= m_nMaxSession && m_bListenerEnabled.load() &&
                OnChannelCreated(channel, dwParam) != nullptr)
                return 0;
            CloseChannel(channel);
            return 0;
        }
        default:
            return 0;
    }
}

void CSessionFactory::OnSessionConnected(CSession* session) {
    stdEventMonitor.report(5, "Connect", "Session 0x%08x Connected, IP=%s",
                           static_cast<unsigned>(session->GetSessionID()),
                           session->GetChannel()->GetRemoteName());
    // The map keyed by session identifier feeds GetSession and the maximum checks in OnTimer and
    // HandleEvent.
    m_SessionMap.Insert(session->GetSessionID(), session);
}

void CSessionFactory::OnSessionDisconnected(CSession* session, int reason) {
    stdEventMonitor.report(5, "Connect", "Session 0x%08x Disconnected, reason = [0x%08x], IP=%s",
                           static_cast<unsigned>(session->GetSessionID()),
                           static_cast<unsigned>(reason), session->GetChannel()->GetRemoteName());
    // Removing the session frees a place below the maximum. Forgetting its channel makes its
    // connecter a candidate again.
    m_SessionMap.Remove(session->GetSessionID());
    m_pConnecterManager->ForgetChannel(session->GetChannel());
    // On the factory's thread already: the retry timer is set here rather than posted, which a
    // full queue could lose for good.
    if (m_pReactor != nullptr) {
        SetTimer(SF_TIMER_CONNECT, SF_RETRY_DELAY_MS);
        m_nRetryDelay = SF_RETRY_DELAY_MS;
    }
}

// Warnings are ignored by the generic factory.
void CSessionFactory::OnSessionWarning(CSession* session, int code, int param) {
    (void)session;
    (void)code;
    (void)param;
}
