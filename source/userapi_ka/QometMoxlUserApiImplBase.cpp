#include "userapi_ka/QometMoxlUserApiImplBase.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "MoxOperations.h"
#include "MoxPackageIds.h"
#include "datastruct/Date.h"
#include "event/Thread.h"
#include "network/Channel.h"
#include "packageprotocol/MOXLSession.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlResponseForms.h"
#include "utility/FixedText.h"

extern "C" void sig_api_handler(int) {}

namespace {

// The package and the road of every operation the engine implements that sends one, as the
// operation table gives them (kReqUserLogin, kSubscribeMarketData, ...).
struct TEngineRequest {
    DWORD tid;
    ERequestRoad road;
};
#define QOMET_ENGINE_REQUEST(Name, Tid, ReplyTid, Road) \
    constexpr TEngineRequest k##Name = {Tid, ERequestRoad::Road};
QOMET_ENGINE_REQUESTS(QOMET_ENGINE_REQUEST)
#undef QOMET_ENGINE_REQUEST

// The subscriptions send runs of full packages at once (RequestRecordsDirectly).
static_assert(kSubscribeMarketData.road == ERequestRoad::Direct &&
                  kUnSubscribeMarketData.road == ERequestRoad::Direct &&
                  kSubscribeForQuoteRsp.road == ERequestRoad::Direct &&
                  kUnSubscribeForQuoteRsp.road == ERequestRoad::Direct &&
                  kSubscribeMarketDataByExchange.road == ERequestRoad::Direct &&
                  kUnSubscribeMarketDataByExchange.road == ERequestRoad::Direct,
              "the subscriptions are sent at once");

// SubmitUserSystemInfo always goes out under this request id.
const DWORD kSystemInfoRequestId = 1000;
// SubmitUserSystemInfo's result for a record that fails CheckUserSystemInfo.
const int kSystemInfoRefused = -5;
// The heartbeat timeout of every front session, in seconds, and its compression method.
const DWORD kSessionHeartbeatSeconds = 120;
const unsigned char kZeroRunCompression = 3;

// Copies a public record into its wire twin (same size and member offsets, checked where the
// catalogue is generated).
template <typename TWire, typename TPublic>
TWire WireCopy(const TPublic* record) {
    static_assert(sizeof(TWire) == sizeof(TPublic), "twin sizes differ");
    TWire copy;
    std::memcpy(static_cast<void*>(&copy), record, sizeof(copy));
    return copy;
}

// Whether the text (up to its terminator or the width) holds an '@'.
bool HoldsAtSign(const char* text, size_t width) {
    return memchr(text, '@', strnlen(text, width));
}

}  // namespace

// 0 when the terminal-information record may be sent, -1 when not: '@' separates the items of
// the record, so no item may hold one, and the lengths must be in range.
int CheckUserSystemInfo(CMOXUserSystemInfoField* info) {
    if (HoldsAtSign(info->BrokerID, sizeof(info->BrokerID))) return -1;
    if (HoldsAtSign(info->UserID, sizeof(info->UserID))) return -1;
    if (info->ClientSystemInfoLen <= 0 || info->ClientSystemInfoLen > 272) return -1;
    if (HoldsAtSign(info->ClientPublicIP, sizeof(info->ClientPublicIP))) return -1;
    if (info->ClientIPPort < 0 || info->ClientIPPort > 65535) return -1;
    if (HoldsAtSign(info->ClientLoginTime, sizeof(info->ClientLoginTime))) return -1;
    if (HoldsAtSign(info->ClientAppID, sizeof(info->ClientAppID))) return -1;
    return 0;
}

// The hardware address of the interface whose IPv6 address is the local one; see
// CQometMoxlUserApiImplBase::GetEthernetMAC.
int GetIPv6EthernetMAC(int fd, sockaddr_in6* local, char* out) {
    (void)fd;
    if (out == nullptr || local == nullptr) return -1;
    char localText[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &local->sin6_addr, localText, sizeof(localText)) == nullptr) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    std::map<std::string, std::string> hardware;
    int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                      sizeof(text)) == nullptr)
            continue;
        ifreq request = {};
        CopyTerminated(request.ifr_name, entry->ifa_name);
        if (probe < 0 || ioctl(probe, SIOCGIFHWADDR, &request) != 0) {
            perror("ioctl  SIOCGIFHWADDR");
            continue;
        }
        const unsigned char* mac = reinterpret_cast<unsigned char*>(request.ifr_hwaddr.sa_data);
        char macText[18];
        snprintf(macText, sizeof(macText), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5]);
        hardware[text] = macText;
    }
    if (probe >= 0) close(probe);
    freeifaddrs(list);
    auto found = hardware.find(localText);
    if (found != hardware.end())
        std::strcpy(out, found->second.c_str());
    else if (hardware.empty())
        std::strcpy(out, "00:00:00:00:00:00");
    else
        std::strcpy(out, hardware.rbegin()->second.c_str());
    return 0;
}

CQometMoxlUserApiImplBase::CQometMoxlUserApiImplBase(const char* flowPath, bool useUdp,
                                                     bool multicast, CSelectReactor* reactor,
                                                     CQometSecondsClock* clock,
                                                     CQometCounterFiles files)
    : CNsSessionFactory(reactor, 1),
      m_reactor(reactor),
      m_flowPath(flowPath),
      m_useUdp(useUdp),
      m_multicast(multicast),
      m_intake(flowPath, this, clock, std::move(files)),
      m_roads(m_intake.GetQuerySubscriber()),
      m_marketDataFlows(new CQometMarketDataFlowManager(flowPath)),
      m_mdReceivers(this, useUdp, multicast),
      m_orderSequence(0),
      m_loginCopy(),
      m_handshake(m_roads.GetLock()),
      m_frontVersion(0),
      m_packageFrequency(QOMET_NO_PACKAGE_FREQUENCY),
      m_started(false),
      m_released(false) {
    EnterObject(static_cast<CQometMoxlUserApi*>(this));
}

CQometMoxlUserApiImplBase::~CQometMoxlUserApiImplBase() {
    // The connector thread calls CreateSession: it ends before the members go.
    Stop();
    // The receivers' threads use the cache, the callback object and the request lock.
    m_mdReceivers.Release();
    delete m_marketDataFlows;
}

void CQometMoxlUserApiImplBase::Release() {
    // No callback starts from here on: every callback loads the callback object first.
    m_spi.Close();
    m_released.store(true, std::memory_order_release);
    // The release stops everything; the engine and its reactor go as the release's bury, once
    // the table marks the engine's address as freed, so that an object made at that address
    // afterwards never meets this release's end. (The interface objects that the application
    // holds own the engine by pointer and stay themselves.)
    ReleaseOutsideCallbacks(
        static_cast<CQometMoxlUserApi*>(this), [this] { StopAll(); },
        [this] {
            CSelectReactor* reactor = m_reactor;
            delete this;
            delete reactor;
        },
        IsInsideCallback());
}

bool CQometMoxlUserApiImplBase::IsInsideCallback() const {
    return CFacadeCallbackThread::IsMarked() || m_reactor->IsCurrentThread();
}

void CQometMoxlUserApiImplBase::StopAll() {
    // The connector first (its thread hands channels to the engine's reactor), then the
    // engine's reactor; sessions end with their reactor's stop through Stop's disconnect. Then
    // the receivers, whose threads use the cache and the request lock.
    Stop();
    if (m_started.load()) {
        m_reactor->Stop(CEventDispatcher::STOP_REASON_POSTED);
        m_reactor->Join();
    }
    m_mdReceivers.Release();
}

void CQometMoxlUserApiImplBase::Init() {
    if (m_started.exchange(true)) return;
    const void* self = static_cast<CQometMoxlUserApi*>(this);
    MarkStarted(self);
    if (m_owner != nullptr) MarkStarted(m_owner);
    if (!m_reactor->Create()) {
        // Nothing runs the engine without its thread, and no thread of the library is there to
        // try it again: nothing else starts, and the object stays as before Init (a Join returns
        // 0, a Join already waiting too), so that the application's next Init starts it.
        PrintNoThread("the engine", "nothing started, Init may be called again");
        if (m_owner != nullptr) UnmarkStarted(m_owner);
        UnmarkStarted(self);
        m_started.store(false);
        return;
    }
    // The receivers before the connector: once a session can come up, a callback may release
    // the engine, receivers included.
    m_mdReceivers.Init();
    Start();
}

int CQometMoxlUserApiImplBase::Join() {
    // Nothing of the engine is read: the table tells.
    return JoinRelease(static_cast<CQometMoxlUserApi*>(this));
}

const char* CQometMoxlUserApiImplBase::GetTradingDay() {
    return m_intake.GetTradingDay();
}

void CQometMoxlUserApiImplBase::GetFrontInfo(CQometMoxlFrontInfoField* info) {
    if (info == nullptr) return;
    // The request lock keeps the session from ending meanwhile: its end clears it under the lock.
    CMutexGuard1 guard(m_roads.GetLock());
    CMOXLSession* session = m_roads.GetSession();
    if (session == nullptr || session->GetChannel() == nullptr) return;
    const char* location = session->GetChannel()->GetLocation();
    if (location != nullptr) {
        CopyTerminated(info->FrontAddress, location);
    }
    info->QueryFreq = m_intake.GetQuerySubscriber()->GetQueryFreq();
    info->MOXPkgFreq = m_packageFrequency.load(std::memory_order_relaxed);
}

void CQometMoxlUserApiImplBase::RegisterFront(char* location) {
    if (location == nullptr) return;
    RegisterConnecter(location);
    m_mdReceivers.RegisterFront(location);
}

void CQometMoxlUserApiImplBase::RegisterNameServer(char* location) {
    if (location == nullptr) return;
    CNsSessionFactory::RegisterNameServer(location);
}

void CQometMoxlUserApiImplBase::RegisterUlkaUserInfo(CQometMoxlUlkaUserInfoField* info) {
    if (info == nullptr) return;
    // The 28 bytes of CMOXUlkaUserInfoField, NUL-padded: all that a name server receives.
    CMOXUlkaUserInfoField record = {};
    CopyTerminated(record.BrokerID, info->BrokerID);
    CopyTerminated(record.UserID, info->UserID);
    record.LoginMode = info->LoginMode;
    static_assert(sizeof(record) == 28, "the name servers' user record is 28 bytes");
    CNsSessionFactory::RegisterUlkaUserInfo(reinterpret_cast<const char*>(&record),
                                            static_cast<int>(sizeof(record)));
}

void CQometMoxlUserApiImplBase::RegisterSpi(CQometMoxlUserSpi* spi) {
    m_spi.Store(spi);
}

int CQometMoxlUserApiImplBase::RequestInstruments(DWORD tid, char** instruments, int count) {
    if (instruments == nullptr && count > 0) return QOMET_REQUEST_NO_SESSION;
    CMOXSpecificInstrumentField record;
    CMutexGuard1 guard(m_roads.GetLock());
    return m_roads.RequestRecordsDirectly(
        tid, CMOXSpecificInstrumentField::m_Describe, count, [&](int i) -> const void* {
            // A null identifier still takes its place, with an empty InstrumentID.
            record = {};
            if (instruments[i] != nullptr) CopyTerminated(record.InstrumentID, instruments[i]);
            return &record;
        });
}

int CQometMoxlUserApiImplBase::RequestExchanges(DWORD tid, const CQometMoxlExchangeField* exchanges,
                                                int count) {
    if (exchanges == nullptr && count > 0) return QOMET_REQUEST_NO_SESSION;
    CMOXExchangeField record;
    CMutexGuard1 guard(m_roads.GetLock());
    return m_roads.RequestRecordsDirectly(
        tid, CMOXExchangeField::m_Describe, count, [&](int i) -> const void* {
            record = {};
            CopyTerminated(record.ExchangeID, exchanges[i].ExchangeID);
            CopyTerminated(record.ExchangeName, exchanges[i].ExchangeName);
            record.ExchangeProperty = exchanges[i].ExchangeProperty;
            return &record;
        });
}

int CQometMoxlUserApiImplBase::SubscribeMarketData(char** instruments, int count) {
    m_mdReceivers.SubscribeMarketData(instruments, count);
    return RequestInstruments(kSubscribeMarketData.tid, instruments, count);
}
int CQometMoxlUserApiImplBase::UnSubscribeMarketData(char** instruments, int count) {
    m_mdReceivers.UnSubscribeMarketData(instruments, count);
    return RequestInstruments(kUnSubscribeMarketData.tid, instruments, count);
}
int CQometMoxlUserApiImplBase::SubscribeForQuoteRsp(char** instruments, int count) {
    return RequestInstruments(kSubscribeForQuoteRsp.tid, instruments, count);
}
int CQometMoxlUserApiImplBase::UnSubscribeForQuoteRsp(char** instruments, int count) {
    return RequestInstruments(kUnSubscribeForQuoteRsp.tid, instruments, count);
}
int CQometMoxlUserApiImplBase::SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges,
                                                             int count) {
    m_mdReceivers.SubscribeMarketDataByExchange(exchanges, count);
    return RequestExchanges(kSubscribeMarketDataByExchange.tid, exchanges, count);
}
int CQometMoxlUserApiImplBase::UnSubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges,
                                                               int count) {
    m_mdReceivers.UnSubscribeMarketDataByExchange(exchanges, count);
    return RequestExchanges(kUnSubscribeMarketDataByExchange.tid, exchanges, count);
}

void CQometMoxlUserApiImplBase::SubscribePrivateTopic(QOMET_TE_RESUME_TYPE resume) {
    m_intake.SubscribePrivateTopic(resume);
}

void CQometMoxlUserApiImplBase::SubscribePublicTopic(QOMET_TE_RESUME_TYPE resume) {
    m_intake.SubscribePublicTopic(resume);
}

int CQometMoxlUserApiImplBase::SubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info) {
    if (info == nullptr) return kSystemInfoRefused;
    CMOXUserSystemInfoField copy = WireCopy<CMOXUserSystemInfoField>(info);
    CMutexGuard1 guard(m_roads.GetLock());
    if (CheckUserSystemInfo(&copy) != 0) return kSystemInfoRefused;
    m_roads.Prepare(kSubmitUserSystemInfo.tid, kSystemInfoRequestId);
    m_roads.AppendRecord(CMOXUserSystemInfoField::m_Describe, &copy);
    return m_roads.Send(kSubmitUserSystemInfo.road);
}

int CQometMoxlUserApiImplBase::ReqAuthenticate(CQometMoxlReqAuthenticateField* req, int requestId) {
    if (req == nullptr) return QOMET_REQUEST_NO_SESSION;
    CMOXAuthenticationInfoField record = {};
    CopyTerminated(record.BrokerID, req->BrokerID);
    CopyTerminated(record.UserID, req->UserID);
    CopyTerminated(record.UserProductInfo, req->UserProductInfo);
    CopyTerminated(record.AppID, req->AppID);
    record.AppType = '4';
    CMutexGuard1 guard(m_roads.GetLock());
    // The code keys the challenge answer; it never goes onto the wire.
    m_handshake.SetAuthCode(req->AuthCode);
    m_roads.Prepare(kReqAuthenticate.tid, static_cast<DWORD>(requestId));
    m_roads.AppendRecord(CMOXAuthenticationInfoField::m_Describe, &record);
    return m_roads.Send(kReqAuthenticate.road);
}

int CQometMoxlUserApiImplBase::ReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId) {
    if (req == nullptr) return QOMET_REQUEST_NO_SESSION;
    CMutexGuard1 guard(m_roads.GetLock());
    m_loginCopy = WireCopy<CMOXReqUserLoginField>(req);
    static_assert(sizeof(m_loginCopy.TradingDay) == 9, "eight digits and a NUL");
    m_intake.CopyTradingDay(m_loginCopy.TradingDay);
    CopyTerminated(m_loginCopy.InterfaceProductInfo, "QOMET User");
    m_loginCopy.ClientIPAddress[0] = '\0';
    char mac[64] = {};
    GetEthernetMAC(mac);
    CopyTerminated(m_loginCopy.MacAddress, mac);
    m_handshake.ProtectPassword(m_loginCopy.Password);
    CMOXLPackage* package = m_roads.Prepare(kReqUserLogin.tid, static_cast<DWORD>(requestId));
    std::memset(m_loginCopy.ProtocolInfo, 0, sizeof(m_loginCopy.ProtocolInfo));
    snprintf(m_loginCopy.ProtocolInfo, sizeof(m_loginCopy.ProtocolInfo), "MOXL %d",
             static_cast<int>(package->Version));
    m_roads.AppendRecord(CMOXReqUserLoginField::m_Describe, &m_loginCopy);
    m_intake.AppendResumeRecords(package);
    return m_roads.Send(kReqUserLogin.road);
}

namespace {

void ProtectPasswordUpdate(CMOXUserPasswordUpdateField& r, const CQometHandshakeState& keys) {
    keys.ProtectPassword(r.OldPassword);
    keys.ProtectPassword(r.NewPassword);
}
void ProtectAccountPasswordUpdate(CMOXTradingAccountPasswordUpdateField& r,
                                  const CQometHandshakeState& keys) {
    keys.ProtectPassword(r.OldPassword);
    keys.ProtectPassword(r.NewPassword);
}
template <typename TBank>
void ProtectBank(TBank& r, const CQometHandshakeState& keys) {
    keys.ProtectPassword(r.BankPassWord);
    keys.ProtectPassword(r.Password);
}

}  // namespace

// A password request of the dialog queue: the wire copy is protected under the request lock
// (the session key and the front version are read there) when always is set or the front
// deciphers protected passwords.
#define QOMET_PROTECTED_REQUEST(TWire, request, protect, always)            \
    do {                                                                    \
        if (req == nullptr) return QOMET_REQUEST_NO_SESSION;                \
        TWire copy = WireCopy<TWire>(req);                                  \
        CMutexGuard1 guard(m_roads.GetLock());                              \
        if ((always) || GetFrontVersion() >= QOMET_PROTECTED_FRONT_VERSION) \
            protect(copy, m_handshake);                                     \
        m_roads.Prepare((request).tid, static_cast<DWORD>(requestId));      \
        m_roads.AppendRecord(TWire::m_Describe, &copy);                     \
        return m_roads.Send((request).road);                                \
    } while (0)

int CQometMoxlUserApiImplBase::ReqUserPasswordUpdate(CQometMoxlUserPasswordUpdateField* req,
                                                     int requestId) {
    QOMET_PROTECTED_REQUEST(CMOXUserPasswordUpdateField, kReqUserPasswordUpdate,
                            ProtectPasswordUpdate, true);
}

int CQometMoxlUserApiImplBase::ReqTradingAccountPasswordUpdate(
    CQometMoxlTradingAccountPasswordUpdateField* req, int requestId) {
    QOMET_PROTECTED_REQUEST(CMOXTradingAccountPasswordUpdateField, kReqTradingAccountPasswordUpdate,
                            ProtectAccountPasswordUpdate, false);
}

int CQometMoxlUserApiImplBase::ReqFromBankToFutureByFuture(CQometMoxlReqTransferField* req,
                                                           int requestId) {
    QOMET_PROTECTED_REQUEST(CMOXReqTransferField, kReqFromBankToFutureByFuture,
                            ProtectBank<CMOXReqTransferField>, false);
}

int CQometMoxlUserApiImplBase::ReqFromFutureToBankByFuture(CQometMoxlReqTransferField* req,
                                                           int requestId) {
    QOMET_PROTECTED_REQUEST(CMOXReqTransferField, kReqFromFutureToBankByFuture,
                            ProtectBank<CMOXReqTransferField>, false);
}

int CQometMoxlUserApiImplBase::ReqQueryBankAccountMoneyByFuture(CQometMoxlReqQueryAccountField* req,
                                                                int requestId) {
    QOMET_PROTECTED_REQUEST(CMOXReqQueryAccountField, kReqQueryBankAccountMoneyByFuture,
                            ProtectBank<CMOXReqQueryAccountField>, false);
}

#undef QOMET_PROTECTED_REQUEST

void CQometMoxlUserApiImplBase::ReportHandshakeError(const char* text, DWORD requestId) {
    CQometMoxlRspInfoField info = {};
    info.ErrorID = QOMET_HANDSHAKE_ERROR;
    CopyTerminated(info.ErrorMsg, text);
    if (CQometMoxlUserSpi* spi = GetSpi())
        spi->OnRspError(&info, static_cast<int>(requestId), true);
}

void CQometMoxlUserApiImplBase::OnRspAuthenticate(CMOXLPackage* package, WORD) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    CNamedFieldIterator it(package->Address(), package->GetTail(),
                           &CMOXAuthenticationInfoField::m_Describe);
    if (it.IsEnd()) {
        if (CQometMoxlUserSpi* spi = GetSpi())
            spi->OnRspAuthenticate(nullptr, info, static_cast<int>(package->RequestId), true);
        return;
    }
    CMOXAuthenticationInfoField record = {};
    it.Retrieve(&record);
    it.Next();
    if (record.IsResult != 0) {
        CQometMoxlUserSpi* spi = GetSpi();
        if (spi == nullptr) return;
        CQometMoxlRspAuthenticateField result = {};
        CopyTerminated(result.BrokerID, record.BrokerID);
        CopyTerminated(result.UserID, record.UserID);
        CopyTerminated(result.UserProductInfo, record.UserProductInfo);
        CopyTerminated(result.AppID, record.AppID);
        result.AppType = record.AppType;
        spi->OnRspAuthenticate(&result, info, static_cast<int>(package->RequestId),
                               package->Chain == 'L' && it.IsEnd());
        return;
    }
    // The challenge: each of its eight blocks digested under the stored code (all NUL before
    // any ReqAuthenticate), the answer sent back in the received record.
    CMutexGuard1 guard(m_roads.GetLock());
    m_handshake.AnswerChallenge(record.AuthInfo);
    m_roads.Prepare(kReqAuthenticate.tid, package->RequestId);
    m_roads.AppendRecord(CMOXAuthenticationInfoField::m_Describe, &record);
    m_roads.Send(kReqAuthenticate.road);
}

int CQometMoxlUserApiImplBase::HandlePackage(CMOXLPackage* package, CMOXLSession* session) {
    return m_intake.HandlePackage(package, session);
}

CSession* CQometMoxlUserApiImplBase::CreateSession(CChannel* channel, bool) {
    CMOXLSession* session = new CMOXLSession(m_reactor, channel);
    session->SetHeartbeatTimeout(kSessionHeartbeatSeconds);
    session->SetCompressMethod(kZeroRunCompression);
    {
        // The queues are read by application threads under the request lock.
        // Every append wakes the engine's reactor through its descriptor, so that a request
        // leaves at once; no signal is involved. The roads unpublish them from this session
        // before they go (OnSessionDisconnected).
        CMutexGuard1 guard(m_roads.GetLock());
        m_roads.CreateDialogFlow()->SetNotifyThread(m_reactor);
        m_roads.CreateQueryFlow()->SetNotifyThread(m_reactor);
        m_roads.PublishQueues(session);
    }
    m_intake.PrepareSession(session);
    return session;
}

void CQometMoxlUserApiImplBase::OnSessionConnected(CSession* session) {
    m_intake.CleanControl();
    {
        CMutexGuard1 guard(m_roads.GetLock());
        m_roads.SetSession(static_cast<CMOXLSession*>(session));
        m_orderSequence = 0;
    }
    CAPISessionFactory::OnSessionConnected(session);
    ReqApiHandshake();
}

void CQometMoxlUserApiImplBase::OnSessionDisconnected(CSession* session, int reason) {
    {
        // The session, its queues and the front's state go under the request lock; the
        // application hears of it after the lock is released, so that a request made from
        // OnFrontDisconnected returns -1 and no other thread waits for the callback.
        CMutexGuard1 guard(m_roads.GetLock());
        // The line reports a session lost while the engine runs; the sessions a release ends
        // (in order, with reason 0) are part of its shutdown and go silently.
        if (!m_released.load(std::memory_order_acquire))
            printf("CQometMoxlUserApiImplBase::OnSessionDisconnected[%p][%5d][%5d]\n",
                   static_cast<void*>(session), static_cast<int>(session->GetSessionID()), reason);
        CAPISessionFactory::OnSessionDisconnected(session, reason);
        m_roads.SetSession(nullptr);
        m_frontVersion.store(0, std::memory_order_relaxed);
        m_packageFrequency.store(QOMET_NO_PACKAGE_FREQUENCY, std::memory_order_relaxed);
        // Unpublished from the session, then deleted with the requests still in them.
        m_roads.RemoveDialogFlow();
        m_roads.RemoveQueryFlow();
        m_mdReceivers.OnSessionEnded();
    }
    // The cache lock comes before the request lock (an increment's callback may call requests
    // under it), so the cache is emptied only once the request lock is released.
    m_depthCache.Clear();
    if (CQometMoxlUserSpi* spi = GetSpi()) spi->OnFrontDisconnected(reason);
}

void CQometMoxlUserApiImplBase::OnSessionWarning(CSession*, int, int param) {
    if (CQometMoxlUserSpi* spi = GetSpi()) spi->OnHeartBeatWarning(param);
}

int CQometMoxlUserApiImplBase::ReqApiHandshake() {
    CMOXReqApiHandshakeField record = {};
    CopyTerminated(record.CryptoKeyVersion, m_handshake.GetCryptoKeyVersion());
    CMutexGuard1 guard(m_roads.GetLock());
    m_roads.Prepare(kTidReqApiHandshake, 0);
    m_roads.AppendRecord(CMOXReqApiHandshakeField::m_Describe, &record);
    m_roads.RequestDirectly();
    return 0;
}

int CQometMoxlUserApiImplBase::ReqVerifyApiKey(CMOXReqVerifyApiKeyField* req) {
    CMutexGuard1 guard(m_roads.GetLock());
    m_roads.Prepare(kTidReqVerifyApiKey, 0);
    m_roads.AppendRecord(CMOXReqVerifyApiKeyField::m_Describe, req);
    m_roads.RequestDirectly();
    return 0;
}

void CQometMoxlUserApiImplBase::OnRspApiHandshake(CMOXLPackage* package) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    if (info == nullptr) return;
    int requestId = static_cast<int>(package->RequestId);
    if (info->ErrorID != 0) {
        puts("Unsupported API");
        if (CQometMoxlUserSpi* spi = GetSpi()) spi->OnRspError(info, requestId, true);
        return;
    }
    if (package->Version < QOMET_MIN_FRONT_VERSION) {
        ReportHandshakeError("ZQX:API Front shake hand err :version err", package->RequestId);
        return;
    }
    CMOXRspApiHandshakeField handshake = {};
    if (package->GetSingleField(&CMOXRspApiHandshakeField::m_Describe, &handshake) <= 0) {
        puts("API Handshake failed");
        ReportHandshakeError("ZQX:API Front shake hand err: no field", package->RequestId);
        return;
    }
    CMOXReqVerifyApiKeyField verify = {};
    static_assert(sizeof(verify.ApiHandshakeData) >= kHandshakeRsaBytes, "room for one block");
    CQometHandshakeState::THandshakeResult taken;
    {
        // The session key is read by application threads under the request lock.
        CMutexGuard1 guard(m_roads.GetLock());
        taken = m_handshake.TakeFrontHandshake(
            reinterpret_cast<const unsigned char*>(handshake.FrontHandshakeData),
            handshake.FrontHandshakeDataLen,
            reinterpret_cast<unsigned char*>(verify.ApiHandshakeData), &verify.ApiHandshakeDataLen);
    }
    if (taken == CQometHandshakeState::HANDSHAKE_DECODE_FAILED) {
        ReportHandshakeError("ZQX:API Front shake hand err: decode err", package->RequestId);
        puts("Decrypt handshake data failed");
        return;
    }
    if (taken == CQometHandshakeState::HANDSHAKE_ENCODE_FAILED) {
        ReportHandshakeError("ZQX:API Front shake hand err: encode err", package->RequestId);
        puts("Encrypt handshake data failed");
        return;
    }
    ReqVerifyApiKey(&verify);
}

void CQometMoxlUserApiImplBase::OnRspVerifyApiKey(CMOXLPackage* package) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    if (info == nullptr) return;
    if (info->ErrorID != 0 || package->Version < QOMET_MIN_FRONT_VERSION) {
        ReportHandshakeError("ZQX:API Front shake hand err", package->RequestId);
        return;
    }
    if (CQometMoxlUserSpi* spi = GetSpi()) spi->OnFrontConnected();
}

void CQometMoxlUserApiImplBase::OnRspUserLogin(CMOXLPackage* package, WORD) {
    CMOXQueryFreqField freq = {};
    if (package->GetSingleField(&CMOXQueryFreqField::m_Describe, &freq) > 0) {
        m_intake.GetQuerySubscriber()->SetQueryFreq(freq.QueryFreq);
        m_packageFrequency.store(freq.MOXPkgFreq, std::memory_order_relaxed);
    }
    m_frontVersion.store(package->Version, std::memory_order_relaxed);
    HandleReplyForm<CQometMoxlRspUserLoginField>(package, CMOXRspUserLoginField::m_Describe, &m_spi,
                                                 &CQometMoxlUserSpi::OnRspUserLogin);
}

void CQometMoxlUserApiImplBase::OnRspUserPasswordUpdate(CMOXLPackage* package, WORD) {
    HandleReplyForm<CQometMoxlUserPasswordUpdateField>(
        package, CMOXUserPasswordUpdateField::m_Describe, &m_spi,
        &CQometMoxlUserSpi::OnRspUserPasswordUpdate);
}

void CQometMoxlUserApiImplBase::OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record, WORD) {
    m_depthCache.Merge(*record);
}

void CQometMoxlUserApiImplBase::OnIntlRtnDepthMarketData(CMOXLPackage* package, WORD) {
    m_depthCache.MergeIncrement(package, GetSpi());
}

int CQometMoxlUserApiImplBase::GetEthernetMAC(char* out) {
    // REQUIRES: the request lock (the session cannot end meanwhile).
    m_roads.GetLock()->AssertHeld();
    CMOXLSession* session = m_roads.GetSession();
    if (session == nullptr || session->GetChannel() == nullptr) return -1;
    int fd = session->GetChannel()->GetSelectId();
    sockaddr_storage storage = {};
    socklen_t length = sizeof(storage);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
        storage.ss_family == AF_INET6)
        return GetIPv6EthernetMAC(fd, reinterpret_cast<sockaddr_in6*>(&storage), out);
    char localText[INET_ADDRSTRLEN] = "127.0.0.1";
    if (storage.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr, localText,
                  sizeof(localText));
    ifreq entries[32];
    ifconf config = {};
    config.ifc_len = sizeof(entries);
    config.ifc_req = entries;
    if (ioctl(fd, SIOCGIFCONF, &config) != 0) return -1;
    int count = config.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = count - 1; i >= 0; i--) {
        ifreq request = entries[i];
        if (request.ifr_addr.sa_family == 0) {
            printf("the interface status is DOWN");
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        if (ioctl(fd, SIOCGIFADDR, &request) != 0 ||
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr, text,
                      sizeof(text)) == nullptr ||
            std::strcmp(text, localText) != 0) {
            continue;
        }
        if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return 0;
        const unsigned char* mac = reinterpret_cast<unsigned char*>(request.ifr_hwaddr.sa_data);
        snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
        return 0;
    }
    return -1;
}

int CQometMoxlUserApiImplBase::NotifyMulticastChannelReady(CMOXMulticastGroupInfoField* group) {
    CMutexGuard1 guard(m_roads.GetLock());
    return m_roads.RequestRecordsDirectly(kTidNtfMulticastChannelReady,
                                          CMOXMulticastGroupInfoField::m_Describe, 1,
                                          [group](int) -> const void* { return group; });
}

void CQometMoxlUserApiImplBase::OnUserLoginAccepted(const CMOXRspUserLoginField& login) {
    m_mdReceivers.OnLogin(static_cast<unsigned int>(login.SessionID));
}

void CQometMoxlUserApiImplBase::OnMulticastGroupInfo(CMOXMulticastGroupInfoField* group,
                                                     CMOXLSession* session) {
    CChannel* channel = session != nullptr ? session->GetChannel() : nullptr;
    m_mdReceivers.OnGroup(group, channel != nullptr ? channel->GetSelectId() : -1);
}
