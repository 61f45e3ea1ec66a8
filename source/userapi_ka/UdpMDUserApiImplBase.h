// CUdpMDUserApiImplBase: the UDP market-data receiver. Beside the engine's TCP session it keeps
// one UDP market-data session to the front's host and port ("udpp" locations), logs it in with
// the session identifier of the TCP login, repeats that login every second until the front
// acknowledges it, and hands every depth and for-quote record to the engine (its sink), which
// completes it from the depth-market-data cache and calls the application.
//
// Threads: the constructor, RegisterFront, Init, Join and Release run on application threads.
// ReqUdpUserLogin and forceSessionDisconnected come from the engine's reactor thread and are
// handed to the receiver's own reactor thread, which runs everything else: the session factory's
// sessions and callbacks, timer QOMET_UDP_LOGIN_TIMER, the login writes and the sink's calls. So
// the login package, the current session and the login state are touched by that thread only.
// The hand-over is a request noted under m_requestLock, then a posted task that takes it up; the
// login timer takes up whatever a full queue refused, so no request is lost.
//
// A thread that cannot start (Init's, for the reactor or the connecter) is said in one line and
// tried again at each ReqUdpUserLogin: the TCP login is what the receiver waits for anyway, and
// what it noted meanwhile waits in its queue for the thread.
#ifndef QOMET_USERAPI_KA_UDPMDUSERAPIIMPLBASE_H
#define QOMET_USERAPI_KA_UDPMDUSERAPIIMPLBASE_H

#include <atomic>
#include <mutex>

#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "ptopudpchannelprotocol/PTOPUdpSessionFactory.h"
#include "udpmdprotocol/UdpMDSession.h"
#include "userapi_ka/QometMdReceiverSink.h"

// The login's repeat timer and its interval.
const int QOMET_UDP_LOGIN_TIMER = 1028;
const int QOMET_UDP_LOGIN_INTERVAL_MS = 1000;
// The end reason of a UDP session ended because the TCP session ended.
const int QOMET_UDP_FORCED_DISCONNECT = 0x1006;

class CUdpMDUserApiImplBase : public CPTOPUdpSessionFactory, public CUdpMDSessionCallback {
public:
    // reactor: the receiver's own (owned: Release deletes it). sink: not owned, outlives it.
    CUdpMDUserApiImplBase(CSelectReactor* reactor, CQometMdReceiverSink* sink);
    // Stops the session factory (its connecter thread ends, the session is disconnected).
    ~CUdpMDUserApiImplBase() override;

    // Registers one "udpp" location with the session factory. Before Init.
    virtual void RegisterFront(const char* location);
    // Starts the reactor thread, then the session factory's connecter thread (StartThreads).
    virtual void Init();
    virtual bool Join();
    // Stops and joins the reactor thread, then deletes the receiver and its reactor.
    virtual void Release();

    // Engine's reactor thread: the TCP login succeeded with this SessionID. Starts a thread of
    // the receiver that could not start so far (StartThreads); returns at once; the receiver's
    // thread logs in, at the latest on its next login timer.
    virtual void ReqUdpUserLogin(unsigned int sessionId);
    // Engine's reactor thread: the TCP session ended. The UDP session is closed and freed; the
    // factory connects a new one a second later, and the next TCP login logs it in. Returns at
    // once, as ReqUdpUserLogin.
    virtual void forceSessionDisconnected();

    // Receiver's reactor thread.
    CPTOPUdpSession* CreateSession(CChannel* channel, bool fromListener) override;
    void OnSessionConnected(CPTOPUdpSession* session) override;
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;
    int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) override;
    void OnTimer(int id) override;

    // Any thread, for tests and diagnostics.
    bool IsLoginAcknowledged() const { return m_acknowledged.load(); }
    bool HasSession() const { return m_hasSession.load(); }
    // Login records written to a session so far. Read once the login is acknowledged, it counts
    // every login that can still reach the front: after the acknowledgement none is written
    // until the next ReqUdpUserLogin.
    unsigned int LoginsWritten() const { return m_loginsWritten.load(); }

private:
    // Once Init was called: starts the reactor thread, then the connecter thread, each unless it
    // has one already (never a second one); true when both run. A thread that cannot start is
    // said in one line ("No thread for the UDP market-data receiver: ..." or "... connecter:
    // ..."), and the connecter's is not tried while the reactor has none, since it hands its
    // channels to the reactor. Init's thread or the engine's reactor thread.
    bool StartThreads();
    // Writes the login record on the current session (receiver's thread).
    void WriteLogin();
    // Receiver's thread: carries out the noted requests, a forced disconnection before a later
    // login. True when it took a login (and wrote it).
    bool TakeRequests();

    // Constant after construction.
    CSelectReactor* m_reactorOwned;
    CQometMdReceiverSink* m_sink;

    // Guarded by m_startLock, which StartThreads holds across the threads' starts.
    std::mutex m_startLock;
    bool m_bInitCalled;

    // Noted by the engine's thread, taken by the receiver's; guarded by m_requestLock. A forced
    // disconnection voids a login noted before it.
    CMutex m_requestLock;
    bool m_bLoginRequested;
    DWORD m_requestedSessionId;
    bool m_bDisconnectRequested;

    // Receiver's reactor thread only.
    CUdpMDPackage m_loginPackage;
    DWORD m_tcpSessionId;  // 0: none
    CUdpMDSession* m_session;

    // Written on the receiver's thread, read by any.
    std::atomic<bool> m_acknowledged;
    std::atomic<bool> m_hasSession;
    std::atomic<unsigned int> m_loginsWritten;
};

#endif
