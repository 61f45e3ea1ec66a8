#include "userapi_ka/QometMoxlMdApiImpl.h"

#include "userapi_ka/QometMoxlUserApiImpl.h"

CQometMoxlMdApi* CQometMoxlMdApi::CreateMoxlMdApi(const char* flowPath, bool useUdp,
                                                  bool multicast) {
    CQometMoxlUserApiImpl* engine = CQometMoxlUserApiImpl::Create(flowPath, useUdp, multicast);
    if (engine == nullptr) return nullptr;
    try {
        return new CMoxlMdApiImpl(engine, useUdp, multicast);
    } catch (...) {
        engine->Release();
        throw;
    }
}

const char* CQometMoxlMdApi::GetApiVersion() {
    return CQometMoxlUserApi::GetApiVersion();
}

CMoxlMdApiImpl::CMoxlMdApiImpl(CQometMoxlUserApiImplBase* engine, bool useUdp, bool multicast)
    : m_useUdp(useUdp), m_multicast(multicast) {
    m_pEngine = engine;
    engine->CountMissesOf(&m_mdSpi);
    m_pEngine->RegisterSpi(this);
}

void CMoxlMdApiImpl::Release() {
    // No callback of this object starts any more; inside a callback the engine stops once that
    // one has returned. What arrives from here on is missed, which the engine counts, so it is
    // not counted as received.
    m_mdSpi.Close();
    ReleaseOutsideCallbacks([this] {
        m_pEngine->Release();
        m_pEngine = nullptr;
        delete this;
    });
}

void CMoxlMdApiImpl::RegisterUlkaUserInfo(CQometMoxlUlkaUserInfoField* info) {
    // The market-data login always takes the plain login mode.
    if (info != nullptr) info->LoginMode = '0';
    m_pEngine->RegisterUlkaUserInfo(info);
}
