// CMoxlMdApiImpl: the market-data interface. It owns one engine made with the application's UDP
// and multicast switches, is the engine's callback object and passes the offered operations and
// callbacks on (CMoxlMdApiForwards, generated from the operation table). Of its own it writes
// the fixed login mode into the name servers' user record.
//
// Threads: operations run on application threads; callbacks on the engine's reactor thread,
// and market data received over UDP or multicast on that receiver's thread.
#ifndef QOMET_USERAPI_KA_QOMETMOXLMDAPIIMPL_H
#define QOMET_USERAPI_KA_QOMETMOXLMDAPIIMPL_H

#include "MoxFacades.h"
#include "userapi_ka/QometTradingDayText.h"

class CQometMoxlUserApiImplBase;

class CMoxlMdApiImpl final : public CMoxlMdApiForwards {
public:
    // engine: made with useUdp and multicast; owned from here on, released by Release.
    // REQUIRES: engine is not null.
    CMoxlMdApiImpl(CQometMoxlUserApiImplBase* engine, bool useUdp, bool multicast);

    void Release() override;
    void Init() override;
    int Join() override;
    void RegisterUlkaUserInfo(CQometMoxlUlkaUserInfoField* info) override;

    bool UsesUdp() const { return m_useUdp; }
    bool UsesMulticast() const { return m_multicast; }

private:
    ~CMoxlMdApiImpl() = default;

    // Constant after construction: the switches the engine was made with.
    const bool m_useUdp;
    const bool m_multicast;
    // The text GetTradingDay returns, lent to the engine: it outlives the engine's release until
    // the object goes.
    CQometTradingDayText m_tradingDay;
};

#endif
