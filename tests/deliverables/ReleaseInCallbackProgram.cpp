// An application that releases its API object from inside a callback and returns from main at
// once, while the library still finishes the release on a thread of its own. Built against the
// shared library, one program per library (QOMET_PROGRAM_MD: the market-data library).
//
//     release_in_callback_<library> PORT FLOW_DIR
//
// It connects to the front on 127.0.0.1:PORT, logs in, releases in OnRspUserLogin and returns
// from main as soon as Release has returned there, while the callback lingers a little, so that
// the exit begins before the release can. Exit status 0; 2 when the login reply never
// came within ten seconds.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ProgramLibrary.h"

namespace {

std::atomic<bool> g_released{false};

class CReleasingSpi : public CSpiBase {
public:
    explicit CReleasingSpi(CApi* api) : m_api(api) {}
    void OnFrontConnected() override {
        CQometMoxlReqUserLoginField login = {};
        std::strcpy(login.BrokerID, "9999");
        std::strcpy(login.UserID, "user1");
        m_api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField*, int, bool) override {
        m_api->Release();
        g_released = true;
        // Main returns meanwhile: the process exits while the release waits for this callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    CApi* m_api;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FLOW_DIR\n", argv[0]);
        return 1;
    }
    std::string flowPath = std::string(argv[2]) + "/";
    CApi* api = Create(flowPath.c_str());
    if (api == nullptr) return 1;
    static CReleasingSpi* spi = new CReleasingSpi(api);  // lives as long as the process
    api->RegisterSpi(spi);
    std::string location = std::string("tcp://127.0.0.1:") + argv[1];
    api->RegisterFront(&location[0]);
    api->Init();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_released) {
        if (std::chrono::steady_clock::now() > deadline) return 2;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}
