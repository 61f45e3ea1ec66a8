// Release and Join against each other and against the application's callbacks, through the
// engine and through the trading facade, each against the local test front on loopback: a
// thread waiting in Join while another releases, a Release made while the application holds a
// lock its OnFrontDisconnected takes, a Release from inside a callback while the application's
// main thread waits in Join, before it calls Join or while that release runs, a Release made
// twice in one callback, the private topic's count across a release,
// and the session-end line, printed for a session lost while the engine runs only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "MoxPackageIds.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "StdoutTap.h"
#include "TestFront.h"
#include "ThreadState.h"
#include "userapi_ka/QometFacadeCallback.h"

namespace {

using testsupport::CurrentThreadId;
using testsupport::WaitFor;
using testsupport::WaitUntilAsleep;

// What the callbacks do beyond counting: set by the test while the engine runs, read on its
// reactor thread, hence under the lock.
class THooks {
public:
    void SetOnDisconnected(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onDisconnected = std::move(hook);
    }
    void SetOnReturn(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onReturn = std::move(hook);
    }
    void RunOnDisconnected() { Run(m_onDisconnected); }
    void RunOnReturn() { Run(m_onReturn); }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> returns{0};  // OnRtnOrder, the private topic's records

private:
    void Run(const std::function<void()>& slot) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = slot;
        }
        if (hook) hook();
    }

    std::mutex m_lock;
    std::function<void()> m_onDisconnected;
    std::function<void()> m_onReturn;
};

// The callback object of the engine (TSpi: CQometMoxlUserSpi) or of the trading facade
// (CQometMoxlTraderSpi), counting its callbacks and running the hooks.
template <typename TSpi>
class CHookedSpi final : public TSpi {
public:
    explicit CHookedSpi(THooks* hooks) : m_hooks(hooks) {}
    void OnFrontConnected() override { ++m_hooks->connected; }
    void OnFrontDisconnected(int) override {
        m_hooks->RunOnDisconnected();
        ++m_hooks->disconnected;
    }
    void OnRtnOrder(CQometMoxlOrderField*) override {
        ++m_hooks->returns;
        m_hooks->RunOnReturn();
    }

private:
    THooks* m_hooks;
};
using CEngineSpi = CHookedSpi<CQometMoxlUserSpi>;
using CTraderSpi = CHookedSpi<CQometMoxlTraderSpi>;

// The lifecycle operations of one interface object, the engine's or the trading facade's.
struct TInterface {
    std::function<void()> release;
    std::function<int()> join;
    std::function<int(CQometMoxlReqUserLoginField*, int)> login;
};

enum EKind { kEngine, kTrader };
const char* KindName(EKind kind) {
    return kind == kEngine ? "engine" : "trading facade";
}

// Creates the interface object of the kind with a callback object calling hooks, subscribes the
// private topic from its start, registers the front and starts it.
TInterface StartInterface(EKind kind, const std::string& flowPath, int port, THooks* hooks,
                          std::unique_ptr<CEngineSpi>* engineSpi,
                          std::unique_ptr<CTraderSpi>* traderSpi) {
    std::string location = "tcp://127.0.0.1:" + std::to_string(port);
    if (kind == kEngine) {
        CQometMoxlUserApi* api =
            CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), false, false);
        engineSpi->reset(new CEngineSpi(hooks));
        api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
        enginetest::StartOnLoopback(api, engineSpi->get(), port);
        return {
            [api] { api->Release(); }, [api] { return api->Join(); },
            [api](CQometMoxlReqUserLoginField* req, int id) { return api->ReqUserLogin(req, id); }};
    }
    CQometMoxlTraderApi* api = CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str());
    traderSpi->reset(new CTraderSpi(hooks));
    api->RegisterSpi(traderSpi->get());
    api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
    api->RegisterFront(&location[0]);
    api->Init();
    return {[api] { api->Release(); }, [api] { return api->Join(); },
            [api](CQometMoxlReqUserLoginField* req, int id) { return api->ReqUserLogin(req, id); }};
}

// Runs work on a thread of its own and waits for it at most about ten seconds; on timeout
// onTimeout runs (it may free what work waits for) and the thread is waited for again as long.
bool FinishesInTime(const std::function<void()>& work,
                    const std::function<void()>& onTimeout = nullptr) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work, done] {
        work();
        *done = true;
    });
    bool inTime = WaitFor([&] { return done->load(); });
    if (!inTime && onTimeout) onTimeout();
    if (!WaitFor([&] { return done->load(); })) {
        std::fprintf(stderr, "the work never returned: the process cannot go on\n");
        std::_Exit(1);
    }
    thread.join();
    return inTime;
}

class LifecycleTest : public ::testing::TestWithParam<EKind> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, {}, conversation));
        ASSERT_TRUE(front.Start());
        api = StartInterface(GetParam(), flows.Path(), front.GetPort(), &hooks, &engineSpi,
                             &traderSpi);
        ASSERT_TRUE(WaitFor([&] { return hooks.connected == 1; }));
    }
    void TearDown() override {
        if (joiner.joinable()) joiner.join();
        front.Stop();
    }

    // A thread that calls Join; true once it waits there.
    bool StartJoiner() {
        joiner = std::thread([this] {
            joinerId = CurrentThreadId();
            joined = api.join();
        });
        return WaitFor([&] { return joinerId != 0; }) && WaitUntilAsleep(joinerId);
    }

    // The front ends the session, OnFrontDisconnected calls Release releases times, and Join
    // comes once that release has finished: it returns 1, and the callback came once.
    void JoinOnceReleasedFromOnFrontDisconnected(int releases) {
        std::atomic<bool> releasedInCallback{false};
        hooks.SetOnDisconnected([&releasedInCallback, releases, release = api.release] {
            for (int i = 0; i < releases; i++) release();
            releasedInCallback = true;
        });
        ASSERT_TRUE(front.Close(0));
        ASSERT_TRUE(WaitFor([&] { return releasedInCallback.load(); }));
        WaitForCallbackReleases();
        EXPECT_TRUE(FinishesInTime([&] { joined = api.join(); })) << KindName(GetParam());
        EXPECT_EQ(1, joined.load());
        EXPECT_EQ(1, hooks.disconnected.load());
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    THooks hooks;
    std::unique_ptr<CEngineSpi> engineSpi;
    std::unique_ptr<CTraderSpi> traderSpi;
    TInterface api;
    std::thread joiner;
    std::atomic<long> joinerId{0};
    std::atomic<int> joined{-1};
};

// The main thread waits in Join, another thread releases (a signal-handling thread, say):
// Release returns and Join returns 1; the session ended without a callback.
TEST_P(LifecycleTest, JoinOnAnotherThreadReturnsOnceReleaseHasStoppedTheEngine) {
    ASSERT_TRUE(StartJoiner());
    EXPECT_TRUE(FinishesInTime([&] { api.release(); })) << KindName(GetParam());
    joiner.join();
    EXPECT_EQ(1, joined.load());
    EXPECT_EQ(0, hooks.disconnected.load());
    EXPECT_TRUE(front.WaitForEnd(0));
}

// The application holds its own lock across Release and takes it in OnFrontDisconnected:
// Release makes no callback, so it returns, and the session still ends.
TEST_P(LifecycleTest, ReleaseMakesNoCallbackWhileTheApplicationHoldsItsLock) {
    std::mutex applicationLock;
    hooks.SetOnDisconnected([&] { std::lock_guard<std::mutex> guard(applicationLock); });
    std::unique_lock<std::mutex> held(applicationLock);
    EXPECT_TRUE(FinishesInTime([&] { api.release(); }, [&] { held.unlock(); }))
        << KindName(GetParam()) << ": Release waited for OnFrontDisconnected";
    if (held.owns_lock()) held.unlock();
    EXPECT_EQ(0, hooks.disconnected.load());
    EXPECT_TRUE(front.WaitForEnd(0));
}

// The main thread waits in Join; the front ends the session and the application releases from
// OnFrontDisconnected: Release returns there at once, Join returns 1 once the release has
// stopped the engine, and nothing touches the released object afterwards.
TEST_P(LifecycleTest, JoinReturnsOnceAReleaseFromACallbackHasStoppedTheEngine) {
    std::atomic<bool> releasedInCallback{false};
    hooks.SetOnDisconnected([&releasedInCallback, release = api.release] {
        release();
        releasedInCallback = true;
    });
    ASSERT_TRUE(StartJoiner());
    ASSERT_TRUE(front.Close(0));
    EXPECT_TRUE(FinishesInTime([&] { joiner.join(); })) << KindName(GetParam());
    EXPECT_EQ(1, joined.load());
    EXPECT_TRUE(releasedInCallback);
    EXPECT_EQ(1, hooks.disconnected.load());
}

// The application releases from OnFrontDisconnected and calls Join only once that release has
// finished (the usual Init, work, Join): Join returns 1 and reads nothing freed, although the
// engine went with that release (the test above has Join waiting when the release comes).
TEST_P(LifecycleTest, JoinAfterAReleaseFromACallbackHasFinishedReturnsOne) {
    JoinOnceReleasedFromOnFrontDisconnected(1);
}

// The application calls Join while a release made in OnFrontDisconnected runs: the callback
// holds until the joiner waits, so the release stops and frees the engine under a Join that came
// after it began. Join returns 1 and the object it was called on is never rebuilt under it.
TEST_P(LifecycleTest, JoinCalledWhileAReleaseFromACallbackRunsReturnsOne) {
    std::atomic<bool> releasedInCallback{false};
    std::atomic<bool> joinerWaits{false};
    hooks.SetOnDisconnected([&, release = api.release] {
        release();
        releasedInCallback = true;
        WaitFor([&] { return joinerWaits.load(); });
    });
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(WaitFor([&] { return releasedInCallback.load(); }));
    bool waits = StartJoiner();
    joinerWaits = true;
    ASSERT_TRUE(waits);
    EXPECT_TRUE(FinishesInTime([&] { joiner.join(); })) << KindName(GetParam());
    EXPECT_EQ(1, joined.load());
    EXPECT_EQ(1, hooks.disconnected.load());
}

// The application calls Join at a moment of its own while a release made in OnFrontDisconnected
// runs or has just finished, with nothing ordering the two: the test learns of the release
// through a relaxed flag, as an application that joins after a pause of its own would. The
// object the application's pointer names is neither destroyed nor rebuilt under that Join (a
// race ThreadSanitizer reports on the object's table of virtual functions otherwise), and Join
// returns 1.
TEST_P(LifecycleTest, JoinUnorderedWithAReleaseFromACallbackReadsNothingItChanges) {
    std::atomic<bool> released{false};
    hooks.SetOnDisconnected([&released, release = api.release] {
        release();
        released.store(true, std::memory_order_relaxed);
    });
    ASSERT_TRUE(front.Close(0));
    // Join comes as soon after the flag as the test can make it, on the test's own thread
    // (a Join that hangs meets the test's time limit).
    ASSERT_TRUE(WaitFor([&] { return released.load(std::memory_order_relaxed); },
                        testsupport::kPatienceMs, 0));
    joined = api.join();
    EXPECT_EQ(1, joined.load());
}

// A callback releases the object twice: the second Release does nothing, and Join returns 1
// once the one release has finished.
TEST_P(LifecycleTest, ASecondReleaseInTheSameCallbackDoesNothing) {
    JoinOnceReleasedFromOnFrontDisconnected(2);
}

// The session-end line reports a session lost while the engine runs: the front's close prints
// it once; the release of the connected engine that follows ends its session silently.
TEST_P(LifecycleTest, OnlyASessionLostWhileTheEngineRunsPrintsTheSessionEndLine) {
    // The counts are read while standard output goes to the tap, and checked once it is back.
    const std::string kLine = "CQometMoxlUserApiImplBase::OnSessionDisconnected[";
    int printedAtLoss = -1;
    {
        testsupport::CStdoutTap printed;
        if (front.Close(0) && WaitFor([&] { return hooks.disconnected == 1; }))
            printedAtLoss = printed.Count(kLine);
    }
    EXPECT_EQ(1, printedAtLoss) << KindName(GetParam());
    ASSERT_TRUE(WaitFor([&] { return hooks.connected == 2; }));
    int printedAtRelease = -1;
    {
        testsupport::CStdoutTap printed;
        api.release();
        if (front.WaitForEnd(1)) printedAtRelease = printed.Count(kLine);
    }
    EXPECT_EQ(0, printedAtRelease) << KindName(GetParam());
}

// The application releases from the first private-topic callback while the rest of the topic
// arrives behind it: the records that reached no callback are not counted, so the counter file
// names exactly the records delivered.
TEST_P(LifecycleTest, AReleaseFromACallbackCountsOnlyTheTopicRecordsDelivered) {
    const int kRecords = 50;
    for (int i = 0; i < kRecords; i++) {
        CMOXOrderField order = {};
        std::snprintf(order.InstrumentID, sizeof(order.InstrumentID), "p%d", i + 1);
        testfront::TFrontPackage package = testfront::MakePackage(kTidRtnOrder);
        front.Publish(2, testfront::AddRecord(package, order));
    }
    hooks.SetOnReturn([&hooks = hooks, release = api.release] {
        if (hooks.returns == 1) release();
    });
    ASSERT_TRUE(StartJoiner());
    CQometMoxlReqUserLoginField login = enginetest::LoginRequest("pw");
    ASSERT_EQ(0, api.login(&login, 1));
    EXPECT_TRUE(FinishesInTime([&] { joiner.join(); })) << KindName(GetParam());
    EXPECT_EQ(1, joined.load());
    // The counter file: phase (2 bytes), then the count (4), big-endian.
    intaketest::TBytes counter = intaketest::ReadFile(flows.File("Private.con"));
    ASSERT_EQ(6u, counter.size());
    const int counted = (counter[2] << 24) | (counter[3] << 16) | (counter[4] << 8) | counter[5];
    EXPECT_EQ(hooks.returns.load(), counted) << KindName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EngineAndTradingFacade, LifecycleTest, ::testing::Values(kEngine, kTrader),
                         [](const ::testing::TestParamInfo<EKind>& info) {
                             return std::string(info.param == kEngine ? "Engine" : "Trader");
                         });

}  // namespace
