// CMoxlTraderApiImpl: the trading interface. It owns one engine, is the engine's callback object
// and passes the offered operations and callbacks on (CMoxlTraderApiForwards, generated from
// the operation table). Of its own it keeps the application type that the authentication reply
// reports and, driven by it, submits terminal information before each login and checks and
// passes on terminal information collected on a relay's end-user machine.
//
// Threads: operations run on application threads, callbacks on the engine's reactor thread.
// The application type is an atomic read once by each operation; the two terminal-information
// records are touched only by ReqUserLogin, RegisterUserSystemInfo and Release, which the
// application does not run at the same time on different threads.
#ifndef QOMET_USERAPI_KA_QOMETMOXLTRADERAPIIMPL_H
#define QOMET_USERAPI_KA_QOMETMOXLTRADERAPIIMPL_H

#include <atomic>
#include <memory>

#include "MoxFacades.h"
#include "userapi_ka/QometTradingDayText.h"

class CQometMoxlUserApiImplBase;

// Application types reported by the authentication reply.
const char QOMET_APP_TYPE_DIRECT = '1';       // runs on the user's machine
const char QOMET_APP_TYPE_REGISTERING = '2';  // relay registering its users' terminal information
const char QOMET_APP_TYPE_SUBMITTING = '3';   // relay submitting it itself
const char QOMET_APP_TYPE_UNKNOWN = '4';

class CMoxlTraderApiImpl final : public CMoxlTraderApiForwards {
public:
    // engine: owned from here on, released by Release. REQUIRES: engine is not null.
    explicit CMoxlTraderApiImpl(CQometMoxlUserApiImplBase* engine);

    void Release() override;
    void Init() override;
    int Join() override;
    int RegisterUserSystemInfo(CQometMoxlUserSystemInfoField* info) override;
    int SubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info) override;
    int ReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId) override;

    void OnFrontDisconnected(int reason) override;
    void OnRspAuthenticate(CQometMoxlRspAuthenticateField* rsp, CQometMoxlRspInfoField* info,
                           int requestId, bool last) override;

    char GetAppType() const { return m_chAppType.load(std::memory_order_acquire); }

private:
    ~CMoxlTraderApiImpl();

    // The header checks of a passed-on record: deciphers its first 16 bytes of ClientSystemInfo
    // in place and cuts a relay form to 264 bytes; 0 or the operation's result.
    int DecodeAndSubstitueSystemInfoHeader(CQometMoxlUserSystemInfoField* info);
    // The operations of the same names inside the gate.
    int GatedRegisterUserSystemInfo(CQometMoxlUserSystemInfoField* info);
    int GatedSubmitUserSystemInfo(CQometMoxlUserSystemInfoField* info);
    int GatedReqUserLogin(CQometMoxlReqUserLoginField* req, int requestId);
    // Collects this machine's terminal information and submits it with the login's user.
    void SubmitCollected(const CQometMoxlReqUserLoginField& login);

    // Application threads (ReqUserLogin, RegisterUserSystemInfo, Release).
    std::unique_ptr<CQometMoxlUserSystemInfoField> m_pCollectedInfo;
    std::unique_ptr<CQometMoxlUserSystemInfoField> m_pRegisteredInfo;
    // Written by Init and on the reactor thread, read by application threads.
    std::atomic<char> m_chAppType;
    // The text GetTradingDay returns, lent to the engine: it outlives the engine's release until
    // the object goes.
    CQometTradingDayText m_tradingDay;
};

#endif
