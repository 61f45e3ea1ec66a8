// An interface object released from one of its callbacks, for each kind (the engine interface,
// the trading and the market-data facade), against the local test front on loopback: no callback
// starts once Release has returned, even while the library's release thread has not run yet, and
// every operation made on the object from then on until its Join is refused without touching the
// engine the release frees, including operations already under way on another thread. The
// release finishes however many threads go on calling, and the trading day's text read before it
// stays readable until the Join.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "MoxPackageIds.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "ThreadState.h"
#include "userapi_ka/QometFacadeCallback.h"

namespace {

using testsupport::CurrentThreadId;
using testsupport::WaitFor;
using testsupport::WaitUntilAsleep;

// What the callbacks saw (reactor thread) and what the test asks of them.
struct TCallbacks {
    std::atomic<int> connected{0};
    std::atomic<long> reactorThread{0};
    std::atomic<bool> released{false};  // Release has returned inside a callback
    std::atomic<int> afterRelease{0};   // callbacks started after that
    std::function<void()> release;      // set before Init
    std::atomic<bool> releaseOnError{false};

    void Started() {
        if (released) ++afterRelease;
    }
    void ReleaseHere() {
        release();
        released = true;
    }
};

template <typename TSpi>
class CReleasingSpi final : public TSpi {
public:
    explicit CReleasingSpi(TCallbacks* callbacks) : m_callbacks(callbacks) {}
    void OnFrontConnected() override {
        m_callbacks->Started();
        m_callbacks->reactorThread = CurrentThreadId();
        ++m_callbacks->connected;
    }
    void OnRspError(CQometMoxlRspInfoField*, int, bool) override {
        m_callbacks->Started();
        if (m_callbacks->releaseOnError && !m_callbacks->released) m_callbacks->ReleaseHere();
    }

private:
    TCallbacks* m_callbacks;
};

enum EKind { kEngine, kTrader, kMd };

// The operations of one object that the test calls after its release, with their refusals.
struct TObject {
    std::function<int()> join;
    std::function<int()> login;               // ReqUserLogin: -1
    std::function<const char*()> tradingDay;  // GetTradingDay: ""
    std::function<void()> registerFront;      // RegisterFront: nothing done
    std::function<void()> registerSpi;        // RegisterSpi: no callback comes back
    std::shared_ptr<void> spi;
};

template <typename TApi, typename TSpi>
TObject Start(TApi* api, TCallbacks* callbacks, int port) {
    auto spi = std::make_shared<CReleasingSpi<TSpi>>(callbacks);
    api->RegisterSpi(spi.get());
    std::string location = "tcp://127.0.0.1:" + std::to_string(port);
    api->RegisterFront(&location[0]);
    callbacks->release = [api] { api->Release(); };
    api->Init();
    TSpi* raw = spi.get();
    return {[api] { return api->Join(); },
            [api] {
                CQometMoxlReqUserLoginField login = enginetest::LoginRequest("pw");
                return api->ReqUserLogin(&login, 7);
            },
            [api] { return api->GetTradingDay(); },
            [api] {
                char location[] = "tcp://127.0.0.1:1";
                api->RegisterFront(location);
            },
            [api, raw] { api->RegisterSpi(raw); },
            spi};
}

TObject StartObject(EKind kind, const std::string& flowPath, TCallbacks* callbacks, int port) {
    switch (kind) {
        case kEngine:
            return Start<CQometMoxlUserApi, CQometMoxlUserSpi>(
                CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), false, false), callbacks,
                port);
        case kTrader:
            return Start<CQometMoxlTraderApi, CQometMoxlTraderSpi>(
                CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str()), callbacks, port);
        case kMd:
            break;
    }
    return Start<CQometMoxlMdApi, CQometMoxlMdSpi>(
        CQometMoxlMdApi::CreateMoxlMdApi(flowPath.c_str(), false, false), callbacks, port);
}

// The hold of the library's release thread: it runs once the front has written every package
// and the object's reactor thread has gone to sleep, that is, has handled all of them.
std::atomic<bool> g_allSent{false};
std::atomic<long> g_reactorThread{0};
void HoldUntilTheReactorIsIdle() {
    WaitFor([] { return g_allSent.load(); });
    WaitUntilAsleep(g_reactorThread);
}

class ReleasedObjectTest : public ::testing::TestWithParam<EKind> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, {}, conversation));
        ASSERT_TRUE(front.Start());
        object = StartObject(GetParam(), flows.Path(), &callbacks, front.GetPort());
    }
    void TearDown() override {
        SetCallbackReleaseThreadHook(nullptr);
        front.Stop();
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    TCallbacks callbacks;
    TObject object;
};

// The object releases itself in the first of a run of error replies already on their way, and
// the library's release thread is held until the object's reactor thread has handled them all:
// none of them reaches a callback, and an operation meanwhile is refused.
TEST_P(ReleasedObjectTest, NoCallbackStartsOnceAReleaseInACallbackHasReturned) {
    ASSERT_TRUE(WaitFor([&] { return callbacks.connected == 1; }));
    g_allSent = false;
    g_reactorThread = callbacks.reactorThread.load();
    SetCallbackReleaseThreadHook(&HoldUntilTheReactorIsIdle);
    callbacks.releaseOnError = true;
    std::vector<testfront::TFrontPackage> errors;
    for (int i = 0; i < 50; i++) errors.push_back(testfront::MakePackage(kTidRspError, i + 1));
    ASSERT_EQ(50, front.SendBatch(0, errors));
    g_allSent = true;
    ASSERT_TRUE(WaitFor([&] { return callbacks.released.load(); }));
    EXPECT_EQ(-1, object.login());
    WaitForCallbackReleases();
    EXPECT_EQ(0, callbacks.afterRelease.load());
    EXPECT_EQ(1, object.join());
}

// The object releases itself in an error reply's callback while another thread calls its
// operations over and over, on until the release has finished: every call returns (those once
// the release began refused), and the calls made between the release's end and the Join that
// frees the object are refused without touching the freed engine.
TEST_P(ReleasedObjectTest, OperationsAfterAReleaseInACallbackAreRefused) {
    ASSERT_TRUE(WaitFor([&] { return callbacks.connected == 1; }));
    std::atomic<bool> finished{false};
    std::atomic<int> rounds{0};
    std::thread caller([&] {
        // Logins only: the trading day's text is rewritten by each login reply.
        while (!finished) {
            object.login();
            ++rounds;
        }
    });
    EXPECT_TRUE(WaitFor([&] { return rounds > 0; }));
    callbacks.releaseOnError = true;
    EXPECT_TRUE(front.Send(0, testfront::MakePackage(kTidRspError, 1)));
    EXPECT_TRUE(WaitFor([&] { return callbacks.released.load(); }));
    WaitForCallbackReleases();
    finished = true;
    caller.join();
    ASSERT_TRUE(callbacks.released.load());

    std::thread after([&] {
        EXPECT_EQ(-1, object.login());
        EXPECT_STREQ("", object.tradingDay());
        object.registerFront();
        object.registerSpi();
    });
    after.join();
    EXPECT_EQ(0, callbacks.afterRelease.load());
    EXPECT_EQ(1, object.join());
}

// The hold of the library's release thread: it runs once every calling thread has had a call
// refused.
const int kCallers = 64;
std::atomic<int> g_refusedCallers{0};
void HoldUntilEveryCallerIsRefused() {
    WaitFor([] { return g_refusedCallers.load() == kCallers; });
}

// The object releases itself in an error reply's callback; then more threads than cores call it
// over and over, each call refused, and the library's release thread starts only once each of
// them has been refused: the release finishes while they go on calling.
TEST_P(ReleasedObjectTest, AReleaseInACallbackFinishesWhileManyThreadsCallOn) {
    ASSERT_TRUE(WaitFor([&] { return callbacks.connected == 1; }));
    g_refusedCallers = 0;
    SetCallbackReleaseThreadHook(&HoldUntilEveryCallerIsRefused);
    callbacks.releaseOnError = true;
    EXPECT_TRUE(front.Send(0, testfront::MakePackage(kTidRspError, 1)));
    ASSERT_TRUE(WaitFor([&] { return callbacks.released.load(); }));
    std::atomic<bool> finished{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; i++)
        callers.emplace_back([&] {
            bool counted = false;
            while (!finished) {
                if (object.login() != -1) ++accepted;
                if (!counted) ++g_refusedCallers;
                counted = true;
            }
        });
    WaitForCallbackReleases();
    finished = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(0, accepted.load());
    EXPECT_EQ(0, callbacks.afterRelease.load());
    EXPECT_EQ(1, object.join());
}

// The trading day's text that GetTradingDay returned before a release in a callback is held by
// the object, not by the engine that the release frees: it stays readable, unchanged, until the
// Join that ends the object, while the call itself is refused.
TEST_P(ReleasedObjectTest, TheTradingDayTextLivesUntilTheJoin) {
    ASSERT_TRUE(WaitFor([&] { return callbacks.connected == 1; }));
    const char* day = object.tradingDay();
    const std::string before = day;
    EXPECT_EQ(8u, before.size());
    callbacks.releaseOnError = true;
    EXPECT_TRUE(front.Send(0, testfront::MakePackage(kTidRspError, 1)));
    ASSERT_TRUE(WaitFor([&] { return callbacks.released.load(); }));
    WaitForCallbackReleases();
    EXPECT_STREQ("", object.tradingDay());
    EXPECT_EQ(before, std::string(day));
    EXPECT_EQ(1, object.join());
}

// A second Release, on another thread once the release in a callback has finished and before the
// Join that ends the object, does nothing: it touches none of what the first one freed.
TEST_P(ReleasedObjectTest, ASecondReleaseBeforeTheJoinDoesNothing) {
    ASSERT_TRUE(WaitFor([&] { return callbacks.connected == 1; }));
    callbacks.releaseOnError = true;
    EXPECT_TRUE(front.Send(0, testfront::MakePackage(kTidRspError, 1)));
    ASSERT_TRUE(WaitFor([&] { return callbacks.released.load(); }));
    WaitForCallbackReleases();
    callbacks.release();
    EXPECT_EQ(-1, object.login());
    EXPECT_EQ(0, callbacks.afterRelease.load());
    EXPECT_EQ(1, object.join());
}

std::string KindName(const ::testing::TestParamInfo<EKind>& info) {
    static const char* const kNames[] = {"Engine", "Trader", "Md"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryInterface, ReleasedObjectTest,
                         ::testing::Values(kEngine, kTrader, kMd), KindName);

}  // namespace
