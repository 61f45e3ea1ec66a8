// A small trading client: connects to a front, authenticates, logs in, places one limit order,
// queries the position in its instrument once the order is answered and logs out, printing
// every reply on the way.
//
//   qomet_trader_sample FRONT [BROKER USER PASSWORD APPID AUTHCODE INSTRUMENT]
//
// FRONT is a location such as tcp://127.0.0.1:41205. The defaults suit the test front.
//
// The library calls the Spi on its own thread; the main thread waits for the conversation to end
// (or gives up after 20 seconds) and then releases the API. Each callback issues the next request,
// so the steps follow each other in order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "QometMoxlTraderApi.h"
#include "SampleWords.h"

namespace {

// Copies text into a fixed-size record member, always NUL-terminated.
template <size_t N>
void Set(char (&member)[N], const char* text) {
    std::snprintf(member, N, "%s", text);
}

bool Failed(const char* what, CQometMoxlRspInfoField* info) {
    if (info == nullptr || info->ErrorID == 0) return false;
    std::printf("%s failed: %d %s\n", what, info->ErrorID, info->ErrorMsg);
    return true;
}

class CSampleTrader : public CQometMoxlTraderSpi {
public:
    CSampleTrader(CQometMoxlTraderApi* api, const char* const* settings)
        : m_api(api),
          m_broker(settings[0]),
          m_user(settings[1]),
          m_password(settings[2]),
          m_appId(settings[3]),
          m_authCode(settings[4]),
          m_instrument(settings[5]) {}

    bool Finished() const { return m_finished; }
    bool Succeeded() const { return m_succeeded; }

    void OnFrontConnected() override {
        std::printf("connected\n");
        CQometMoxlReqAuthenticateField auth = {};
        Set(auth.BrokerID, m_broker);
        Set(auth.UserID, m_user);
        Set(auth.AppID, m_appId);
        Set(auth.AuthCode, m_authCode);
        char what[128];
        std::snprintf(what, sizeof(what), "authenticating %s/%s", m_broker, m_user);
        Check(what, m_api->ReqAuthenticate(&auth, ++m_requestId));
    }

    void OnFrontDisconnected(int reason) override {
        // The library reconnects by itself; this sample simply reports it. (No request may be
        // made from here.)
        std::printf("disconnected: %s (reason 0x%x)\n", DisconnectReason(reason), reason);
    }

    void OnRspAuthenticate(CQometMoxlRspAuthenticateField* rsp, CQometMoxlRspInfoField* info, int,
                           bool) override {
        if (Failed("authentication", info)) return End(false);
        std::printf("authenticated (application type %c)\n", rsp != nullptr ? rsp->AppType : '?');
        CQometMoxlReqUserLoginField login = {};
        Set(login.BrokerID, m_broker);
        Set(login.UserID, m_user);
        Set(login.Password, m_password);
        Check("logging in", m_api->ReqUserLogin(&login, ++m_requestId));
    }

    void OnRspUserLogin(CQometMoxlRspUserLoginField* rsp, CQometMoxlRspInfoField* info, int,
                        bool) override {
        if (Failed("login", info)) return End(false);
        if (rsp != nullptr)
            std::printf("logged in: trading day %s, front %d, session %d\n", rsp->TradingDay,
                        rsp->FrontID, rsp->SessionID);
        // Buy one lot at a limit price, good for the day.
        CQometMoxlInputOrderField order = {};
        Set(order.BrokerID, m_broker);
        Set(order.InvestorID, m_user);
        Set(order.UserID, m_user);
        Set(order.InstrumentID, m_instrument);  // the full identifier; OldInstrumentID stays empty
        Set(order.OrderRef, "1");
        order.OrderPriceType = '2';      // price type: '2' limit price
        order.Direction = '0';           // direction: '0' buy
        Set(order.CombOffsetFlag, "0");  // offset: '0' open
        Set(order.CombHedgeFlag, "1");   // hedge flag: '1' speculation
        order.LimitPrice = 3500.0;
        order.VolumeTotalOriginal = 1;
        order.TimeCondition = '3';    // time condition: '3' good for the day
        order.VolumeCondition = '1';  // volume condition: '1' any volume
        order.MinVolume = 1;
        order.ContingentCondition = '1';  // contingent condition: '1' immediately
        order.ForceCloseReason = '0';     // force-close reason: '0' not a forced close
        char what[128];
        std::snprintf(what, sizeof(what), "inserting order %s, buy 1 %s at %.1f", order.OrderRef,
                      m_instrument, order.LimitPrice);
        Check(what, m_api->ReqOrderInsert(&order, ++m_requestId));
    }

    // The order's progress comes back as returns (OnRtnOrder, OnRtnTrade) or as a refusal
    // (OnRspOrderInsert with an error, OnErrRtnOrderInsert), whenever they come; the first of
    // them is the cue to ask for the position.
    void OnRspOrderInsert(CQometMoxlInputOrderField* order, CQometMoxlRspInfoField* info, int,
                          bool) override {
        // A broker answers here when it refuses the order; the test front also answers an
        // accepted one, with the order as sent.
        if (!Failed("order insert", info) && order != nullptr)
            std::printf("order insert answered: ref %s, %s %d %s at %.1f\n", order->OrderRef,
                        order->Direction == '0' ? "buy" : "sell", order->VolumeTotalOriginal,
                        order->InstrumentID, order->LimitPrice);
        OrderAnswered();
    }

    void OnErrRtnOrderInsert(CQometMoxlInputOrderField*, CQometMoxlRspInfoField* info) override {
        Failed("order insert at the exchange", info);
        OrderAnswered();
    }

    void OnRtnOrder(CQometMoxlOrderField* order) override {
        std::printf("order %s status %c: %s (%s, %d traded, %d left)\n", order->OrderRef,
                    order->OrderStatus, order->StatusMsg, order->InstrumentID, order->VolumeTraded,
                    order->VolumeTotal);
        OrderAnswered();
    }

    void OnRtnTrade(CQometMoxlTradeField* trade) override {
        std::printf("trade in %s: %d at %.1f\n", trade->InstrumentID, trade->Volume, trade->Price);
    }

    void OnRspQryInvestorPosition(CQometMoxlInvestorPositionField* position,
                                  CQometMoxlRspInfoField* info, int, bool isLast) override {
        if (Failed("position query", info)) return End(false);
        if (position != nullptr)
            std::printf("position in %s: %d (today %d)\n", position->InstrumentID,
                        position->Position, position->TodayPosition);
        else
            std::printf("no position in %s\n", m_instrument);
        if (!isLast) return;
        CQometMoxlUserLogoutField logout = {};
        Set(logout.BrokerID, m_broker);
        Set(logout.UserID, m_user);
        Check("logging out", m_api->ReqUserLogout(&logout, ++m_requestId));
    }

    void OnRspUserLogout(CQometMoxlUserLogoutField*, CQometMoxlRspInfoField* info, int,
                         bool isLast) override {
        if (Failed("logout", info)) return End(false);
        if (!isLast) return;
        std::printf("logged out\n");
        End(true);
    }

    void OnRspError(CQometMoxlRspInfoField* info, int requestId, bool) override {
        std::printf("request %d: error %d %s\n", requestId, info ? info->ErrorID : 0,
                    info ? info->ErrorMsg : "");
    }

private:
    void OrderAnswered() {
        if (!m_positionAsked.exchange(true)) QueryPosition();
    }

    void QueryPosition() {
        CQometMoxlQryInvestorPositionField query = {};
        Set(query.BrokerID, m_broker);
        Set(query.InvestorID, m_user);
        Set(query.InstrumentID, m_instrument);
        // Queries are limited to one outstanding and a few a second: -2 or -3 means try again
        // a little later (from the main thread, never by waiting inside a callback).
        char what[128];
        std::snprintf(what, sizeof(what), "asking for the position in %s", m_instrument);
        Check(what, m_api->ReqQryInvestorPosition(&query, ++m_requestId));
    }

    // Prints what became of the request; a request not sent ends the conversation.
    bool Check(const char* what, int result) {
        std::printf("%s: %s\n", what, RequestResult(result));
        if (result == 0) return true;
        End(false);
        return false;
    }

    void End(bool succeeded) {
        m_succeeded = succeeded;
        m_finished = true;
    }

    CQometMoxlTraderApi* m_api;
    const char *m_broker, *m_user, *m_password, *m_appId, *m_authCode, *m_instrument;
    int m_requestId = 0;
    std::atomic<bool> m_positionAsked{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_succeeded{false};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 8) {
        std::printf("usage: %s FRONT [BROKER USER PASSWORD APPID AUTHCODE INSTRUMENT]\n", argv[0]);
        return 2;
    }
    static const char* const defaults[] = {"9999",           "sample",           "secret",
                                           "sample_app_1.0", "0000000000000000", "rb2701"};
    const char* const* settings = argc == 8 ? argv + 2 : defaults;

    std::printf("library %s\n", CQometMoxlTraderApi::GetApiVersion());
    // Counter files of the flows go to the working folder, prefixed "trader_". Each account needs
    // a flow path of its own: a second account (or a second copy of this program) given the same
    // one shares these counter files, and its resume skips or repeats the other's records.
    CQometMoxlTraderApi* api = CQometMoxlTraderApi::CreateMoxlTraderApi("trader_");
    if (api == nullptr) return 1;
    CSampleTrader trader(api, settings);
    api->RegisterSpi(&trader);
    api->RegisterFront(argv[1]);
    api->SubscribePrivateTopic(QOMET_RESUME_ONLY_NEW);
    api->SubscribePublicTopic(QOMET_RESUME_ONLY_NEW);
    api->Init();

    for (int tenths = 0; !trader.Finished() && tenths < 200; tenths++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!trader.Finished()) std::printf("gave up waiting\n");
    api->Release();
    return trader.Succeeded() ? 0 : 1;
}
