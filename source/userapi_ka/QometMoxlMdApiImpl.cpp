#include "userapi_ka/QometMoxlMdApiImpl.h"

#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

CQometMoxlMdApi* CQometMoxlMdApi::CreateMoxlMdApi(const char* flowPath, bool useUdp,
                                                  bool multicast) {
    // The market-data interface offers no topic subscription: no topic counter files.
    return CQometMoxlUserApiImpl::CreateWrapped(
        flowPath, useUdp, multicast, false,
        [useUdp, multicast](CQometMoxlUserApiImpl* engine) -> CQometMoxlMdApi* {
            return new CMoxlMdApiImpl(engine, useUdp, multicast);
        });
}

const char* CQometMoxlMdApi::GetApiVersion() {
    return CQometMoxlUserApi::GetApiVersion();
}

CMoxlMdApiImpl::CMoxlMdApiImpl(CQometMoxlUserApiImplBase* engine, bool useUdp, bool multicast)
    : m_useUdp(useUdp), m_multicast(multicast) {
    m_pEngine = engine;
    EnterObject(static_cast<CQometMoxlMdApi*>(this));
    engine->CountMissesOf(&m_mdSpi);
    engine->KeepTradingDayIn(&m_tradingDay);
    engine->StartWith(static_cast<CQometMoxlMdApi*>(this));
    m_pEngine->RegisterSpi(this);
}

void CMoxlMdApiImpl::Release() {
    // Every operation is refused from here on. No callback of this object starts any more;
    // inside a callback the engine stops once that one has returned. What arrives from here on
    // is missed, which the engine counts, so it is not counted as received.
    m_gate.Close();
    m_mdSpi.Close();
    // The engine goes with the release, once the operations admitted before the close have left
    // (a RegisterSpi among them stores nothing into the closed slot); the object itself stays
    // until its joiners have left (or, released from a callback with nobody joining, until the
    // first Join).
    ReleaseOutsideCallbacks(
        static_cast<CQometMoxlMdApi*>(this),
        [this] {
            m_gate.WaitDrained();
            m_pEngine->Release();
            m_pEngine = nullptr;
        },
        [this] { delete this; });
}

void CMoxlMdApiImpl::Init() {
    m_gate.Pass([this] { m_pEngine->Init(); });
}

int CMoxlMdApiImpl::Join() {
    // Waits apart from the object, which its release frees.
    return JoinRelease(static_cast<CQometMoxlMdApi*>(this));
}

void CMoxlMdApiImpl::RegisterUlkaUserInfo(CQometMoxlUlkaUserInfoField* info) {
    m_gate.Pass([this, info] {
        // The market-data login always takes the plain login mode.
        if (info != nullptr) info->LoginMode = '0';
        m_pEngine->RegisterUlkaUserInfo(info);
    });
}
