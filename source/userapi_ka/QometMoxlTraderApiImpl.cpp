#include "userapi_ka/QometMoxlTraderApiImpl.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "MoxData.h"
#include "clientdatacollect/linux/HostQueries.h"
#include "clientdatacollect/linux/LinuxDataCollect.h"
#include "handshake/dataCollectKey.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"
#include "utility/FixedText.h"

// The content check of a terminal-information record, defined with the engine, which runs it
// again when it sends the record: 0 when it may be sent, -1 when not.
int CheckUserSystemInfo(CMOXUserSystemInfoField* info);

namespace {

// The length of the encrypted form and of the relay form's first (enciphered) block.
const int kSystemInfoFormBytes = 264;
const int kEncipheredBytes = 16;
const char kMdMarker = 'T';

// Results of the relay operations.
const int kBadFormat = -1;
const int kNotCollected = -2;
const int kRegisterNotPermitted = -3;
const int kSubmitNotPermitted = -4;
const int kNoMemory = -4;
const int kContentRefused = -5;
const int kBadStatus = -6;
const int kMdCollected = -7;

}  // namespace

CQometMoxlTraderApi* CQometMoxlTraderApi::CreateMoxlTraderApi(const char* flowPath) {
    return CQometMoxlUserApiImpl::CreateWrapped(
        flowPath, false, false, true, [](CQometMoxlUserApiImpl* engine) -> CQometMoxlTraderApi* {
            return new CMoxlTraderApiImpl(engine);
        });
}

const char* CQometMoxlTraderApi::GetApiVersion() {
    return CQometMoxlUserApi::GetApiVersion();
}

CMoxlTraderApiImpl::CMoxlTraderApiImpl(CQometMoxlUserApiImplBase* engine)
    : m_chAppType(QOMET_APP_TYPE_UNKNOWN) {
    m_pEngine = engine;
    EnterObject(static_cast<CQometMoxlTraderApi*>(this));
    engine->CountMissesOf(&m_traderSpi);
    engine->KeepTradingDayIn(&m_tradingDay);
    engine->StartWith(static_cast<CQometMoxlTraderApi*>(this));
    m_pEngine->RegisterSpi(this);
}

CMoxlTraderApiImpl::~CMoxlTraderApiImpl() = default;

void CMoxlTraderApiImpl::Release() {
    // Every operation is refused from here on. No callback of this object starts any more;
    // inside a callback the engine stops once that one has returned. What arrives from here on
    // is missed, which the engine counts, so it is not counted as received.
    m_gate.Close();
    m_traderSpi.Close();
    // The engine and the records go with the release, once the operations admitted before the
    // close have left (a RegisterSpi among them stores nothing into the closed slot); the object
    // itself stays until its joiners have left (or, released from a callback with nobody
    // joining, until the first Join).
    ReleaseOutsideCallbacks(
        static_cast<CQometMoxlTraderApi*>(this),
        [this] {
            m_gate.WaitDrained();
            m_pEngine->Release();
            m_pEngine = nullptr;
            m_pRegisteredInfo.reset();
            m_pCollectedInfo.reset();
        },
        [this] { delete this; });
}

void CMoxlTraderApiImpl::Init() {
    m_gate.Pass([this] {
        m_chAppType.store(QOMET_APP_TYPE_UNKNOWN, std::memory_order_release);
        m_pEngine->Init();
    });
}

int CMoxlTraderApiImpl::Join() {
    // Waits apart from the object, which its release frees.
    return JoinRelease(static_cast<CQometMoxlTraderApi*>(this));
}

int CMoxlTraderApiImpl::DecodeAndSubstitueSystemInfoHeader(CQometMoxlUserSystemInfoField* info) {
    if (info->ClientSystemInfoLen < kEncipheredBytes) {
        printf("Bad format user system info\n");
        return kBadFormat;
    }
    unsigned char block[kEncipheredBytes];
    std::memcpy(block, info->ClientSystemInfo, sizeof(block));
    if (AES_DecodeCollectData(block) != 0) {
        printf("User system info is not collected by ZQX\n");
        return kNotCollected;
    }
    std::memcpy(info->ClientSystemInfo, block, sizeof(block));
    char status = info->ClientSystemInfo[1];
    if (status < '0' || status > '3') return kBadStatus;
    if (info->ClientSystemInfoLen < kSystemInfoFormBytes) return kBadFormat;
    if (info->ClientSystemInfoLen > kSystemInfoFormBytes) {
        if (info->ClientSystemInfo[kSystemInfoFormBytes] == kMdMarker) return kMdCollected;
        info->ClientSystemInfoLen = kSystemInfoFormBytes;
    }
    return 0;
}

int CMoxlTraderApiImpl::RegisterUserSystemInfo(CQometMoxlUserSystemInfoField* info) {
    return m_gate.Pass([&] { return GatedRegisterUserSystemInfo(info); });
}

int CMoxlTraderApiImpl::GatedRegisterUserSystemInfo(CQometMoxlUserSystemInfoField* info) {
    if (info == nullptr) return kBadFormat;
    int result = DecodeAndSubstitueSystemInfoHeader(info);
    if (result != 0) return result;
    if (m_chAppType.load(std::memory_order_acquire) != QOMET_APP_TYPE_REGISTERING) {
        printf("RegisterUserSystemInfo not permitted\n");
        return kRegisterNotPermitted;
    }
    CMOXUserSystemInfoField copy;
    static_assert(sizeof(copy) == sizeof(*info), "twin sizes differ");
    std::memcpy(static_cast<void*>(&copy), info, sizeof(copy));
    if (CheckUserSystemInfo(&copy) != 0) return kContentRefused;
    if (!m_pRegisteredInfo) {
        m_pRegisteredInfo.reset(new (std::nothrow) CQometMoxlUserSystemInfoField);
        if (!m_pRegisteredInfo) return kNoMemory;
    }
    *m_pRegisteredInfo = *info;
    return 0;
}

int CMoxlTraderApiImpl::SubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info) {
    return m_gate.Pass([&] { return GatedSubmitUserSystemInfo(info); });
}

int CMoxlTraderApiImpl::GatedSubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info) {
    if (info == nullptr) return kBadFormat;
    int result = DecodeAndSubstitueSystemInfoHeader(info);
    if (result != 0) return result;
    if (m_chAppType.load(std::memory_order_acquire) != QOMET_APP_TYPE_SUBMITTING) {
        printf("SubmitUserSystemInfo not permitted\n");
        return kSubmitNotPermitted;
    }
    return m_pEngine->SubmitUserSystemInfo(info);
}

void CMoxlTraderApiImpl::SubmitCollected(const CQometMoxlReqUserLoginField& login) {
    m_pCollectedInfo.reset(new (std::nothrow) CQometMoxlUserSystemInfoField());
    if (!m_pCollectedInfo) return;
    CQometMoxlUserSystemInfoField* info = m_pCollectedInfo.get();
    int length = 0;
    CTerminalInfoCollector(SystemHostQueries())
        .GetSystemInfoUnAesEncode(kTraderCollectEdition, info->ClientSystemInfo, length);
    info->ClientSystemInfoLen = length;
    CopyFullWidth(info->BrokerID, login.BrokerID);
    CopyFullWidth(info->UserID, login.UserID);
    m_pEngine->SubmitUserSystemInfo(info);
}

int CMoxlTraderApiImpl::ReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId) {
    return m_gate.Pass([&] { return GatedReqUserLogin(req, requestId); });
}

int CMoxlTraderApiImpl::GatedReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId) {
    // Without a login record there is no user to submit terminal information for; the engine
    // refuses the login itself.
    if (req != nullptr) {
        switch (m_chAppType.load(std::memory_order_acquire)) {
            case QOMET_APP_TYPE_DIRECT:
                SubmitCollected(*req);
                break;
            case QOMET_APP_TYPE_REGISTERING:
                if (m_pRegisteredInfo) {
                    CopyFullWidth(m_pRegisteredInfo->BrokerID, req->BrokerID);
                    CopyFullWidth(m_pRegisteredInfo->UserID, req->UserID);
                    m_pEngine->SubmitUserSystemInfo(m_pRegisteredInfo.get());
                }
                break;
            default:
                break;
        }
    }
    return m_pEngine->ReqUserLogin(req, requestId);
}

void CMoxlTraderApiImpl::OnFrontDisconnected(int reason) {
    m_chAppType.store(QOMET_APP_TYPE_UNKNOWN, std::memory_order_release);
    CMoxlTraderApiForwards::OnFrontDisconnected(reason);
}

void CMoxlTraderApiImpl::OnRspAuthenticate(CQometMoxlRspAuthenticateField* rsp,
                                           CQometMoxlRspInfoField* info, int requestId, bool last) {
    // A reply without response information counts as successful when it carries the record.
    if (rsp != nullptr && (info == nullptr || info->ErrorID == 0))
        m_chAppType.store(rsp->AppType, std::memory_order_release);
    CMoxlTraderApiForwards::OnRspAuthenticate(rsp, info, requestId, last);
}
