// A small market-data client: connects to a front, logs in, subscribes to a few instruments,
// prints the depth snapshots that arrive for some seconds, unsubscribes and logs out.
//
//   qomet_md_sample FRONT [SECONDS [INSTRUMENT...]]
//
// FRONT is a location such as tcp://127.0.0.1:41205. The defaults suit the test front.
//
// Depth snapshots may arrive on the library's receiver threads; printing from several threads
// at once is fine for a sample (printf locks the stream), and the callbacks do nothing else.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "QometMoxlMdApi.h"
#include "SampleWords.h"

namespace {

// snprintf, bounded by the array size, always null-terminates and cuts longer text. An 8-byte
// member, for example, keeps at most 7 characters.
template <size_t N>
void Set(char (&member)[N], const char* text) {
    std::snprintf(member, N, "%s", text);
}

class CSampleMdClient : public CQometMoxlMdSpi {
public:
    // The instrument pointers are not owned. They point into argv or the static defaults, both of
    // which outlive the client.
    CSampleMdClient(CQometMoxlMdApi* api, std::vector<char*> instruments)
        : m_api(api), m_instruments(std::move(instruments)) {}

    bool LoggedIn() const { return m_loggedIn; }
    bool Subscribed() const { return m_subscribed; }
    bool LoggedOut() const { return m_loggedOut; }
    int Snapshots() const { return m_snapshots; }

    // A login with request ID 1 is sent on every call, so each new connection logs in again.
    void OnFrontConnected() override {
        std::printf("connected\n");
        CQometMoxlReqUserLoginField login = {};
        Set(login.BrokerID, "9999");
        Set(login.UserID, "sample");
        std::printf("logging in: %s\n", RequestResult(m_api->ReqUserLogin(&login, 1)));
    }

    void OnFrontDisconnected(int reason) override {
        std::printf("disconnected: %s (reason 0x%x)\n", DisconnectReason(reason), reason);
    }

    void OnRspUserLogin(CQometMoxlRspUserLoginField* rsp, CQometMoxlRspInfoField* info, int,
                        bool) override {
        // On a failed login m_loggedIn stays false, and main gives up after its 10-second wait.
        if (info != nullptr && info->ErrorID != 0) {
            std::printf("login failed: %d %s\n", info->ErrorID, info->ErrorMsg);
            return;
        }
        std::printf("logged in: trading day %s\n", rsp != nullptr ? rsp->TradingDay : "-");
        // The flag is set after the subscription is attempted, whatever that call returned.
        const int result = m_api->SubscribeMarketData(m_instruments.data(),
                                                      static_cast<int>(m_instruments.size()));
        std::printf("subscribing to %zu instruments: %s\n", m_instruments.size(),
                    RequestResult(result));
        m_loggedIn = true;
    }

    void OnRspSubMarketData(CQometMoxlSpecificInstrumentField* instrument,
                            CQometMoxlRspInfoField* info, int, bool isLast) override {
        std::printf("subscribed %s: %s\n", instrument ? instrument->InstrumentID : "-",
                    info && info->ErrorID != 0 ? info->ErrorMsg : "ok");
        // Only the response marked last sets the flag.
        if (isLast) m_subscribed = true;
    }

    void OnRspUnSubMarketData(CQometMoxlSpecificInstrumentField* instrument,
                              CQometMoxlRspInfoField*, int, bool) override {
        std::printf("unsubscribed %s\n", instrument ? instrument->InstrumentID : "-");
    }

    // Counted atomically, because this can run on a receiver thread while main reads Snapshots.
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* depth) override {
        m_snapshots++;
        std::printf("%s %s.%03d last %.1f volume %d  bid %.1f x %d  ask %.1f x %d\n",
                    depth->InstrumentID, depth->UpdateTime, depth->UpdateMillisec, depth->LastPrice,
                    depth->Volume, depth->BidPrice1, depth->BidVolume1, depth->AskPrice1,
                    depth->AskVolume1);
    }

    void OnRspUserLogout(CQometMoxlUserLogoutField*, CQometMoxlRspInfoField*, int,
                         bool isLast) override {
        // Only the final logout response sets m_loggedOut, which main waits for.
        if (!isLast) return;
        std::printf("logged out\n");
        m_loggedOut = true;
    }

    void OnRspError(CQometMoxlRspInfoField* info, int requestId, bool) override {
        std::printf("request %d: error %d %s\n", requestId, info ? info->ErrorID : 0,
                    info ? info->ErrorMsg : "");
    }

private:
    CQometMoxlMdApi* m_api;
    std::vector<char*> m_instruments;
    // These are written by the library's callback threads and polled from main, hence atomic.
    std::atomic<bool> m_loggedIn{false};
    std::atomic<bool> m_subscribed{false};
    std::atomic<bool> m_loggedOut{false};
    std::atomic<int> m_snapshots{0};
};

// Waits up to the given tenths of a second for a condition.
template <typename Condition>
bool WaitFor(Condition condition, int tenths) {
    // The condition is checked at most tenths + 1 times, with a final check after the last sleep.
    // For example, 100 tenths waits about 10 seconds.
    for (int i = 0; !condition() && i < tenths; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return condition();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s FRONT [SECONDS [INSTRUMENT...]]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number, which makes the sample wait no time before
    // unsubscribing.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Instruments start at argv[3]. With argc 3 or less, the range begins at argv + argc and is
    // empty, so the defaults are used.
    std::vector<char*> instruments(argv + (argc > 3 ? 3 : argc), argv + argc);
    // Static char arrays give writable, lasting storage for the char* list the API takes. Each
    // six-letter name plus its terminator fits in 8 bytes.
    static char defaults[][8] = {"rb2701", "cu2702", "IF2612"};
    if (instruments.empty())
        for (auto& name : defaults) instruments.push_back(name);

    std::printf("library %s\n", CQometMoxlMdApi::GetApiVersion());
    // TCP market data (no UDP, no multicast); counter files in the working folder, prefixed "md_".
    CQometMoxlMdApi* api = CQometMoxlMdApi::CreateMoxlMdApi("md_", false, false);
    if (api == nullptr) return 1;
    CSampleMdClient client(api, instruments);
    api->RegisterSpi(&client);
    api->RegisterFront(argv[1]);
    api->Init();

    // 100 tenths allow up to 10 seconds for the login.
    bool ok = WaitFor([&] { return client.LoggedIn(); }, 100);
    if (ok) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::printf("%d depth snapshots in %d seconds\n", client.Snapshots(), seconds);
        const int result =
            api->UnSubscribeMarketData(instruments.data(), static_cast<int>(instruments.size()));
        std::printf("unsubscribing from %zu instruments: %s\n", instruments.size(),
                    RequestResult(result));
        CQometMoxlUserLogoutField logout = {};
        Set(logout.BrokerID, "9999");
        Set(logout.UserID, "sample");
        std::printf("logging out: %s\n", RequestResult(api->ReqUserLogout(&logout, 2)));
        // Up to 5 seconds. The exit status then reflects whether the logout was confirmed.
        ok = WaitFor([&] { return client.LoggedOut(); }, 50);
    } else {
        std::printf("gave up waiting for the login\n");
    }
    // Release runs while the client still exists; the client is destroyed only when main returns.
    api->Release();
    return ok ? 0 : 1;
}
