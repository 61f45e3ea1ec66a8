#include "userapi_ka/QometMoxlMdApiImpl.h"

CQometMoxlMdApi* CQometMoxlMdApi::CreateMoxlMdApi(const char* flowPath, bool useUdp,
                                                  bool multicast) {
    CQometMoxlUserApi* engine = CQometMoxlUserApi::CreateMoxlUserApi(flowPath, useUdp, multicast);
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

CMoxlMdApiImpl::CMoxlMdApiImpl(CQometMoxlUserApi* engine, bool useUdp, bool multicast)
    : m_useUdp(useUdp), m_multicast(multicast) {
    m_pEngine = engine;
    m_pEngine->RegisterSpi(this);
}

void CMoxlMdApiImpl::Release() {
    // No callback of this object starts any more; inside a callback the engine stops once that
    // one has returned. The engine's callback object goes first, so that what arrives from here
    // on finds none there and is not counted as received.
    m_pEngine->RegisterSpi(nullptr);
    m_pMdSpi.store(nullptr, std::memory_order_release);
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
