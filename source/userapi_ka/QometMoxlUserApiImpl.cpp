#include "userapi_ka/QometMoxlUserApiImpl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tcpnetwork/TcpNetworkFactory.h"
#include "userapi_ka/QometCallGate.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlResponseForms.h"
#include "userapi_ka/QometUserFlow.h"
#include "utility/Version.h"

namespace {

// The engine interface the application holds: it owns the engine by pointer and passes every
// operation on through its gate, so that the object the application's pointer names is never
// destroyed while a Join may run on it, and an operation made after its Release is refused
// without touching the engine. Its release frees the engine once the operations inside the gate
// have left; the holder itself goes once the release's joiners have left, or, released from a
// callback with nobody joining, with the first Join.
class CQometMoxlUserApiHolder final : public CQometMoxlUserApi {
public:
    // engine: owned from here on, released by Release. REQUIRES: engine is not null.
    explicit CQometMoxlUserApiHolder(CQometMoxlUserApiImplBase* engine) : m_pEngine(engine) {
        EnterObject(this);
        engine->KeepTradingDayIn(&m_tradingDay);
        engine->StartWith(this);
    }

    void Release() override {
        // Every operation is refused from here on, and no callback starts any more (inside one:
        // once it has returned), on this thread, whichever thread then finishes the release. Only
        // the Release that closed the gate reaches the engine: a later one may come once the
        // release has freed it (after a release from a callback, before the Join).
        if (m_gate.Close()) m_pEngine->CloseCallbacks();
        // Inside a callback (any reactor's thread or a marked one, of either library) the engine's
        // threads are stopped from a thread of the library's own. The engine goes with the
        // release once the operations admitted before the close have left (a RegisterSpi among
        // them stores nothing into the closed slot), the holder after it.
        ReleaseOutsideCallbacks(
            this,
            [this] {
                m_gate.WaitDrained();
                m_pEngine->Release();
            },
            [this] { delete this; });
    }
    void Init() override {
        m_gate.Pass([this] { m_pEngine->Init(); });
    }
    int Join() override {
        // Reads the table alone: the engine goes with the release, the holder with its joiners.
        return JoinRelease(this);
    }
#define QOMET_HOLDER_PASS_ON(Result, Name, Parameters, Arguments)      \
    Result Name Parameters override {                                  \
        return m_gate.Pass([&] { return m_pEngine->Name Arguments; }); \
    }
    QOMET_HOLDER_PASS_ON(const char*, GetTradingDay, (), ())
    QOMET_HOLDER_PASS_ON(void, GetFrontInfo, (CQometMoxlFrontInfoField * info), (info))
    QOMET_HOLDER_PASS_ON(void, RegisterFront, (char* location), (location))
    QOMET_HOLDER_PASS_ON(void, RegisterNameServer, (char* location), (location))
    QOMET_HOLDER_PASS_ON(void, RegisterUlkaUserInfo, (CQometMoxlUlkaUserInfoField * info), (info))
    QOMET_HOLDER_PASS_ON(void, RegisterSpi, (CQometMoxlUserSpi * spi), (spi))
    QOMET_HOLDER_PASS_ON(int, SubscribeMarketData, (char** instruments, int count),
                         (instruments, count))
    QOMET_HOLDER_PASS_ON(int, UnSubscribeMarketData, (char** instruments, int count),
                         (instruments, count))
    QOMET_HOLDER_PASS_ON(int, SubscribeForQuoteRsp, (char** instruments, int count),
                         (instruments, count))
    QOMET_HOLDER_PASS_ON(int, UnSubscribeForQuoteRsp, (char** instruments, int count),
                         (instruments, count))
    QOMET_HOLDER_PASS_ON(int, SubscribeMarketDataByExchange,
                         (CQometMoxlExchangeField * exchanges, int count), (exchanges, count))
    QOMET_HOLDER_PASS_ON(int, UnSubscribeMarketDataByExchange,
                         (CQometMoxlExchangeField * exchanges, int count), (exchanges, count))
    QOMET_HOLDER_PASS_ON(void, SubscribePrivateTopic, (QOMET_TE_RESUME_TYPE resume), (resume))
    QOMET_HOLDER_PASS_ON(void, SubscribePublicTopic, (QOMET_TE_RESUME_TYPE resume), (resume))
    QOMET_HOLDER_PASS_ON(int, SubmitUserSystemInfo, (CQometMoxlUserSystemInfoField * info), (info))
    QOMET_HOLDER_PASS_ON(int, ReqAuthenticate,
                         (CQometMoxlReqAuthenticateField * req, int requestId), (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqUserLogin, (CQometMoxlReqUserLoginField * req, int requestId),
                         (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqUserPasswordUpdate,
                         (CQometMoxlUserPasswordUpdateField * req, int requestId), (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqTradingAccountPasswordUpdate,
                         (CQometMoxlTradingAccountPasswordUpdateField * req, int requestId),
                         (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqFromBankToFutureByFuture,
                         (CQometMoxlReqTransferField * req, int requestId), (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqFromFutureToBankByFuture,
                         (CQometMoxlReqTransferField * req, int requestId), (req, requestId))
    QOMET_HOLDER_PASS_ON(int, ReqQueryBankAccountMoneyByFuture,
                         (CQometMoxlReqQueryAccountField * req, int requestId), (req, requestId))
#define QOMET_PASS_ON(Name, Tid, ReplyTid, Road, Record)                                 \
    QOMET_HOLDER_PASS_ON(int, Name, (CQometMoxl##Record##Field * record, int requestId), \
                         (record, requestId))
#define QOMET_PASS_ON_TWO_RECORDS(Name, Tid, ReplyTid, Road, First, Second)                    \
    QOMET_HOLDER_PASS_ON(                                                                      \
        int, Name,                                                                             \
        (CQometMoxl##First##Field * first, CQometMoxl##Second##Field * second, int requestId), \
        (first, second, requestId))
    QOMET_ENCODERS(QOMET_PASS_ON)
    QOMET_ENCODERS_STAMPED(QOMET_PASS_ON)
    QOMET_ENCODERS_TWO_RECORDS(QOMET_PASS_ON_TWO_RECORDS)
#undef QOMET_PASS_ON
#undef QOMET_PASS_ON_TWO_RECORDS
#undef QOMET_HOLDER_PASS_ON

private:
    ~CQometMoxlUserApiHolder() = default;

    // Constant: set at construction, the engine's until its release frees it.
    CQometMoxlUserApiImplBase* const m_pEngine;
    CQometCallGate m_gate;
    // The text GetTradingDay returns, lent to the engine: it outlives the engine's release until
    // the holder goes.
    CQometTradingDayText m_tradingDay;
};

// What an unjoined release from a callback keeps: the holder's storage and its row in the table,
// within what the interface contract promises (under 2 KiB).
static_assert(sizeof(CQometMoxlUserApiHolder) <= 64, "an unjoined release keeps under 2 KiB");

}  // namespace

CQometMoxlUserApi* CQometMoxlUserApi::CreateMoxlUserApi(const char* flowPath, bool useUdp,
                                                        bool multicast) {
    return CQometMoxlUserApiImpl::CreateWrapped(
        flowPath, useUdp, multicast, true, [](CQometMoxlUserApiImpl* engine) -> CQometMoxlUserApi* {
            return new CQometMoxlUserApiHolder(engine);
        });
}

CQometMoxlUserApiImpl* CQometMoxlUserApiImpl::Create(const char* flowPath, bool useUdp,
                                                     bool multicast, bool topics) {
    // A flow path under which the counter files cannot be kept is refused with one line naming
    // the first such file and the system's reason: a name that would not fit a path (never
    // cut), a folder that does not exist or cannot be written, a file that cannot be opened
    // (no descriptor left), is no regular file (a FIFO, a device, a folder) or is a link to a
    // place where no file can be made, a file system without room or an inode for a new file.
    // Only the files the object uses are looked at (the market-data object has no topic files). The
    // files are opened and made ready here and handed to the engine, so that neither its
    // construction nor a later topic subscription meets such a file.
    if (flowPath == nullptr) flowPath = "";
    CQometCounterFiles files;
    std::string refused;
    std::string reason;
    if (!files.Open(flowPath, topics, &refused, &reason)) {
        std::printf("Flow path refused: can not create counter file %s: %s\n", refused.c_str(),
                    reason.c_str());
        std::fflush(stdout);
        return nullptr;
    }
    // The TCP transport registers itself in the factory chain when its object is linked in.
    static CNetworkFactory* volatile tcpTransport = &CTcpNetworkFactory::m_instance;
    (void)tcpTransport;
    return new CQometMoxlUserApiImpl(flowPath, useUdp, multicast, new CSelectReactor(), nullptr,
                                     std::move(files));
}

const char* CQometMoxlUserApi::GetApiVersion() {
    return version;
}

int CQometMoxlUserApiImpl::Encode(DWORD tid, int requestId, ERequestRoad road,
                                  const CFieldDescribe& describe, const void* record,
                                  const CFieldDescribe* secondDescribe, const void* secondRecord) {
    if (record == nullptr || (secondDescribe != nullptr && secondRecord == nullptr))
        return QOMET_REQUEST_NO_SESSION;
    CMutexGuard1 guard(m_roads.GetLock());
    m_roads.Prepare(tid, static_cast<DWORD>(requestId));
    if (!m_roads.AppendRecord(describe, record)) return QOMET_REQUEST_QUEUE_FULL;
    if (secondDescribe != nullptr && !m_roads.AppendRecord(*secondDescribe, secondRecord))
        return QOMET_REQUEST_QUEUE_FULL;
    return m_roads.Send(road);
}

template <typename TWire, typename TPublic>
int CQometMoxlUserApiImpl::EncodeStamped(DWORD tid, int requestId, ERequestRoad road,
                                         const TPublic* record) {
    static_assert(sizeof(TWire) == sizeof(TPublic), "twin sizes differ");
    if (record == nullptr) return QOMET_REQUEST_NO_SESSION;
    TPublic copy = *record;
    CMutexGuard1 guard(m_roads.GetLock());
    m_orderSequence = NextSessionReqSeq(m_orderSequence);
    copy.SessionReqSeq = m_orderSequence;
    m_roads.Prepare(tid, static_cast<DWORD>(requestId));
    if (!m_roads.AppendRecord(TWire::m_Describe, &copy)) return QOMET_REQUEST_QUEUE_FULL;
    return m_roads.Send(road);
}

// Every generated request fits the request package: each field's 4-byte header and record (whose
// stream form is never longer than the structure) end before the end of the body, so the refusal
// of a record that does not fit is never taken by a generated encoder.
#define QOMET_CHECK_FITS(Name, Tid, ReplyTid, Road, Record)                  \
    static_assert(4 + sizeof(CMOX##Record##Field) < QOMET_REQUEST_BODY_ROOM, \
                  #Name " does not fit the request package");
#define QOMET_CHECK_TWO_FIT(Name, Tid, ReplyTid, Road, First, Second)                           \
    static_assert(                                                                              \
        8 + sizeof(CMOX##First##Field) + sizeof(CMOX##Second##Field) < QOMET_REQUEST_BODY_ROOM, \
        #Name " does not fit the request package");
QOMET_ENCODERS(QOMET_CHECK_FITS)
QOMET_ENCODERS_STAMPED(QOMET_CHECK_FITS)
QOMET_ENCODERS_TWO_RECORDS(QOMET_CHECK_TWO_FIT)
#undef QOMET_CHECK_FITS
#undef QOMET_CHECK_TWO_FIT

#define QOMET_DEFINE_ENCODER(Name, Tid, ReplyTid, Road, Record)                            \
    int CQometMoxlUserApiImpl::Name(CQometMoxl##Record##Field* record, int requestId) {    \
        return Encode(Tid, requestId, ERequestRoad::Road, CMOX##Record##Field::m_Describe, \
                      record);                                                             \
    }
#define QOMET_DEFINE_STAMPED_ENCODER(Name, Tid, ReplyTid, Road, Record)                        \
    int CQometMoxlUserApiImpl::Name(CQometMoxl##Record##Field* record, int requestId) {        \
        return EncodeStamped<CMOX##Record##Field>(Tid, requestId, ERequestRoad::Road, record); \
    }
#define QOMET_DEFINE_TWO_RECORD_ENCODER(Name, Tid, ReplyTid, Road, First, Second)                \
    int CQometMoxlUserApiImpl::Name(CQometMoxl##First##Field* first,                             \
                                    CQometMoxl##Second##Field* second, int requestId) {          \
        return Encode(Tid, requestId, ERequestRoad::Road, CMOX##First##Field::m_Describe, first, \
                      &CMOX##Second##Field::m_Describe, second);                                 \
    }
QOMET_ENCODERS(QOMET_DEFINE_ENCODER)
QOMET_ENCODERS_STAMPED(QOMET_DEFINE_STAMPED_ENCODER)
QOMET_ENCODERS_TWO_RECORDS(QOMET_DEFINE_TWO_RECORD_ENCODER)
#undef QOMET_DEFINE_ENCODER
#undef QOMET_DEFINE_STAMPED_ENCODER
#undef QOMET_DEFINE_TWO_RECORD_ENCODER

void CQometMoxlUserApiImpl::HandleResponse(CMOXLPackage* package, WORD series) {
    switch (package->TransactionId) {
#define QOMET_CASE_REPLY(Tid, Callback, Record)                                              \
    case Tid:                                                                                \
        HandleReplyForm<CQometMoxl##Record##Field>(package, CMOX##Record##Field::m_Describe, \
                                                   &m_spi, &CQometMoxlUserSpi::Callback);    \
        return;
#define QOMET_CASE_RETURN(Tid, Callback, Record)                                              \
    case Tid:                                                                                 \
        HandleReturnForm<CQometMoxl##Record##Field>(package, CMOX##Record##Field::m_Describe, \
                                                    &m_spi, &CQometMoxlUserSpi::Callback);    \
        return;
#define QOMET_CASE_SEQRETURN(Tid, Callback, Record)                                              \
    case Tid:                                                                                    \
        HandleSeqReturnForm<CQometMoxl##Record##Field>(package, CMOX##Record##Field::m_Describe, \
                                                       &m_spi, &CQometMoxlUserSpi::Callback);    \
        return;
#define QOMET_CASE_ERRRETURN(Tid, Callback, Record)                                              \
    case Tid:                                                                                    \
        HandleErrReturnForm<CQometMoxl##Record##Field>(package, CMOX##Record##Field::m_Describe, \
                                                       &m_spi, &CQometMoxlUserSpi::Callback);    \
        return;
        QOMET_REPLY_HANDLERS(QOMET_CASE_REPLY)
        QOMET_RETURN_HANDLERS(QOMET_CASE_RETURN)
        QOMET_SEQRETURN_HANDLERS(QOMET_CASE_SEQRETURN)
        QOMET_ERRRETURN_HANDLERS(QOMET_CASE_ERRRETURN)
#undef QOMET_CASE_REPLY
#undef QOMET_CASE_RETURN
#undef QOMET_CASE_SEQRETURN
#undef QOMET_CASE_ERRRETURN
#define QOMET_CASE_SPECIAL(Tid, Handler)  \
    case Tid:                             \
        Handle##Handler(package, series); \
        return;
#define QOMET_CASE_ENGINE(Tid, Operation) \
    case Tid:                             \
        Operation(package, series);       \
        return;
        QOMET_SPECIAL_HANDLERS(QOMET_CASE_SPECIAL)
        QOMET_ENGINE_HANDLERS(QOMET_CASE_ENGINE)
#undef QOMET_CASE_SPECIAL
#undef QOMET_CASE_ENGINE
        default:
            return;
    }
}

// Every dispatched TID has its case above: the lists together hold each once (a TID twice would
// not compile as a second case).
#define QOMET_COUNT_ONE(...) +1
static_assert(0 QOMET_REPLY_HANDLERS(QOMET_COUNT_ONE) QOMET_RETURN_HANDLERS(QOMET_COUNT_ONE)
                      QOMET_SEQRETURN_HANDLERS(QOMET_COUNT_ONE)
                          QOMET_ERRRETURN_HANDLERS(QOMET_COUNT_ONE)
                              QOMET_SPECIAL_HANDLERS(QOMET_COUNT_ONE)
                                  QOMET_ENGINE_HANDLERS(QOMET_COUNT_ONE) == kDispatchedTidCount,
              "a dispatched TID has no case in HandleResponse");
#undef QOMET_COUNT_ONE

void CQometMoxlUserApiImpl::HandleOnRspError(CMOXLPackage* package, WORD) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    if (CQometMoxlUserSpi* spi = GetSpi())
        spi->OnRspError(info, static_cast<int>(package->RequestId), true);
}

void CQometMoxlUserApiImpl::HandleOnRspVerifyApiKey(CMOXLPackage*, WORD) {
    // The engine acted on it before dispatch; nothing is called back.
}

void CQometMoxlUserApiImpl::HandleOnRtnDepthMarketData(CMOXLPackage* package, WORD series) {
    // The return form, each record merged into the cache (lock taken and released) before the
    // application receives it as decoded.
    CQometMoxlDepthMarketDataField record;
    for (CNamedFieldIterator it(package->Address(), package->GetTail(),
                                &CMOXDepthMarketDataField::m_Describe);
         !it.IsEnd(); it.Next()) {
        it.Retrieve(&record);
        OnRtnDepthMarketData(&record, series);
        if (CQometMoxlUserSpi* spi = GetSpi()) spi->OnRtnDepthMarketData(&record);
    }
}
