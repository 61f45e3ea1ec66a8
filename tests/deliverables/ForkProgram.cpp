// An application that forks worker processes after it has used the library, the way pre-fork
// servers and process pools do. Built against the shared library, one program per library
// (QOMET_PROGRAM_MD: the market-data library).
//
//     fork_<library> PORT FLOW_DIR WHEN
//
// The parent connects to the front on 127.0.0.1:PORT, logs in and releases its object inside
// OnRspUserLogin; then it forks, at the moment WHEN names:
//   after-release   once the Join of that release has returned 1;
//   during-release  while that release is still under way (the callback lingers after its
//                   Release, and another thread forks meanwhile);
//   in-callback     inside OnRspUserLogin itself, before the Release.
// The child makes an object of its own under FLOW_DIR/child/, logs in with it, releases it,
// joins it and exits: "during-release" only exits, at once. The parent waits for the child at
// most ten seconds. Exit status 0 when the child exited with 0 and the parent's Join returned 1;
// else the child's status or signal, 3 for a child that did not end, 2 for a login reply that
// never came within ten seconds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ProgramLibrary.h"

// Under the leak checker: a child of a threaded process holds memory that only the parent's
// threads, which it does not have, reach, so the check runs in the parent alone, at the end of
// main, not at every process's exit.
extern "C" const char* __asan_default_options() {
    return "leak_check_at_exit=0";
}
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace {

using Clock = std::chrono::steady_clock;

std::string g_location;
std::string g_childFlows;

// Logs in once connected; on the login reply either records it or releases the object there.
class CLoginSpi : public CSpiBase {
public:
    CLoginSpi(CApi* api, bool releaseOnLogin, void (*onLogin)())
        : m_api(api), m_releaseOnLogin(releaseOnLogin), m_onLogin(onLogin) {}
    void OnFrontConnected() override {
        CQometMoxlReqUserLoginField login = {};
        std::strcpy(login.BrokerID, "9999");
        std::strcpy(login.UserID, "user1");
        m_api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField*, int, bool) override {
        if (m_onLogin != nullptr) m_onLogin();
        if (m_releaseOnLogin) m_api->Release();
        loggedIn = true;
        // Lingers after its Release, so that the release is still waiting for this callback.
        if (m_releaseOnLogin) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::atomic<bool> loggedIn{false};

private:
    CApi* m_api;
    bool m_releaseOnLogin;
    void (*m_onLogin)();
};

bool WaitFor(const std::atomic<bool>& flag) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!flag) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The child's own object: made, logged in, released and joined. 0 when all went so.
int UseAnObjectOfItsOwn() {
    CApi* api = Create(g_childFlows.c_str());
    if (api == nullptr) return 10;
    CLoginSpi spi(api, false, nullptr);
    api->RegisterSpi(&spi);
    api->RegisterFront(&g_location[0]);
    api->Init();
    bool loggedIn = WaitFor(spi.loggedIn);
    api->Release();
    if (!loggedIn) return 11;
    return 0;
}

// Waits for the child at most ten seconds: its exit status, 128 + its signal, or 3 when it did
// not end (it is killed then).
int WaitForChild(pid_t child) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::atomic<int> g_childStatus{-1};

// Forks inside the login callback: the child uses an object of its own there and exits.
void ForkInTheCallback() {
    pid_t child = fork();
    if (child == 0) std::exit(UseAnObjectOfItsOwn());
    g_childStatus = child < 0 ? 4 : WaitForChild(child);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT FLOW_DIR after-release|during-release|in-callback\n",
                     argv[0]);
        return 1;
    }
    const std::string when = argv[3];
    g_location = std::string("tcp://127.0.0.1:") + argv[1];
    std::string flowPath = std::string(argv[2]) + "/";
    g_childFlows = flowPath + "child/";
    mkdir(g_childFlows.c_str(), 0755);

    CApi* api = Create(flowPath.c_str());
    if (api == nullptr) return 1;
    static CLoginSpi* spi =  // lives as long as the process
        new CLoginSpi(api, true, when == "in-callback" ? ForkInTheCallback : nullptr);
    api->RegisterSpi(spi);
    api->RegisterFront(&g_location[0]);
    api->Init();
    if (!WaitFor(spi->loggedIn)) return 2;

    int childStatus = 0;
    if (when == "during-release") {
        // The callback lingers: its release waits for it to return.
        pid_t child = fork();
        if (child == 0) std::exit(0);
        childStatus = child < 0 ? 4 : WaitForChild(child);
    }
    int joined = api->Join();
    if (when == "after-release") {
        pid_t child = fork();
        if (child == 0) std::exit(UseAnObjectOfItsOwn());
        childStatus = child < 0 ? 4 : WaitForChild(child);
    } else if (when == "in-callback") {
        childStatus = g_childStatus;
    }
    if (childStatus != 0) {
        std::fprintf(stderr, "%s: child status %d\n", when.c_str(), childStatus);
        return childStatus;
    }
    if (joined != 1) {
        std::fprintf(stderr, "%s: Join returned %d\n", when.c_str(), joined);
        return 5;
    }
    if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
    return 0;
}
