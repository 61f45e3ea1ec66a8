// The front connector: keeps its owner, the session engine, connected to one of the registered
// fronts. Connection attempts run on the connector thread (a reactor of its own): a connect cycle
// starts non-blocking connects to every front that is not connected, direct fronts in one pass and
// proxied fronts in a second, and within one 5-second window per pass the first socket that
// completes and yields a channel wins; every other attempt of the pass is closed. The channel is
// handed to the owner's reactor thread, where the session is created on it. A failed cycle is
// retried 5 s after it ended, and a cycle follows 1 s after a session ends.
//
// Threads: CAPIConnecterManager runs its passes on the connector thread; CAPISessionFactory's
// timer, events and session map belong to the owner's reactor thread (the engine's). The two meet
// through events only: the connector thread sends its results (API_EVENT_RETRY with
// API_RETRY_FAILED, API_EVENT_CHANNEL) through the connector reactor's cancellable call and waits
// for them to be handled; everything else is posted. Calls from application threads run on the
// owner's reactor thread (RunOnReactor) and are waited for.
#ifndef QOMET_CHANNELPROTOCOL_FRONTCONNECTOR_H
#define QOMET_CHANNELPROTOCOL_FRONTCONNECTOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "QometMoxlDataType.h"
#include "channelprotocol/ConnectorReactor.h"
#include "channelprotocol/Session.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"
#include "event/Mutex.h"
#include "network/ServiceName.h"

class CChannel;

// Timer of the connector on the owner's reactor: time for a connect cycle (API_TIMER_CONNECT).
const int API_TIMER_CONNECT = 100;
// Posted to the manager: make param more sessions.
const int API_EVENT_CONNECT = 0x2001;
// To the connector: schedule the next cycle, by param (API_RETRY_*).
const int API_EVENT_RETRY = 0x2002;
// Sent to the connector with a channel: a front is connected; create a session on it.
const int API_EVENT_CHANNEL = 0x2003;

const DWORD API_RETRY_FAILED = 0;  // a cycle failed: next cycle in API_CYCLE_DELAY_FAILED_MS
const DWORD API_RETRY_NOW = 1;     // next cycle at once
const DWORD API_RETRY_LOST = 2;    // a session ended: next cycle in API_CYCLE_DELAY_LOST_MS

const int API_CYCLE_DELAY_FAILED_MS = 5000;
const int API_CYCLE_DELAY_LOST_MS = 1000;
// One pass waits this long at most for its connects to complete.
const int API_CONNECT_WINDOW_MS = 5000;

// One registered front: its parsed location and its current channel. The channel is set on the
// connector thread and forgotten on either thread, hence atomic.
class CAPISessionConnecter : public CServiceName {
public:
    explicit CAPISessionConnecter(const char* location);

    bool IsConnected() const { return GetChannel() != nullptr; }
    // The location names a proxy to go through (a SOCKS location).
    bool IsProxy() const { return GetProxyType()[0] != '\0'; }
    CServiceName* GetServiceName() { return this; }
    // The channel made for this front and not yet lost (not owned), or null.
    CChannel* GetChannel() const { return m_pChannel.load(std::memory_order_acquire); }

    // Forgets the channel when it is the given one.
    void ResetChannel(CChannel* channel);
    // Makes a channel on the socket, which the caller connected to this location (or its
    // proxy), through the transport factory chain; the TLS handshake or the SOCKS negotiation
    // runs inside, and ends at once when cancelFd (if not -1) becomes readable. The channel
    // becomes the current one and gets the location text. Returns the current channel at once
    // when there is one already. On failure the socket stays the caller's. Connector thread.
    CChannel* ConnectChannel(int socket, int cancelFd);

private:
    std::atomic<CChannel*> m_pChannel;  // not owned
};

// Runs connect passes over its connecters on the connector thread and reports their results to
// its handler. The connecter list is guarded by m_lock, so fronts may be registered while a pass
// runs (a pass works on the list as it was when it began); Clear_Connecters deletes connecters
// and must be called only while no pass runs.
class CAPIConnecterManager : public CEventHandler {
public:
    // A millisecond clock for the connect window; any monotonic origin.
    typedef std::function<uint64_t()> TClock;

    // reactor: the connector thread's reactor; handler: receives API_EVENT_RETRY and
    // API_EVENT_CHANNEL (not owned).
    CAPIConnecterManager(CConnectorReactor* reactor, CEventHandler* handler);
    // Deletes the connecters.
    ~CAPIConnecterManager() override;

    // Takes ownership of the connecter and appends it; a connecter whose location was
    // malformed is deleted instead, with a message, and false returned.
    bool AppendConnecter(CAPISessionConnecter* connecter);
    // Any thread: deletes every connecter; returns how many there were. REQUIRES: no pass runs.
    int Clear_Connecters();
    // Any thread.
    int GetConnecterCount();
    // Any thread: the first connecter in registration order that has a channel, or null.
    CServiceName* GetConnectedServiceName();

    // Any thread: asks the connector thread for n connections (posts API_EVENT_CONNECT to this
    // manager); returns at once.
    void Connect(int n);
    // Any thread: every connecter forgets the channel.
    void ForgetChannel(CChannel* channel);
    // Any thread: ForgetChannel, then API_EVENT_RETRY with API_RETRY_LOST is posted to the
    // handler (the connector itself schedules its retry directly).
    void OnDisconnect(CChannel* channel);
    // Connector thread. API_EVENT_CONNECT: a connect cycle for param connections; a cycle that
    // makes fewer sends API_EVENT_RETRY with API_RETRY_FAILED to the handler and waits for it.
    // Other events are ignored.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // Connector thread: the direct pass, then the proxied pass for what it did not make; true
    // when all n were made.
    bool Connect_Server(DWORD n);
    // One pass over the direct or the proxied connecters; remaining falls by one for each
    // connection handed over. True when it reached 0.
    bool Connect_Server(DWORD& remaining, bool proxied);
    // Connector thread: starts a non-blocking connect to the location (its proxy for a proxied
    // one); the socket, or -1 with the failure printed.
    int Try_Connect(CServiceName* location);

    // Creates the socket, sets it up and starts the connect. With fatalSetupFailure a socket
    // that cannot be created or made non-blocking is a fatal report; without, a printed
    // failure and -1. A host name is looked up off this thread; the wait for it ends when
    // cancelFd (if not -1) becomes readable. Any thread.
    static int StartConnect(CServiceName* location, bool fatalSetupFailure, int cancelFd = -1);

    // Replaces the clock of the connect window (a monotonic clock by default). Set before the
    // connector thread starts; lets tests run the window without waiting it out.
    void SetClock(TClock clock) { m_Clock = clock; }

private:
    struct TAttempt {
        CAPISessionConnecter* connecter;
        int socket;  // -1 once closed or handed to a channel
    };

    CConnectorReactor* ConnectorReactor() const { return m_pConnectorReactor; }
    std::vector<CAPISessionConnecter*> Snapshot();
    // Waits for the attempts and hands over the first channels; see Connect_Server.
    void RunWindow(std::vector<TAttempt>& attempts, DWORD& remaining);
    // What became of a completed socket handed over.
    enum THandOver {
        HANDOVER_NO_CHANNEL,  // no channel (the TLS or SOCKS step failed, or the connecter has
                              // one already); a socket still open stays the caller's
        HANDOVER_REFUSED,     // a channel was made, but no session took it; it is closed
        HANDOVER_TAKEN        // a session took the channel
    };
    // Makes a channel on the completed socket and hands it to the handler. Once a channel was
    // made the socket is no longer the caller's.
    THandOver HandOver(TAttempt& attempt);

    // constant after construction
    CConnectorReactor* m_pConnectorReactor;  // not owned: the factory's
    CEventHandler* m_pHandler;               // not owned
    TClock m_Clock;                          // set before the thread starts

    // guarded by m_lock
    std::vector<CAPISessionConnecter*> m_Connecters;  // owned, in registration order
    CMutex m_lock;
};

// The connect-cycle timer of a connector: timer API_TIMER_CONNECT of its handler, the delay
// pending on it and the number of cycles begun. Owner's reactor thread only.
//
//                 Schedule(d)                             the timer fires
//      IDLE  -------------------->  PENDING (delay d)  -------------------->  IDLE, and the
//   (delay 0) <------ Cancel ------  Schedule(d') restarts it with d'          handler's OnTimer
//                                                                              may Begin a cycle
//   Begin (count + 1) marks a cycle handed to the connector thread; the cycle ends by
//   API_EVENT_RETRY (a failure: Schedule) or by the sessions it made (whose end: Schedule).
class CConnectCycle {
public:
    // timerOwner: the handler whose timer it is (not owned).
    explicit CConnectCycle(CEventHandler* timerOwner);

    // Sets the timer to delayMs from now (replacing a pending one).
    void Schedule(int delayMs);
    // Kills the timer; nothing pending.
    void Cancel();
    // Counts a cycle begun.
    void Begin() { m_nCount++; }

    // The pending delay in milliseconds, 0 when none is pending; the cycles begun so far.
    int GetDelay() const { return m_nDelay; }
    int GetCount() const { return m_nCount; }

private:
    CEventHandler* m_pTimerOwner;  // constant after construction
    int m_nDelay;
    int m_nCount;
};

// The connector and the base of the engine, which implements CreateSession and may override the
// session callbacks, calling these versions. Lives on the reactor passed to it (the engine's);
// owns the connector reactor and the manager. Sessions are not owned: they belong to that reactor
// and delete themselves after their end.
class CAPISessionFactory : public CEventHandler, public CSessionCallback {
public:
    // The connector reactor is built but not started; maxSessions: the sessions to keep (the
    // engine keeps 1).
    CAPISessionFactory(CReactor* reactor, int maxSessions);
    // Stop, then the manager and its connecters, the session map and the connector reactor.
    // Also safe while the owner's reactor still runs: the factory leaves it on its thread.
    ~CAPISessionFactory() override;

    // Adds a front; false, with a message, when the location is malformed (no connect is ever
    // made for it). Any thread.
    bool RegisterConnecter(const char* location);
    // Any thread but the connector thread: starts the connector thread, then the first connect
    // cycle on the owner's reactor thread (waited for; on the caller's when that reactor does
    // not run). A connector thread that cannot start is said in one line ("No thread for the
    // connector: ..."); the first cycle is then due in API_CYCLE_DELAY_FAILED_MS, and each cycle
    // tries the thread again until it starts.
    void Start();
    // Any thread but the connector thread, also the owner's reactor thread: ends the connector
    // thread (cutting a pass short), then, on the owner's reactor thread, disconnects every
    // session with reason 0 and drops the next cycle they asked for, so that nothing reaches
    // this handler afterwards. Never waits for a thread that waits for it. The first part of the
    // teardown rule of EventHandler.h: the connector thread reaches CreateSession, so the most
    // derived class calls it first in its destructor.
    void Stop();
    // Any thread but the connector thread: sets the flag, then runs a connect cycle check as the
    // timer would on the owner's reactor thread (waited for).
    void EnableConnecter(bool enable);
    // Owner's reactor thread.
    CSession* GetSession(DWORD id);
    // Any thread but the connector thread: disconnects every session with the reason on the
    // owner's reactor thread (waited for).
    void DisconnectAll(int reason);

    // Owner's reactor thread. API_TIMER_CONNECT: a connect cycle when sessions are below the
    // maximum and connecting is enabled (and the connector thread runs: ConnectorThreadRuns).
    void OnTimer(int nIDEvent) override;
    // Owner's reactor thread. API_EVENT_RETRY: schedules the next cycle by param;
    // API_EVENT_CHANNEL: creates a session on the channel and returns 1 when one took it, else
    // 0 (the channel stays the sender's). Others: 0.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // A session on the channel, owned by the owner's reactor, or null to refuse the channel
    // (which then stays the caller's). Owner's reactor thread; fromListener is always false.
    virtual CSession* CreateSession(CChannel* channel, bool fromListener) = 0;
    // Enter the session in the map / remove it and schedule the next cycle in 1 s (set here, on
    // the owner's reactor thread, so that no full queue can lose it).
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int code, int param) override;

    // What the name-server client builds on: the connector reactor (for a second manager)
    // and the front manager.
    CConnectorReactor* GetConnectorReactor() { return m_pConnectorReactor; }
    CAPIConnecterManager* GetConnecterManager() { return m_pConnecterManager; }

    // Owner's reactor thread. The interval in milliseconds of the pending connect-cycle timer,
    // 0 while none is pending; and the number of cycles started so far.
    int GetCycleDelay() const { return m_Cycle.GetDelay(); }
    int GetCycleCount() const { return m_Cycle.GetCount(); }
    int GetSessionCount() const { return m_SessionMap.GetCount(); }

protected:
    // Sets the connect-cycle timer. Owner's reactor thread.
    void ScheduleCycle(int delayMs);
    // Schedules the next cycle for the reason (API_RETRY_*): what API_EVENT_RETRY asks for and what
    // a lost session does directly. A derived connector may count these before it schedules.
    // Owner's reactor thread.
    virtual void OnRetry(DWORD reason);
    // Called at the end of Stop on the owner's reactor thread, after the sessions ended and
    // before this handler's pending events are dropped: a derived connector ends what it runs
    // besides the sessions. Not called when the owner's reactor was never given.
    virtual void OnStopped() {}
    // Owner's reactor thread, before a cycle hands work to the connector thread: true when that
    // thread runs. One that could not start since Start is started here; when it still cannot,
    // the line says so again, the next cycle is due in API_CYCLE_DELAY_FAILED_MS and false is
    // returned. False, nothing scheduled, before Start and after Stop.
    bool ConnectorThreadRuns();

    // constant after construction
    CConnectorReactor* m_pConnectorReactor;     // owned
    CAPIConnecterManager* m_pConnecterManager;  // owned
    int m_nMaxSession;

    std::atomic<bool> m_bConnecterEnabled;

    // owner's reactor thread
    CSessionMap m_SessionMap;  // sessions not owned
    CConnectCycle m_Cycle;

private:
    // Owner's reactor thread: the work of Stop once the connector thread was stopped.
    void EndAfterStop();

    // guarded by m_ConnectorStartLock, which Start, Stop and ConnectorThreadRuns take so that
    // one connector thread at most is started, and none after Stop. It is held across the
    // thread's start but never across a wait for a thread.
    std::mutex m_ConnectorStartLock;
    bool m_bConnectorWanted;  // from Start to Stop
};

#endif
