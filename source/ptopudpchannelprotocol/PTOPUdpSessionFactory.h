// CPTOPUdpSessionFactory: keeps UDP sessions to registered "udpp" locations alive, up to a
// maximum number. Each registered location has a connecter that tries once a second (on the
// connecter manager's own reactor thread, so that name lookups never block the sessions) until
// the factory has its maximum; a channel made is handed to the factory's reactor thread, where
// the derived class makes the session (CreateSession). A session that ends is replaced about one
// second later. The factory can also listen on a local "udpp" location, one session per peer.
//
// Threads:
//   - the factory's reactor thread: the work HandOver and DisconnectAll carry there, the sessions
//     and their callbacks, the session map;
//   - the connecter manager's thread: the connecters, their timers and the listeners; it hands
//     each new channel over (HandOver) and waits for the session to be made;
//   - application threads: Register*, Start, Stop, Enable*. The connecters read the session count
//     and the enable flags, which are atomics.
// A derived class calls Stop() first in its destructor: Stop disconnects the sessions, whose end
// reaches the derived OnSessionDisconnected.
#ifndef QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONFACTORY_H
#define QOMET_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONFACTORY_H

#include <atomic>
#include <vector>

#include "QometMoxlDataType.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"
#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "network/ListenCtrl.h"
#include "network/ServiceName.h"
#include "ptopudpchannelprotocol/PTOPUdpSession.h"

class CChannel;
class CPTOPUdpSessionFactory;

// A connecter's retry timer.
const int PTOPUDP_TIMER_CONNECT = 1;
const int PTOPUDP_CONNECT_INTERVAL_MS = 1000;

// One registered location. Runs on the connecter manager's thread: tries to make a channel every
// second while the factory is below its maximum and connecting is enabled.
class CPTOPUdpSessionConnecter : public CEventHandler {
public:
    CPTOPUdpSessionConnecter(CReactor* reactor, CPTOPUdpSessionFactory* factory,
                             const char* location);

    // (Re)starts the retry timer; a connecter without a channel tries at once, one that holds
    // the lost channel forgets it (it tries again when the timer fires).
    void CheckChannel(CChannel* lost);
    // The retry timer: one attempt, as the header describes.
    void OnTimer(int nIDEvent) override;

    CServiceName* GetServiceName() { return &m_Location; }
    CChannel* GetChannel() const { return m_pChannel; }

private:
    CPTOPUdpSessionFactory* m_pFactory;  // not owned
    CServiceName m_Location;             // constant after construction
    // Manager's thread. Once handed over, the channel belongs to its session: the pointer only
    // recognises it when it is lost.
    CChannel* m_pChannel;
};

// Accepts one channel per new peer from a "udpp" server and hands it to the factory. Runs on the
// connecter manager's thread; owns its server.
class CPTOPUdpSessionListener : public CListenCtrl {
public:
    CPTOPUdpSessionListener(CReactor* reactor, CServerBase* server,
                            CPTOPUdpSessionFactory* factory);
    // Hands the channel to the factory when below the maximum and listening is enabled (0);
    // otherwise closes and deletes it (-1).
    int OnConnected(CChannel* channel) override;

private:
    CPTOPUdpSessionFactory* m_pFactory;  // not owned
};

// The reactor thread of the connecters and listeners; owns them.
class CPTOPUdpConnecterManager : public CSelectReactor {
public:
    CPTOPUdpConnecterManager();
    // REQUIRES: the thread has ended (or never ran). Deletes the connecters and listeners.
    ~CPTOPUdpConnecterManager() override;

    // Manager's thread (the factory posts them there): every connecter checks its channel
    // (lost: the channel whose session ended, or null), from a random one on so that no
    // location is always first.
    void CheckChannels(CChannel* lost);
    // Manager's thread: takes over the connecter / the listener; starts it unless draining.
    void AddConnecter(CPTOPUdpSessionConnecter* connecter);
    void AddListener(CPTOPUdpSessionListener* listener);
    // After the thread has ended (or never ran): takes over the connecters and listeners still
    // queued, so that the destructor frees them, without connecting.
    void DrainAfterStop();

private:
    // manager's thread
    std::vector<CPTOPUdpSessionConnecter*> m_Connecters;  // owned
    std::vector<CPTOPUdpSessionListener*> m_Listeners;    // owned
    std::vector<CServiceName*> m_ListenLocations;         // owned; outlive their servers
    bool m_bDraining = false;
};

class CPTOPUdpSessionFactory : public CEventHandler, public CPTOPUdpSessionCallback {
public:
    // reactor: the thread that runs the sessions. Builds the manager (not started) and queues a
    // first channel check for it.
    CPTOPUdpSessionFactory(CReactor* reactor, int maxSessions);
    // Stop, then the map. The derived class has called Stop already (see the header).
    ~CPTOPUdpSessionFactory() override;

    // Starts the connecter manager's thread unless it has one already; true when the thread
    // runs. False when it cannot start (errno says why; a later Start tries again) or once
    // stopped.
    bool Start();
    // The connecter manager's reactor, for set-up before Start (a test gives it its clock);
    // null once stopped.
    CReactor* GetConnecterManager() { return m_pConnecterManager; }
    // Stops and joins the manager's thread, disconnects every session with reason 0, then
    // deletes the manager with its connecters and listeners (whose servers the listeners'
    // sessions use until then). Not on the factory's reactor thread while it runs. Safe to call
    // twice.
    void Stop();
    // Disconnects every session with the reason on the factory's thread (at once while it does
    // not run) and deletes it there, after any sender inside it has left.
    void DisconnectAll(int reason);
    // Connecter manager's thread: makes a session on the channel on the factory's thread
    // (waited for; at once while it does not run). True when a session took the channel;
    // false leaves it to the caller, also when the factory's events were dropped meanwhile.
    bool HandOver(CChannel* channel, bool fromListener);

    // A connecter for the location; false for a malformed location (its error line printed) or
    // once stopped.
    bool RegisterConnecter(const char* location);
    // A listener on the location; false when no "udpp" server can be made there (printed).
    bool RegisterListener(const char* location);
    // Stores the flag and lets every connecter check its channel.
    void EnableConnecter(bool enable);
    void EnableListener(bool enable) { m_bListenerEnabled.store(enable); }

    // Factory's thread.
    CPTOPUdpSession* GetSession(DWORD id);
    // Any thread.
    int GetSessionCount() const { return m_nSessionCount.load(std::memory_order_acquire); }
    int GetMaxSessions() const { return m_nMaxSessions; }
    bool IsConnecterEnabled() const { return m_bConnecterEnabled.load(); }
    bool IsListenerEnabled() const { return m_bListenerEnabled.load(); }

    // A session on the channel (which it then owns), or null to refuse the channel (the caller
    // then closes it). Factory's thread.
    virtual CPTOPUdpSession* CreateSession(CChannel* channel, bool fromListener) = 0;
    // Enters the session in the map.
    void OnSessionConnected(CPTOPUdpSession* session) override;
    // Removes the session from the map and lets the connecters check the lost channel.
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;
    void OnSessionWarning(CPTOPUdpSession* session, int code, int param) override;

private:
    // Posts CheckChannels to the manager while there is one.
    void CheckChannelsLater(CChannel* lost);
    // The work of HandOver and DisconnectAll, on the factory's thread.
    bool AdmitChannel(CChannel* channel, bool fromListener);
    void DisconnectAllNow(int reason);

    // constant after construction
    int m_nMaxSessions;

    // Created in the constructor, deleted by Stop; m_ManagerLock (spin) guards the pointer
    // against a post from the factory's thread while Stop takes it away.
    CMutex m_ManagerLock;
    CPTOPUdpConnecterManager* m_pConnecterManager;
    std::atomic<bool> m_bConnecterEnabled;
    std::atomic<bool> m_bListenerEnabled;

    // factory's thread
    CHashMap<DWORD, CPTOPUdpSession*, HashInt> m_SessionMap;  // sessions not owned
    // Mirrors the map's count for the connecters.
    std::atomic<int> m_nSessionCount;
};

#endif
