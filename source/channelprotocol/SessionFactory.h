// The generic session factory: makes sessions by connecting to registered locations, one at a
// time in groups of ascending priority, and by accepting channels from registered listeners, up
// to a maximum number of sessions; it reconnects after failures. A derived class implements
// CreateSession. Connections are reported to stdEventMonitor at level 5 under the name "Connect".
//
// Threads: CSessionFactory, its listeners, its session map and the manager's group state live on
// the reactor passed to the factory (the factory's thread); the blocking connects run on the
// factory's own connect reactor (CConnecterManager's HandleEvent), which sends each result back
// and waits for it. Registration and control calls may come from any thread: they are handed to
// the factory's thread.
#ifndef QOMET_CHANNELPROTOCOL_SESSIONFACTORY_H
#define QOMET_CHANNELPROTOCOL_SESSIONFACTORY_H

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "QometMoxlDataType.h"
#include "channelprotocol/ConnectorReactor.h"
#include "channelprotocol/Session.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"
#include "network/ListenCtrl.h"
#include "network/ServiceName.h"

class CChannel;
class CServerBase;

// Timer of the factory: time for a connect pass (SF_TIMER_CONNECT).
const int SF_TIMER_CONNECT = 100;
// Sent by a listener: a channel was accepted (param mark, pointer channel).
const int SF_EVENT_ACCEPTED = 0x41901;
// Sent by the manager: an attempt ended (param mark, pointer channel or null).
const int SF_EVENT_ATTEMPT_ENDED = 0x41902;
// Posted by the manager to itself: connect this connecter (pointer).
const int SF_EVENT_CONNECT = 0x41903;
// To the factory: no candidate left, or a session ended: try again in SF_RETRY_DELAY_MS.
const int SF_EVENT_RETRY = 0x41904;

const int SF_RETRY_DELAY_MS = 5000;

// One registered location with its mark, handed to CreateSession with every channel made for it,
// and its current channel (not owned). The channel is set and forgotten on the factory's thread.
class CSessionConnecter : public CServiceName {
public:
    CSessionConnecter(const char* location, DWORD mark);

    CChannel* GetChannel() const { return m_pChannel; }
    CServiceName* GetServiceName() { return this; }
    DWORD GetMark() const { return m_dwMark; }
    // Remembers the channel.
    void OnConnected(CChannel* channel) { m_pChannel = channel; }
    // Forgets the channel when it is the given one.
    void CheckChannel(CChannel* channel);
    // A blocking connect through the transport factory chain; the channel (owned by the
    // caller, carrying the location text) or null. Reports the outcome. Connect thread.
    CChannel* Connect();

private:
    CChannel* m_pChannel;  // not owned
    DWORD m_dwMark;        // constant after construction
};

// Schedules the connection attempts: groups of connecters by ascending priority, tried one
// candidate at a time. Its group state is used on the factory's thread; HandleEvent (the connect
// itself) runs on the connect thread.
class CConnecterManager : public CEventHandler {
public:
    // reactor: the connect thread's reactor; handler: the factory (not owned).
    CConnecterManager(CConnectorReactor* reactor, CEventHandler* handler);
    // Deletes every connecter.
    ~CConnecterManager() override;

    // Takes ownership; appends to the group of that priority.
    void AppendConnecter(CSessionConnecter* connecter, DWORD priority);
    // Starts a pass (rotating each group first when random); returns the candidate index, -1
    // when no group exists (then SF_EVENT_RETRY is sent to the handler).
    int Connect(bool random);
    // Rotates each group of n connecters by rand() % n places.
    void RandomConnecters();
    // The candidates become the current group's connecters without a channel; index -1.
    void PrepareConnecter();
    // Posts SF_EVENT_CONNECT for the next candidate without a channel, moving on through the
    // groups; after the last group the index becomes -1 and SF_EVENT_RETRY is sent to the
    // handler.
    void ConnectNext();
    // The current candidate remembers the channel.
    void OnConnected(CChannel* channel);
    void CancelConnect() { m_nIndex = -1; }
    bool IsConnecting() const { return m_nIndex != -1; }
    // Every connecter forgets the channel.
    void ForgetChannel(CChannel* channel);
    // ForgetChannel, then SF_EVENT_RETRY is posted to the handler (for callers on another
    // thread; the factory sets its retry directly).
    void OnDiscconnected(CChannel* channel);
    // Deletes every connecter; no group, no candidate, index -1.
    void Clear();

    // Connect thread. SF_EVENT_CONNECT: connects the connecter and sends SF_EVENT_ATTEMPT_ENDED
    // with its mark and the channel (or null) to the handler; a channel the handler did not
    // take is closed here.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // Starts a non-blocking connect as the front connector does, except that a socket that
    // cannot be created or made non-blocking is a fatal report.
    int Try_Connect(CServiceName* location);

private:
    typedef std::map<DWORD, std::vector<CSessionConnecter*>> TGroups;

    // constant after construction
    CConnectorReactor* m_pConnectReactor;  // not owned
    CEventHandler* m_pHandler;             // not owned

    // factory's thread
    TGroups m_Groups;  // connecters owned
    TGroups::iterator m_CurrentGroup;
    std::vector<CSessionConnecter*> m_Candidates;
    int m_nIndex;
};

// Turns the channels accepted by its server into events for the factory. Runs on the factory's
// reactor; owns its server (CListenCtrl).
class CSessionListener : public CListenCtrl {
public:
    CSessionListener(CReactor* reactor, CEventHandler* handler, CServerBase* server, DWORD mark);

    // Factory's thread: sends SF_EVENT_ACCEPTED with the mark and the channel to the handler,
    // which then owns the channel.
    int OnConnected(CChannel* channel) override;

private:
    CEventHandler* m_pHandler;  // not owned
    DWORD m_dwMark;
};

class CSessionFactory : public CEventHandler, public CSessionCallback {
public:
    // Seeds the random generator, builds the connect reactor (not started) and the manager.
    CSessionFactory(CReactor* reactor, int maxSessions);
    // Stop, then the listeners, the manager, the session map and the connect reactor. Also
    // safe while the factory's reactor still runs: the factory leaves it on its thread
    // (LeaveReactor).
    ~CSessionFactory() override;

    // Any thread; waits for the factory's thread. A connecter for the location under the
    // priority (lower first); false, with a message, for a malformed location.
    bool RegisterConnecter(const char* location, DWORD priority, DWORD mark);
    // Any thread; waits for the factory's thread. A listener for a server on the location,
    // registered with the factory's reactor; false when no server can be made.
    bool RegisterListener(const char* location, DWORD mark);
    // Any thread: connects at once on the calling thread (blocking) and treats the channel as
    // accepted with mark 0 on the factory's thread (waited for); the session, or null.
    CSession* RegisterSyncConnecter(const char* location);
    CSession* RegisterSyncConnecter(const char* location, const char* second);

    // Any thread but the connect thread: starts the connect thread, then, on the factory's
    // thread, a connect pass check as the timer would (waited for). A connect thread that cannot
    // start is said in one line ("No thread for the session factory's connects: ..."); the first
    // pass is then due in SF_RETRY_DELAY_MS, and each pass tries the thread again until it
    // starts.
    virtual void Start();
    // Any thread but the connect thread: ends the connect thread (with code 0; waited for
    // unless called on a reactor thread), then, on the factory's thread, disconnects every
    // session with reason 0 and drops the next pass they asked for. The first part of the
    // teardown rule of EventHandler.h: the connect thread reaches CreateSession, so the most
    // derived class calls it first in its destructor.
    void Stop();
    // Any thread: stores the flag, then a connect pass check on the factory's thread.
    void EnableConnecter(bool enable);
    // Any thread; read when the next channel is accepted.
    void EnableListener(bool enable) { m_bListenerEnabled.store(enable); }
    // Any thread. True: each group is rotated by a random count before a pass.
    void SetConnectMode(bool random) { m_bConnectMode.store(random); }

    // Factory's thread.
    CSession* GetSession(DWORD id);
    // Any thread: disconnects every session with the reason on the factory's thread (waited
    // for).
    void DisconnectAll(int reason);
    // CreateSession for the channel; a session that comes back is registered with the
    // factory's reactor, gets this factory as callback and is reported connected. Null when
    // none came: the channel is then still the caller's. Factory's thread.
    CSession* OnChannelCreated(CChannel* channel, DWORD mark);

    // Factory's thread. SF_TIMER_CONNECT: a pass when sessions are below the maximum,
    // connecting is enabled, no pass runs and the connect thread runs (ConnectThreadRuns).
    void OnTimer(int nIDEvent) override;
    // Factory's thread. SF_EVENT_ACCEPTED, SF_EVENT_ATTEMPT_ENDED and SF_EVENT_RETRY as the
    // header describes; returns 1 when it took the channel of SF_EVENT_ATTEMPT_ENDED, else 0.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // A session on the channel, or null to refuse it. fromListener: the mark was not 0.
    virtual CSession* CreateSession(CChannel* channel, bool fromListener) = 0;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int code, int param) override;

    // Factory's thread: the interval of the pending retry timer in milliseconds (0 when none is
    // pending), and the sessions in the map.
    int GetRetryDelay() const { return m_nRetryDelay; }
    int GetSessionCount() const { return m_SessionMap.GetCount(); }

protected:
    // constant after construction
    CConnectorReactor* m_pConnectReactor;    // owned
    CConnecterManager* m_pConnecterManager;  // owned
    int m_nMaxSession;

    std::atomic<bool> m_bConnectMode;
    std::atomic<bool> m_bConnecterEnabled;
    std::atomic<bool> m_bListenerEnabled;

    // factory's thread
    std::vector<CSessionListener*> m_Listeners;    // owned
    std::vector<CServiceName*> m_ListenLocations;  // owned; outlive the listeners' servers
    CSessionMap m_SessionMap;                      // sessions not owned
    int m_nRetryDelay;

private:
    // Factory's thread: deletes the listeners and their locations.
    void DeleteListeners();
    // Factory's thread, before a pass: true when the connect thread runs. One that could not
    // start since Start is started here; when it still cannot, the line says so again, the next
    // pass is due in SF_RETRY_DELAY_MS and false is returned. False, nothing scheduled, before
    // Start and after Stop.
    bool ConnectThreadRuns();
    // Takes an accepted or synchronously connected channel: a session, or the channel closed.
    CSession* AdmitChannel(CChannel* channel, DWORD mark);

    // guarded by m_ConnectStartLock, which Start, Stop and ConnectThreadRuns take so that one
    // connect thread at most is started, and none after Stop. It is held across the thread's
    // start but never across a wait for a thread.
    std::mutex m_ConnectStartLock;
    bool m_bConnectWanted = false;  // from Start to Stop
};

#endif
