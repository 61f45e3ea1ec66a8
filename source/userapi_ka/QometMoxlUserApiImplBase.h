// CQometMoxlUserApiImplBase: the session engine behind both client libraries. One object per
// interface object: it owns the engine's reactor thread, connects to one registered front at a
// time (it is the front connector, with the name-server client: registered name servers give
// it its front list), builds the session of each connection with the
// request queues of series 1 and 4 and the subscribers of every subscribed series, runs the
// connection handshake, the login, the authentication challenge and password protection, and
// hands every received package to the dispatcher (HandleResponse, implemented by
// CQometMoxlUserApiImpl together with the generated request encoders).
//
// Threads and locks:
// - Application threads call the interface operations. Requests hold the request lock from
//   preparing the one request package until it is sent or queued.
// - The engine's locks, in the order they are taken: a thread holding one may take only locks
//   further down the table, never one above it. Spin locks (CMutex) are held for a few copies or
//   one request's non-blocking sends and never across a wait.
//
//   #  lock (spin locks, CMutex)           guards; who takes it under what
//   1  cache lock                          the depth records. Held across the depth callbacks
//      CQometDepthMarketDataCache::m_lock  (increments on the reactor thread, completed records
//                                          on the receivers' threads), so a request made in one
//                                          takes 3 and what follows under it
//   2  filter lock                         the multicast filter; under 1 or alone
//      CQometMulticastFilter::m_lock
//   3  request lock                        the request package, the current session, the
//      CQometMoxlRequestRoads::            queues' pointers, the handshake state
//        m_requestLock                     (CQometHandshakeState), the order sequence and the
//                                          login copy
//   4  limiter lock (the series-4          the query limiter's send times and counts; under 3
//      subscriber's lock)                  (a query) or alone (an answer, a new connection)
//      CQometQueryLimiter::m_lock
//   5  session send lock                   one package's way down the session's stack, whose
//      CSession::m_SendLock                layers keep one output package each: a direct send,
//      (CSession::GetSendLock)             or a subscription's run of packages from its
//                                          admission to its last package (under 3), the reactor's
//                                          publication of the queues (alone), the queues'
//                                          unpublishing (under 3)
//   6  queue lock                          one request queue: an append (under 3), the
//      CQometMoxlUserDialogFlow::m_lock,   publication's reads (under 5)
//      then its CCachedFlow::m_lock
//   7  channel send lock                   the send cache, every write to the socket and its
//      CChannelProtocol::m_lock            close: under 5 (a send, a run's admission) or alone
//                                          (the reactor's flushes and control frames); the TLS
//                                          channel's own lock under it
//
//   Taken with no other lock of the engine held, and taking none of the table's: the lock of
//   the objects being released or joined (QometFacadeCallback.h: Release and Join), the
//   intake's subscribe lock (topic subscriptions), the receivers' lock (CQometMdReceivers::m_lock:
//   making, starting and releasing the receivers, whose threads never take it), the market-data
//   flow manager's lock and the series-1 limiter's lock (cleared at each connection, never
//   consulted). Held across a thread's start, taking only the locks of the thread's own objects:
//   the connector's start lock (Start, Stop, a connect cycle) and each receiver's start lock (its
//   Init, under the receivers' lock; a login or a group notice on the reactor thread, alone).
//   Taken under any lock above and taking nothing: the multicast receiver's pending-group lock
//   and the event queues' locks (posts and wake-ups).
//   Never under the request lock: an application callback (made with no engine lock held, the
//   depth callbacks under the cache lock), the cache lock (OnSessionDisconnected empties the
//   cache after releasing the request lock), a wait for another thread.
// - CreateSession, the session callbacks, the handshake replies, the login reply and every
//   response callback run on the engine's reactor thread, with no engine lock held. A callback
//   may call request operations; a request made while no session is up (inside
//   OnFrontDisconnected, say) returns -1.
// - Lifecycle: Release makes no callback: it clears the callback object first, so no callback
//   starts afterwards (one already running is waited for), then stops the connector, the
//   sessions (which end in order, on the reactor thread), the reactor thread and the receivers,
//   deletes the engine and wakes every thread waiting in Join. From inside a callback (the
//   engine's reactor thread or a marked callback thread) it returns at once and a thread of the
//   library's own does that once the callback has returned. The engine's storage is not kept:
//   the objects that applications hold (the facades, the engine interface's holder) own the
//   engine by pointer and stay themselves until joined. Join waits until a Release has stopped
//   the engine, in the table of interface objects, reading nothing of the engine; only Release
//   joins the reactor thread.
// - Threads that cannot start (a process limit): each is said in one line on standard error
//   ("No thread for <what>: <reason>; <what follows>"). Without its reactor thread Init starts
//   nothing and leaves the object as before it, so that a later Init starts it: no thread of
//   the engine would be there to try again. The connector's thread is tried again at each
//   connect cycle, the UDP receiver's threads at each login, the multicast receiver's at each
//   group notice. Release and Join end as usual whichever threads never started.
#ifndef QOMET_USERAPI_KA_QOMETMOXLUSERAPIIMPLBASE_H
#define QOMET_USERAPI_KA_QOMETMOXLUSERAPIIMPLBASE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "event/SelectReactor.h"
#include "handshake/QometHandshakeState.h"
#include "nameserver/NsSessionFactory.h"
#include "userapi_ka/QometDepthMarketDataCache.h"
#include "userapi_ka/QometMarketDataFlowManager.h"
#include "userapi_ka/QometMdReceivers.h"
#include "userapi_ka/QometMoxlRequestRoads.h"
#include "userapi_ka/QometMoxlResponseForms.h"
#include "userapi_ka/QometMoxlUserIntake.h"

// The version the engine writes into every request header, and the oldest front version that
// the handshake accepts.
const unsigned char QOMET_REQUEST_VERSION = 0x34;
const int QOMET_MIN_FRONT_VERSION = 15;
// Fronts from this version on decipher the protected passwords of the version-bound requests.
const int QOMET_PROTECTED_FRONT_VERSION = 16;
// The OnRspError code of every failed handshake step.
const int QOMET_HANDSHAKE_ERROR = 4040;
// The package frequency before any login reply.
const int QOMET_NO_PACKAGE_FREQUENCY = 0x7FFFFFFF;

// The empty SIGUSR1 handler that earlier builds installed; exported and never installed: the
// reactor now wakes through a descriptor.
extern "C" QOMET_API void sig_api_handler(int);

class CQometMoxlUserApiImplBase : public CQometMoxlUserApi,
                                  public CNsSessionFactory,
                                  public CQometMoxlIntakeHandler {
public:
    // reactor: the engine's reactor thread (owned from here on, deleted by Release). clock: the
    // limiter's seconds (null: the monotonic clock), for tests. files: the counter files under
    // flowPath as CQometCounterFiles::Open made them ready (the factory's), handed to the
    // intake; without them the intake opens its files by name, and one that cannot be kept is
    // fatal.
    CQometMoxlUserApiImplBase(const char* flowPath, bool useUdp, bool multicast,
                              CSelectReactor* reactor, CQometSecondsClock* clock = nullptr,
                              CQometCounterFiles files = CQometCounterFiles());

    // Management operations.
    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void GetFrontInfo(CQometMoxlFrontInfoField* info) override;
    // Adds the front to the fronts tried in turn and to the market-data receivers. The one
    // operation behind the interface's slot and the name-server client's: application threads,
    // and the engine's reactor thread for the fronts of a name server's reply.
    void RegisterFront(char* location) override;
    void RegisterNameServer(char* location) override;
    void RegisterUlkaUserInfo(CQometMoxlUlkaUserInfoField* info) override;
    void RegisterSpi(CQometMoxlUserSpi* spi) override;
    // Any thread: empties the callback slot, so that no callback starts from here on (a running
    // one finishes); what arrives is missed and counted. The interface object that owns the
    // engine calls it in its Release, before it hands the release on; the engine's Release
    // closes it again.
    void CloseCallbacks() { m_spi.Close(); }
    // A facade's callback slot: the callbacks it misses after its release count as the engine's
    // own (MissedCallbacks), so that a record the facade drops is not counted as received.
    // REQUIRES: before Init (the facade's constructor).
    void CountMissesOf(const CQometCallbackMisses* facadeSlot) { m_facadeSlot = facadeSlot; }
    // The text GetTradingDay returns, lent by the interface object that owns the engine, so that
    // a text returned before the engine's release stays readable until that object goes. text:
    // not owned, outlives the engine. REQUIRES: before Init (the object's constructor).
    void KeepTradingDayIn(CQometTradingDayText* text) { m_intake.KeepTradingDayIn(text); }
    // The interface object that owns the engine, by the address the application holds: Init
    // marks it started with the engine, and takes that back when the engine's thread cannot
    // start, so that its Join returns 0 as before any Init. REQUIRES: before Init (the object's
    // constructor).
    void StartWith(const void* owner) { m_owner = owner; }
    int SubscribeMarketData(char** instruments, int count) override;
    int UnSubscribeMarketData(char** instruments, int count) override;
    int SubscribeForQuoteRsp(char** instruments, int count) override;
    int UnSubscribeForQuoteRsp(char** instruments, int count) override;
    int SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count) override;
    int UnSubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count) override;
    void SubscribePrivateTopic(QOMET_TE_RESUME_TYPE resume) override;
    void SubscribePublicTopic(QOMET_TE_RESUME_TYPE resume) override;
    int SubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info) override;
    int ReqAuthenticate(CQometMoxlReqAuthenticateField* req, int requestId) override;
    int ReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId) override;
    int ReqUserPasswordUpdate(CQometMoxlUserPasswordUpdateField* req, int requestId) override;
    int ReqTradingAccountPasswordUpdate(CQometMoxlTradingAccountPasswordUpdateField* req,
                                        int requestId) override;
    int ReqFromBankToFutureByFuture(CQometMoxlReqTransferField* req, int requestId) override;
    int ReqFromFutureToBankByFuture(CQometMoxlReqTransferField* req, int requestId) override;
    int ReqQueryBankAccountMoneyByFuture(CQometMoxlReqQueryAccountField* req,
                                         int requestId) override;

    // The engine's own virtual operations, behind the interface's.
    ~CQometMoxlUserApiImplBase() override;
    virtual void OnRspAuthenticate(CMOXLPackage* package, WORD series);
    virtual void OnRspUserPasswordUpdate(CMOXLPackage* package, WORD series);
    void HandleResponse(CMOXLPackage* package, WORD series) override = 0;
    virtual int HandlePackage(CMOXLPackage* package, CMOXLSession* session);
    // The name server's reply chunks.
    using CNsSessionFactory::HandlePackage;
    virtual void OnRspUserLogin(CMOXLPackage* package, WORD series);
    CSession* CreateSession(CChannel* channel, bool fromListener) override;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int reason, int param) override;
    virtual int GetEthernetMAC(char* out);

    // The handshake steps (reactor thread; the requests take the request lock).
    int ReqApiHandshake();
    int ReqVerifyApiKey(CMOXReqVerifyApiKeyField* req);
    void OnRspApiHandshake(CMOXLPackage* package) override;
    void OnRspVerifyApiKey(CMOXLPackage* package) override;

    // Depth market data (reactor thread). A whole record (RtnDepthMarketData) is merged into the
    // cache and left unchanged, for the dispatcher to deliver as received; series is not used.
    // An increment (IntlRtnDepthMarketData) is merged and the cached record delivered under the
    // cache lock.
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record, WORD series);
    void OnIntlRtnDepthMarketData(CMOXLPackage* package, WORD series);
    // A dissemination notice, handed to the intake (reactor thread).
    void OnIntlRtnDissemination(CMOXLPackage* package, WORD series) {
        m_intake.OnIntlRtnDissemination(package, series);
    }
    // The cache the UDP and multicast receivers complete their records from.
    CQometDepthMarketDataCache* GetDepthMarketDataCache() { return &m_depthCache; }
    // The multicast channel works: sends the channel-ready notice (NtfMulticastChannelReady) with
    // the group at once on the current session (the multicast receiver's thread; takes the request
    // lock).
    int NotifyMulticastChannelReady(CMOXMulticastGroupInfoField* group);
    // The UDP login (reactor thread) and the multicast group notice.
    void OnUserLoginAccepted(const CMOXRspUserLoginField& login) override;
    void OnMulticastGroupInfo(CMOXMulticastGroupInfoField* group, CMOXLSession* session) override;
    // The UDP or multicast receiver, when the switches asked for one.
    CQometMdReceivers* GetMdReceivers() { return &m_mdReceivers; }

    // What tests and the dispatcher read.
    CQometMoxlUserSpi* GetSpi() const { return m_spi.Load(); }
    uint64_t MissedCallbacks() const override {
        return m_spi.Missed() + (m_facadeSlot != nullptr ? m_facadeSlot->Missed() : 0);
    }
    CQometMoxlUserIntake* GetIntake() { return &m_intake; }
    int GetFrontVersion() const { return m_frontVersion.load(std::memory_order_relaxed); }
    CQometMarketDataFlowManager* GetMarketDataFlowManager() { return m_marketDataFlows; }

protected:
    // Sends the instrument identifiers as SpecificInstrument records (or the exchanges as
    // Exchange records) at once on the current session, in a run of packages of the TID, each
    // full but the last; a count of 0 or less sends one package without records. All or
    // nothing (RequestRecordsDirectly): 0; -1 when there is no session; -9, nothing sent, when
    // the session's send cache is at its high-water mark (the front has stopped reading). A
    // front that reads takes a call of any size.
    int RequestInstruments(DWORD tid, char** instruments, int count);
    int RequestExchanges(DWORD tid, const CQometMoxlExchangeField* exchanges, int count);

    // OnRspError on the callback object with ErrorID 4040 and the text.
    void ReportHandshakeError(const char* text, DWORD requestId);

    // True on a thread that runs this engine's callbacks (or any marked callback thread), where
    // Release cannot wait for the engine's threads and Join would wait for itself.
    bool IsInsideCallback() const;
    // Release's work outside callbacks: stops the connector, the reactor and the receivers.
    void StopAll();

    // Constant after construction.
    CSelectReactor* m_reactor;  // owned
    std::string m_flowPath;
    bool m_useUdp;
    bool m_multicast;

    // The callback object: any thread stores, the reactor reads before each callback.
    CQometSpiSlot m_spi;
    const CQometCallbackMisses* m_facadeSlot = nullptr;  // set before Init, or none

    CQometMoxlUserIntake m_intake;
    CQometMoxlRequestRoads m_roads;
    // The market-data topics' counter flows (no topic is registered by the engine itself).
    CQometMarketDataFlowManager* m_marketDataFlows;  // owned
    CQometDepthMarketDataCache m_depthCache;         // guarded by its own lock
    CQometMdReceivers m_mdReceivers;                 // released before the cache goes

    // Guarded by the request lock.
    int m_orderSequence;
    CMOXReqUserLoginField m_loginCopy;
    // The session key and the authentication code (checks the request lock itself).
    CQometHandshakeState m_handshake;

    // Written on the reactor thread, read by any.
    std::atomic<int> m_frontVersion;
    std::atomic<int> m_packageFrequency;
    // Set by Init and by Release (any thread), read by any.
    std::atomic<bool> m_started;
    std::atomic<bool> m_released;
    // Constant after the owner's constructor: the interface object that owns the engine (null:
    // none).
    const void* m_owner = nullptr;
};

#endif
