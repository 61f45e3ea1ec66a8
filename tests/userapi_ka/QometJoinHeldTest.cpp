// Two threads in Join of one interface object (the engine's, the trading facade's and the
// market-data facade's), the second held just before it looks the object up, while the object is
// released from the application's thread or from a callback: the first returns 1 when the release
// has finished, and the second, let go only once the object's storage is freed, returns 1 too
// without touching it. The hold (HeldLock.h) replaces pthread_mutex_lock in this binary alone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "EngineTestSupport.h"
#include "HeldLock.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "ThreadState.h"
#include "userapi_ka/QometFacadeCallback.h"

namespace {

using testsupport::CHeldLock;
using testsupport::CurrentThreadId;
using testsupport::WaitFor;
using testsupport::WaitUntilAsleep;

// Counts the connections and runs the test's hook in OnFrontDisconnected (reactor thread).
struct THooks {
    std::atomic<int> connected{0};
    std::atomic<bool> releaseOnDisconnect{false};
    std::atomic<bool> releasedInCallback{false};
    std::function<void()> release;  // set before Init
};

template <typename TSpi>
class CReleasingSpi final : public TSpi {
public:
    explicit CReleasingSpi(THooks* hooks) : m_hooks(hooks) {}
    void OnFrontConnected() override { ++m_hooks->connected; }
    void OnFrontDisconnected(int) override {
        if (!m_hooks->releaseOnDisconnect) return;
        m_hooks->release();
        m_hooks->releasedInCallback = true;
    }

private:
    THooks* m_hooks;
};

enum EKind { kEngine, kTrader, kMd };
enum EReleaser { kApplication, kCallback };

// The lifecycle operations of one interface object of the kind, made, registered with its
// callback object and the front, and started.
struct TObject {
    std::function<void()> release;
    std::function<int()> join;
    std::shared_ptr<void> spi;
};

template <typename TApi, typename TSpi>
TObject Start(TApi* api, THooks* hooks, int port) {
    auto spi = std::make_shared<CReleasingSpi<TSpi>>(hooks);
    api->RegisterSpi(spi.get());
    std::string location = "tcp://127.0.0.1:" + std::to_string(port);
    api->RegisterFront(&location[0]);
    hooks->release = [api] { api->Release(); };
    api->Init();
    return {[api] { api->Release(); }, [api] { return api->Join(); }, spi};
}

TObject StartObject(EKind kind, const std::string& flowPath, THooks* hooks, int port) {
    switch (kind) {
        case kEngine:
            return Start<CQometMoxlUserApi, CQometMoxlUserSpi>(
                CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), false, false), hooks, port);
        case kTrader:
            return Start<CQometMoxlTraderApi, CQometMoxlTraderSpi>(
                CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str()), hooks, port);
        case kMd:
            break;
    }
    return Start<CQometMoxlMdApi, CQometMoxlMdSpi>(
        CQometMoxlMdApi::CreateMoxlMdApi(flowPath.c_str(), false, false), hooks, port);
}

class JoinHeldTest : public ::testing::TestWithParam<std::tuple<EKind, EReleaser>> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, {}, conversation));
        ASSERT_TRUE(front.Start());
        object = StartObject(std::get<0>(GetParam()), flows.Path(), &hooks, front.GetPort());
        ASSERT_TRUE(WaitFor([&] { return hooks.connected == 1; }));
    }
    void TearDown() override {
        if (first.joinable()) first.join();
        if (second.joinable()) second.join();
        front.Stop();
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    THooks hooks;
    TObject object;
    std::thread first;
    std::thread second;
};

TEST_P(JoinHeldTest, AJoinerHeldBeforeTheLookUpReturnsOneOnceTheObjectIsFreed) {
    std::atomic<long> firstId{0};
    std::atomic<int> firstJoined{-1};
    first = std::thread([&] {
        firstId = CurrentThreadId();
        firstJoined = object.join();
    });
    ASSERT_TRUE(WaitFor([&] { return firstId != 0; }) && WaitUntilAsleep(firstId));

    CHeldLock hold;
    std::atomic<int> secondJoined{-1};
    second = std::thread([&] {
        hold.Arm();
        secondJoined = object.join();
    });
    if (!hold.WaitHeld()) {
        ADD_FAILURE() << "the second joiner never reached its lock";
        hold.Let();
        object.release();
        return;
    }

    if (std::get<1>(GetParam()) == kApplication) {
        object.release();
    } else {
        hooks.releaseOnDisconnect = true;
        ASSERT_TRUE(front.Close(0));
        ASSERT_TRUE(WaitFor([&] { return hooks.releasedInCallback.load(); }));
        WaitForCallbackReleases();
    }
    first.join();
    EXPECT_EQ(1, firstJoined.load());

    // The object is freed now: the second joiner goes on.
    hold.Let();
    if (!WaitFor([&] { return secondJoined != -1; })) {
        ADD_FAILURE() << "the second joiner never returned";
        second.detach();
        return;
    }
    EXPECT_EQ(1, secondJoined.load());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<EKind, EReleaser>>& info) {
    static const char* const kKinds[] = {"Engine", "Trader", "Md"};
    static const char* const kReleasers[] = {"FromTheApplication", "FromACallback"};
    return std::string(kKinds[std::get<0>(info.param)]) + kReleasers[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryInterface, JoinHeldTest,
                         ::testing::Combine(::testing::Values(kEngine, kTrader, kMd),
                                            ::testing::Values(kApplication, kCallback)),
                         CaseName);

}  // namespace
