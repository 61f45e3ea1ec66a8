/*
 * Admits peer-to-peer UDP channels into sessions on the factory's reactor and keeps those sessions
 * in a map by session id. Connecters and listeners live on the connecter manager's own thread. A
 * connecter opens a channel on its timer and a listener takes accepted ones; both pass the channel
 * to HandOver, which runs AdmitChannel on the reactor. A session's end removes it from the map and
 * posts a check carrying its lost channel, so its connecter opens a new one. Stop ends the
 * manager's thread before it ends and deletes every session.
 */
#include "ptopudpchannelprotocol/PTOPUdpSessionFactory.h"

#include <cstdio>
#include <cstdlib>

#include "event/Reactor.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "utility/FatalError.h"

CPTOPUdpSessionConnecter::CPTOPUdpSessionConnecter(CReactor* reactor,
                                                   CPTOPUdpSessionFactory* factory,
                                                   const char* location)
    : CEventHandler(reactor), m_pFactory(factory), m_Location(location), m_pChannel(nullptr) {}

// The timer restarts on each call. A connecter without a channel tries at once, and one whose
// channel was lost forgets it and tries on the next firing. One whose channel still lives leaves
// it to OnTimer, which then kills the timer.
void CPTOPUdpSessionConnecter::CheckChannel(CChannel* lost) {
    SetTimer(PTOPUDP_TIMER_CONNECT, PTOPUDP_CONNECT_INTERVAL_MS);
    if (m_pChannel == nullptr)
        OnTimer(PTOPUDP_TIMER_CONNECT);
    else if (m_pChannel == lost)
        m_pChannel = nullptr;
}

void CPTOPUdpSessionConnecter::OnTimer(int nIDEvent) {
    if (nIDEvent != PTOPUDP_TIMER_CONNECT) return;
    // A connecter keeps one session at a time: while its channel's session lives it waits.
    if (m_pChannel != nullptr || !m_pFactory->IsConnecterEnabled() ||
        m_pFactory->GetSessionCount() >= m_pFactory->GetMaxSessions()) {
        KillTimer(PTOPUDP_TIMER_CONNECT);
        return;
    }
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&m_Location);
    if (channel == nullptr) return;  // tried again when the timer fires
    m_pChannel = channel;
    // When refused, the channel is closed and deleted while the timer keeps running, so the next
    // firing tries again.
    if (m_pFactory->HandOver(channel, false)) {
        KillTimer(PTOPUDP_TIMER_CONNECT);
        return;
    }
    m_pChannel = nullptr;
    channel->Disconnect();
    delete channel;
}

CPTOPUdpSessionListener::CPTOPUdpSessionListener(CReactor* reactor, CServerBase* server,
                                                 CPTOPUdpSessionFactory* factory)
    : CListenCtrl(reactor, server), m_pFactory(factory) {}

int CPTOPUdpSessionListener::OnConnected(CChannel* channel) {
    // Each refusal (full, disabled or not admitted) closes and deletes the accepted channel and
    // answers -1.
    if (m_pFactory->GetSessionCount() < m_pFactory->GetMaxSessions() &&
        m_pFactory->IsListenerEnabled() && m_pFactory->HandOver(channel, true))
        return 0;
    channel->Disconnect();
    delete channel;
    return -1;
}

CPTOPUdpConnecterManager::CPTOPUdpConnecterManager() = default;

CPTOPUdpConnecterManager::~CPTOPUdpConnecterManager() {
    for (CPTOPUdpSessionConnecter* connecter : m_Connecters) delete connecter;
    for (CPTOPUdpSessionListener* listener : m_Listeners) delete listener;
    // The service names come from each listener's server in AddListener; they are deleted after
    // the listeners.
    for (CServiceName* location : m_ListenLocations) delete location;
}

void CPTOPUdpConnecterManager::AddConnecter(CPTOPUdpSessionConnecter* connecter) {
    // Runs as a task on the manager's thread; while draining, the connecter is only kept for the
    // destructor to delete.
    m_Connecters.push_back(connecter);
    if (!m_bDraining) connecter->CheckChannel(nullptr);
}

void CPTOPUdpConnecterManager::AddListener(CPTOPUdpSessionListener* listener) {
    m_ListenLocations.push_back(listener->GetServer()->GetServiceName());
    m_Listeners.push_back(listener);
    if (!m_bDraining) RegisterIO(listener);
}

void CPTOPUdpConnecterManager::CheckChannels(CChannel* lost) {
    size_t count = m_Connecters.size();
    if (count == 0 || m_bDraining) return;
    // A random first connecter, so the same one does not always take a freed slot first. Example:
    // with three connecters, rand() 7 gives start 1 and the order 1, 2, 0.
    size_t start = static_cast<size_t>(std::rand()) % count;
    for (size_t i = 0; i < count; i++) m_Connecters[(start + i) % count]->CheckChannel(lost);
}

void CPTOPUdpConnecterManager::DrainAfterStop() {
    // The flag is set before queued tasks are dispatched, so an AddConnecter or AddListener posted
    // before the stop stores its object without starting it.
    m_bDraining = true;
    DispatchEvents();
}

CPTOPUdpSessionFactory::CPTOPUdpSessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_nMaxSessions(maxSessions),
      m_pConnecterManager(new CPTOPUdpConnecterManager()),
      m_bConnecterEnabled(true),
      m_bListenerEnabled(true),
      m_SessionMap(53),
      m_nSessionCount(0) {
    if (reactor == nullptr) RAISE_DESIGN_ERROR("UDP session factory without reactor");
    // The "udpp" transport registers itself in the factory chain when its object is linked in.
    static CNetworkFactory* volatile udpTransport = &CPTOPUdpNetworkFactory::m_instance;
    (void)udpTransport;
    // With no connecters yet, this first check returns at once; each connecter added later makes
    // its own first check in AddConnecter.
    CheckChannelsLater(nullptr);
}

CPTOPUdpSessionFactory::~CPTOPUdpSessionFactory() {
    // Stop tolerates a second call: with the manager already gone, only DisconnectAll runs.
    Stop();
}

void CPTOPUdpSessionFactory::CheckChannelsLater(CChannel* lost) {
    // The lock keeps Stop from taking the manager away while the task is posted, and after Stop
    // nothing is posted. lost is only compared with each connecter's channel and never read, so it
    // may already be deleted by then.
    CMutexGuard1 guard(&m_ManagerLock);
    CPTOPUdpConnecterManager* manager = m_pConnecterManager;
    if (manager != nullptr)
        manager->PostTask(nullptr, [manager, lost] { manager->CheckChannels(lost); });
}

bool CPTOPUdpSessionFactory::Start() {
    // The manager's thread ends only in Stop, so a thread there runs: never a second one.
    CMutexGuard1 guard(&m_ManagerLock);
    if (m_pConnecterManager == nullptr) return false;
    return m_pConnecterManager->HasThread() || m_pConnecterManager->Create();
}

void CPTOPUdpSessionFactory::Stop() {
    CPTOPUdpConnecterManager* manager;
    {
        CMutexGuard1 guard(&m_ManagerLock);
        // Taken out under the lock, so later Register calls and CheckChannelsLater calls see no
        // manager and do nothing.
        manager = m_pConnecterManager;
        m_pConnecterManager = nullptr;
    }
    if (manager != nullptr) {
        manager->Stop(0);
        manager->Join();
        manager->DrainAfterStop();
    }
    // This runs only after the manager's thread has ended, so no new session can be admitted
    // behind the disconnection. The manager, whose listeners own the servers, is deleted after the
    // sessions.
    DisconnectAll(0);
    delete manager;
}

void CPTOPUdpSessionFactory::DisconnectAll(int reason) {
    RunOnReactor([this, reason] { DisconnectAllNow(reason); });
}

bool CPTOPUdpSessionFactory::HandOver(CChannel* channel, bool fromListener) {
    bool taken = false;
    // HandOver is called from the manager's thread. The result is read after RunOnReactor returns,
    // so the admission has finished by then.
    RunOnReactor(
        [this, channel, fromListener, &taken] { taken = AdmitChannel(channel, fromListener); });
    return taken;
}

void CPTOPUdpSessionFactory::DisconnectAllNow(int reason) {
    // begin() is taken afresh on each pass. If a session's end reaches OnSessionDisconnected, its
    // Remove finds nothing, and after Stop CheckChannelsLater posts nothing.
    while (m_SessionMap.GetCount() > 0) {
        CPTOPUdpSession* session = m_SessionMap.begin()->value;
        // Out of the map first, so that the loop ends whatever the session reports.
        m_SessionMap.Remove(session->GetSessionID());
        m_nSessionCount.store(m_SessionMap.GetCount(), std::memory_order_release);
        session->Disconnect(reason);
        // Deleted here rather than on a later pass: the sessions of a listener use its server,
        // which Stop deletes next. A sender still inside the session finishes first.
        session->GetSendLock()->Lock();
        session->GetSendLock()->UnLock();
        delete session;
    }
}

bool CPTOPUdpSessionFactory::RegisterConnecter(const char* location) {
    CMutexGuard1 guard(&m_ManagerLock);
    if (m_pConnecterManager == nullptr) return false;
    // The manager is the connecter's reactor, so its timer and CheckChannel run on the manager's
    // thread. An invalid location or a refused post deletes the connecter and answers false.
    CPTOPUdpSessionConnecter* connecter =
        new CPTOPUdpSessionConnecter(m_pConnecterManager, this, location);
    CPTOPUdpConnecterManager* manager = m_pConnecterManager;
    if (!connecter->GetServiceName()->IsValid() ||
        !manager->PostTask(nullptr, [manager, connecter] { manager->AddConnecter(connecter); })) {
        delete connecter;
        return false;
    }
    return true;
}

bool CPTOPUdpSessionFactory::RegisterListener(const char* location) {
    CServiceName* name = new CServiceName(location);
    // The server is made before the lock is taken; once a listener is built on it, the listener
    // owns it.
    CServerBase* server = CNetworkFactory::GetInstance()->CreateServer(name);
    if (server == nullptr) {
        std::printf("Can not listen on %s\n", LocationForDisplay(location).c_str());
        delete name;
        return false;
    }
    CMutexGuard1 guard(&m_ManagerLock);
    CPTOPUdpSessionListener* listener =
        m_pConnecterManager != nullptr
            ? new CPTOPUdpSessionListener(m_pConnecterManager, server, this)
            : nullptr;
    CPTOPUdpConnecterManager* manager = m_pConnecterManager;
    if (listener == nullptr ||
        !manager->PostTask(nullptr, [manager, listener] { manager->AddListener(listener); })) {
        if (listener != nullptr)
            delete listener;  // deletes the server
        else
            delete server;
        delete name;
        return false;
    }
    return true;
}

void CPTOPUdpSessionFactory::EnableConnecter(bool enable) {
    // The check after the store lets enabling start connecters at once, while disabling makes each
    // connecter's OnTimer kill its timer.
    m_bConnecterEnabled.store(enable);
    CheckChannelsLater(nullptr);
}

CPTOPUdpSession* CPTOPUdpSessionFactory::GetSession(DWORD id) {
    // The map is written only on the reactor thread and is read here without a lock.
    CPTOPUdpSession** found = m_SessionMap.Find(id);
    return found != nullptr ? *found : nullptr;
}

bool CPTOPUdpSessionFactory::AdmitChannel(CChannel* channel, bool fromListener) {
    CPTOPUdpSession* session = CreateSession(channel, fromListener);
    // A refused channel stays with the caller, which closes and deletes it.
    if (session == nullptr) return false;
    m_pReactor->RegisterIO(session);
    session->SetCallback(this);
    OnSessionConnected(session);
    return true;
}

void CPTOPUdpSessionFactory::OnSessionConnected(CPTOPUdpSession* session) {
    m_SessionMap.Insert(session->GetSessionID(), session);
    // The count is stored with release ordering for readers on other threads, such as the
    // connecter and listener checks on the manager's thread.
    m_nSessionCount.store(m_SessionMap.GetCount(), std::memory_order_release);
}

void CPTOPUdpSessionFactory::OnSessionDisconnected(CPTOPUdpSession* session, int reason) {
    (void)reason;
    // Removed only if still mapped, so an end after DisconnectAllNow leaves the count alone; the
    // check then carries the lost channel to its connecter.
    if (m_SessionMap.Remove(session->GetSessionID()))
        m_nSessionCount.store(m_SessionMap.GetCount(), std::memory_order_release);
    CheckChannelsLater(session->GetChannel());
}

// Warnings are ignored.
void CPTOPUdpSessionFactory::OnSessionWarning(CPTOPUdpSession* session, int code, int param) {
    (void)session;
    (void)code;
    (void)param;
}
