// The engine when a thread cannot start (as under a process limit; the starts are refused here
// through the replaced pthread_create of RefusedThreads.h): each refused thread is said in one
// line naming what it was for, and the object connects once threads are back: the engine's
// thread at the next Init, the connector's at the next connect cycle, the UDP receiver's at the
// next login and the multicast receiver's at the next group notice. Against the local test front
// on loopback; multicast inside the test's own network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "IntakeTestSupport.h"
#include "MoxData.h"
#include "NetNamespace.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"
#include "RefusedThreads.h"
#include "ScriptedNameServer.h"
#include "TestFront.h"
#include "TestFrontUdp.h"
#include "ThreadState.h"
#include "event/Thread.h"
#include "userapi_ka/MulticastMDUserApiImplBase.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMdReceivers.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"
#include "userapi_ka/UdpMDUserApiImplBase.h"

namespace {

using testfront::TFrontPackage;
using testsupport::CRefusedThreads;
using testsupport::CurrentThreadId;
using testsupport::WaitFor;

const std::string kEngineLine =
    "No thread for the engine: Resource temporarily unavailable; nothing started, Init may be "
    "called again\n";
const std::string kConnectorLine =
    "No thread for the connector: Resource temporarily unavailable; tried again at the next "
    "connect cycle\n";

class CCountingSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { connected++; }
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int,
                        bool) override {
        if (info != nullptr && info->ErrorID == 0) logins++;
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        std::lock_guard<std::mutex> guard(mutex);
        depth.push_back(record->InstrumentID);
    }
    size_t DepthCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return depth.size();
    }

    std::atomic<int> connected{0};
    std::atomic<int> logins{0};
    std::mutex mutex;
    std::vector<std::string> depth;
};

class ThreadStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Multicast()) {
            std::string why;
            if (!testfront::EnterMulticastNamespace(&why)) GTEST_SKIP() << why;
        }
        std::string error;
        ASSERT_TRUE(keys.LoadDefault(&error)) << error;
        testfront::TConversationSettings settings;
        settings.keys = &keys;
        conversation.reset(new testfront::CFrontConversation(settings));
        front.SetConversation(conversation.get());
        ASSERT_TRUE(front.Start());
    }
    void TearDown() override {
        if (engine != nullptr) engine->Release();
        front.Stop();
        udp.Stop();
    }
    virtual bool Multicast() const { return false; }

    // An engine with the test front registered (its reactor on the test's clock when stepped),
    // not started.
    void Make(bool useUdp, bool multicast, bool stepped) {
        engine = stepped ? enginetest::NewEngineOnClock(flows.Path(), &clock, useUdp, multicast)
                         : CQometMoxlUserApiImpl::Create(flows.Path().c_str(), useUdp, multicast);
        ASSERT_NE(nullptr, engine);
        engine->RegisterSpi(&spi);
        std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
        engine->RegisterFront(&location[0]);
    }
    // Init, with what it printed on standard error.
    std::string InitSaying() {
        ::testing::internal::CaptureStderr();
        engine->Init();
        return ::testing::internal::GetCapturedStderr();
    }
    void LogIn() {
        const int before = spi.logins.load();
        ASSERT_TRUE(enginetest::LogIn(engine, before + 1, "secret-password-1234",
                                      [&] { return spi.logins.load() == before + 1; }));
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    testfront::CTestFrontUdp udp;
    fakes::CFakeClock clock;
    CCountingSpi spi;
    CQometMoxlUserApiImpl* engine = nullptr;
};

// Without its reactor thread the engine starts nothing else (the one refused start is its own);
// the next Init, threads back, starts it.
TEST_F(ThreadStartTest, EngineWithoutItsThreadStartsAtTheNextInit) {
    ASSERT_NO_FATAL_FAILURE(Make(false, false, false));
    CRefusedThreads refused;
    EXPECT_EQ(kEngineLine, InitSaying());
    EXPECT_EQ(1, refused.Refused());
    refused.Allow();
    EXPECT_EQ("", InitSaying());
    ASSERT_TRUE(WaitFor([&] { return spi.connected.load() == 1; }));
    LogIn();
    // The engine's, the connector's: started once each.
    EXPECT_EQ(2, refused.Started());
}

// An object whose Init could start nothing is as before any Init: its Join returns 0 at once
// (nothing runs that could ever end it); once an Init has started it, a Join waits for its
// Release and returns 1. For each interface object an application can hold: the engine's, the
// trading facade's and the market-data facade's.
TEST(InitWithoutThreadTest, AJoinReturnsZeroUntilAnInitStartsTheObject) {
    CTempFolder flows;
    struct TObject {
        std::function<void()> init, release;
        std::function<int()> join;
    };
    const struct {
        const char* name;
        std::function<TObject(const char*)> make;
    } cases[] = {
        {"engine",
         [](const char* path) {
             CQometMoxlUserApi* api = CQometMoxlUserApi::CreateMoxlUserApi(path, false, false);
             return TObject{[api] { api->Init(); }, [api] { api->Release(); },
                            [api] { return api->Join(); }};
         }},
        {"trader",
         [](const char* path) {
             CQometMoxlTraderApi* api = CQometMoxlTraderApi::CreateMoxlTraderApi(path);
             return TObject{[api] { api->Init(); }, [api] { api->Release(); },
                            [api] { return api->Join(); }};
         }},
        {"md",
         [](const char* path) {
             CQometMoxlMdApi* api = CQometMoxlMdApi::CreateMoxlMdApi(path, false, false);
             return TObject{[api] { api->Init(); }, [api] { api->Release(); },
                            [api] { return api->Join(); }};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TObject object = c.make(flows.Path().c_str());
        {
            CRefusedThreads refused;
            ::testing::internal::CaptureStderr();
            object.init();
            EXPECT_EQ(kEngineLine, ::testing::internal::GetCapturedStderr());
        }
        // Joined on a thread of its own, so that a Join that waited for good would fail here
        // (the Release below ends it).
        std::atomic<int> joined{-1};
        std::thread joiner([&] { joined = object.join(); });
        EXPECT_TRUE(WaitFor([&] { return joined.load() != -1; }));
        EXPECT_EQ(0, joined.load());
        object.init();
        std::atomic<long> joinerId{0};
        std::atomic<int> joinedAfterInit{-1};
        std::thread waiter([&] {
            joinerId = CurrentThreadId();
            joinedAfterInit = object.join();
        });
        EXPECT_TRUE(WaitFor([&] { return joinerId.load() != 0; }) &&
                    testsupport::WaitUntilAsleep(joinerId.load()));
        EXPECT_EQ(-1, joinedAfterInit.load());
        // The Join waits before Release, which frees the object once no Join waits any more.
        object.release();
        joiner.join();
        waiter.join();
        EXPECT_EQ(1, joinedAfterInit.load());
    }
}

// The connector's thread is tried again at each connect cycle (every 5 s after a refusal, on the
// engine's stepped clock) until it starts, once; with the front registered directly (false) or
// named by a name server (true).
class ConnectorThreadStartTest : public ThreadStartTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectorThreadStartTest, TriedAgainAtEachConnectCycle) {
    std::unique_ptr<ns_test::CScriptedNameServer> nameServer;
    if (GetParam()) {
        nameServer.reset(
            new ns_test::CScriptedNameServer({ns_test::OneLoopbackFrontReply(front.GetPort())}));
        engine = enginetest::NewEngineOnClock(flows.Path(), &clock);
        engine->RegisterSpi(&spi);
        std::string location = nameServer->Location();
        engine->RegisterNameServer(&location[0]);
        // The user record makes the name server answer at once, within the stepped timeout.
        CQometMoxlUlkaUserInfoField user = {};
        std::strcpy(user.BrokerID, "9999");
        std::strcpy(user.UserID, "u1");
        engine->RegisterUlkaUserInfo(&user);
    } else {
        ASSERT_NO_FATAL_FAILURE(Make(false, false, true));
    }
    {
        CRefusedThreads refused(static_cast<CThread*>(engine->GetConnectorReactor()));
        EXPECT_EQ(kConnectorLine, InitSaying());
        EXPECT_EQ(1, refused.Refused());
        ASSERT_TRUE(clock.StepUntil([&] { return refused.Refused() == 2; }));
        refused.Allow();
        ASSERT_TRUE(clock.StepUntil([&] { return spi.connected.load() == 1; }));
        EXPECT_EQ(1, refused.Started());
    }
    LogIn();
}

INSTANTIATE_TEST_SUITE_P(Fronts, ConnectorThreadStartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NameServer" : "Front";
                         });

// The UDP receiver's threads (its reactor's, its connecter's) are tried again at each TCP login;
// once they run, the UDP session logs in and depth records arrive.
TEST_F(ThreadStartTest, UdpReceiverThreadsAreTriedAgainAtEachLogin) {
    const struct {
        const char* name;
        std::function<CThread*(CUdpMDUserApiImplBase*)> thread;
        const char* line;
    } cases[] = {
        {"receiver", [](CUdpMDUserApiImplBase* r) { return r->GetReactor(); },
         "No thread for the UDP market-data receiver: Resource temporarily unavailable; tried "
         "again at the next login\n"},
        {"connecter", [](CUdpMDUserApiImplBase* r) { return r->GetConnecterManager(); },
         "No thread for the UDP market-data connecter: Resource temporarily unavailable; tried "
         "again at the next login\n"},
    };
    ASSERT_TRUE(udp.Start(front.GetPort()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Make(true, false, false));
        const size_t loginsBefore = udp.Logins().size();
        {
            CUdpMDUserApiImplBase* receiver = engine->GetMdReceivers()->GetUdpReceiver();
            ASSERT_NE(nullptr, receiver);
            CRefusedThreads refused(c.thread(receiver));
            EXPECT_EQ(c.line, InitSaying());
            EXPECT_EQ(1, refused.Refused());
            ASSERT_TRUE(WaitFor([&] { return spi.connected.load() == 1; }));
            ASSERT_NO_FATAL_FAILURE(LogIn());
            ASSERT_TRUE(WaitFor([&] { return refused.Refused() == 2; }));
            refused.Allow();
            ASSERT_NO_FATAL_FAILURE(LogIn());
            ASSERT_TRUE(udp.WaitForLogins(loginsBefore + 1));
            EXPECT_EQ(1, refused.Started());
        }
        CMOXDepthMarketDataField record = testfront::MakeDepthRecord("ag2606", 1);
        ASSERT_TRUE(udp.SendDepth(1, record));
        EXPECT_TRUE(WaitFor([&] { return spi.DepthCount() == 1; }));
        engine->Release();
        engine = nullptr;
        spi.connected = 0;
        std::lock_guard<std::mutex> guard(spi.mutex);
        spi.depth.clear();
    }
}

class MulticastThreadStartTest : public ThreadStartTest {
protected:
    bool Multicast() const override { return true; }
};

// The multicast receiver's thread is tried again at each group notice; once it runs, the group
// is joined, the channel is reported ready and subscribed records arrive.
TEST_F(MulticastThreadStartTest, ReceiverThreadIsTriedAgainAtEachGroupNotice) {
    const char group[] = "239.255.8.3";
    const int port = 23531;
    front.SetRecording(true);
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open("127.0.0.1", group, port));
    ASSERT_NO_FATAL_FAILURE(Make(true, true, false));
    auto announce = [&] {
        CMOXMulticastGroupInfoField info = {};
        std::strcpy(info.GroupIP, group);
        info.GroupPort = port;
        std::strcpy(info.SourceIP, "127.0.0.1");
        TFrontPackage notice = testfront::MakePackage(kTidNtfMulticastGroupInfo);
        testfront::AddRecord(notice, info);
        return front.Send(0, notice);
    };
    {
        CMulticastMDUserApiImplBase* receiver = engine->GetMdReceivers()->GetMulticastReceiver();
        ASSERT_NE(nullptr, receiver);
        CRefusedThreads refused(static_cast<CThread*>(receiver->GetReactor()));
        EXPECT_EQ(
            "No thread for the multicast market-data receiver: Resource temporarily "
            "unavailable; tried again at the next group notice\n",
            InitSaying());
        EXPECT_EQ(1, refused.Refused());
        ASSERT_TRUE(WaitFor([&] { return spi.connected.load() == 1; }));
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ASSERT_TRUE(announce());
        ASSERT_TRUE(WaitFor([&] { return refused.Refused() == 2; }));
        refused.Allow();
        ASSERT_TRUE(announce());
        ASSERT_TRUE(WaitFor([&] { return refused.Started() == 1; }));
    }
    auto ready = [&] {
        for (const TFrontPackage& package : front.Received())
            if (package.tid == kTidNtfMulticastChannelReady) return true;
        return false;
    };
    bool madeReady = false;
    for (int i = 0; i < 250 && !madeReady; ++i) {
        sender.Send("probe");
        madeReady = WaitFor(ready, 20);
    }
    ASSERT_TRUE(madeReady);
    char instrument[] = "ag2606";
    char* list[] = {instrument};
    ASSERT_EQ(0, engine->SubscribeMarketData(list, 1));
    CMOXDepthMarketDataField record = testfront::MakeDepthRecord("ag2606", 1);
    ASSERT_TRUE(sender.SendDepth(1, record));
    EXPECT_TRUE(WaitFor([&] { return spi.DepthCount() == 1; }));
}

const std::string kReleaseLine =
    "No thread for the release made in a callback: Resource temporarily unavailable; done by the "
    "object's Join, at exit, or by a later release that gets a thread\n";

// Releases its engine in OnFrontConnected (once mayRelease is set) while no thread can start,
// noting what the release said.
class CReleasingWithoutThreadsSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override {
        while (!mayRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CRefusedThreads refused;
        ::testing::internal::CaptureStderr();
        api->Release();
        said = ::testing::internal::GetCapturedStderr();
        refusedStarts = refused.Refused();
        released = true;
    }
    CQometMoxlUserApiImpl* api = nullptr;
    std::atomic<bool> mayRelease{true};
    std::string said;
    int refusedStarts = 0;
    std::atomic<bool> released{false};
};

// Released inside its callback while no thread can start: Release returns there and says so in
// one line, no callback comes any more, and the object's Join, outside callbacks, does the release
// and returns 1.
TEST_F(ThreadStartTest, AReleaseInACallbackWithoutAThreadIsDoneByTheJoin) {
    ASSERT_NO_FATAL_FAILURE(Make(false, false, false));
    CReleasingWithoutThreadsSpi releasing;
    CQometMoxlUserApiImpl* api = engine;
    engine = nullptr;  // released in the callback
    releasing.api = api;
    api->RegisterSpi(&releasing);
    api->Init();
    ASSERT_TRUE(WaitFor([&] { return releasing.released.load(); }));
    EXPECT_EQ(kReleaseLine, releasing.said);
    EXPECT_EQ(1, releasing.refusedStarts);
    EXPECT_EQ(1, api->Join());
}

// The Join already waits when a callback releases the object and its release finds no thread:
// that Join does the release and returns 1, without waiting for a later release to bring one.
TEST_F(ThreadStartTest, AReleaseInACallbackWithoutAThreadIsDoneByAJoinAlreadyWaiting) {
    ASSERT_NO_FATAL_FAILURE(Make(false, false, false));
    CReleasingWithoutThreadsSpi releasing;
    releasing.mayRelease = false;
    CQometMoxlUserApiImpl* api = engine;
    engine = nullptr;  // released in the callback
    releasing.api = api;
    api->RegisterSpi(&releasing);
    api->Init();
    std::atomic<long> joinerId{0};
    std::atomic<int> joined{-1};
    std::thread joiner([&] {
        joinerId = CurrentThreadId();
        joined = api->Join();
    });
    ASSERT_TRUE(WaitFor([&] { return joinerId.load() != 0; }) &&
                testsupport::WaitUntilAsleep(joinerId.load()));
    releasing.mayRelease = true;
    ASSERT_TRUE(WaitFor([&] { return releasing.released.load(); }));
    EXPECT_EQ(kReleaseLine, releasing.said);
    EXPECT_TRUE(WaitFor([&] { return joined.load() == 1; }));
    if (joined.load() == -1) {
        // Not done by the waiting Join: a later release made in a callback that gets a thread
        // does it, so that the test ends.
        struct TNudge {
            TNudge() {
                EnterObject(this);
                MarkStarted(this);
            }
        } nudge;
        ReleaseOutsideCallbacks(&nudge, [] {}, [] {}, true);
        JoinRelease(&nudge);
    }
    joiner.join();
    EXPECT_EQ(1, joined.load());
}

// Table entries standing for objects, released as from a callback.
struct TReleasedEntry {
    std::atomic<int> released{0};
    std::atomic<int> buried{0};
    TReleasedEntry() {
        EnterObject(this);
        MarkStarted(this);
    }
    void ReleaseAsInACallback() {
        ReleaseOutsideCallbacks(
            this, [this] { ++released; }, [this] { ++buried; }, true);
    }
};

// A release made in a callback that found no thread gets one with the next such release that
// finds threads back; one left without a thread is done by the exit wait.
TEST(CallbackReleaseWithoutThreadTest, IsDoneByALaterReleaseOrTheExitWait) {
    TReleasedEntry waiting, later, atExit;
    {
        CRefusedThreads refused;
        ::testing::internal::CaptureStderr();
        waiting.ReleaseAsInACallback();
        EXPECT_EQ(kReleaseLine, ::testing::internal::GetCapturedStderr());
        refused.Allow();
        later.ReleaseAsInACallback();
        EXPECT_EQ(2, refused.Started());
    }
    EXPECT_TRUE(WaitFor([&] { return waiting.released == 1 && later.released == 1; }));
    {
        CRefusedThreads refused;
        ::testing::internal::CaptureStderr();
        atExit.ReleaseAsInACallback();
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(0, atExit.released.load());
    WaitForCallbackReleases();
    EXPECT_EQ(1, atExit.released.load());
    for (TReleasedEntry* entry : {&waiting, &later, &atExit}) {
        EXPECT_EQ(1, JoinRelease(entry));
        EXPECT_EQ(1, entry->buried.load());
    }
}

std::atomic<bool> g_holdReleases{false};

void HoldWhileAsked() {
    while (g_holdReleases.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A release made in a callback that finds no thread while the exit wait already waits (for
// another release, held on its thread) is done by that wait, which then returns.
TEST(CallbackReleaseWithoutThreadTest, ALateOneIsDoneByTheExitWaitUnderWay) {
    TReleasedEntry held, late;
    g_holdReleases = true;
    SetCallbackReleaseThreadHook(&HoldWhileAsked);
    held.ReleaseAsInACallback();
    std::atomic<long> waiterId{0};
    std::atomic<bool> waited{false};
    std::thread exitWait([&] {
        waiterId = CurrentThreadId();
        WaitForCallbackReleases();
        waited = true;
    });
    ASSERT_TRUE(WaitFor([&] { return waiterId.load() != 0; }) &&
                testsupport::WaitUntilAsleep(waiterId.load()));
    {
        CRefusedThreads refused;
        ::testing::internal::CaptureStderr();
        late.ReleaseAsInACallback();
        EXPECT_EQ(kReleaseLine, ::testing::internal::GetCapturedStderr());
    }
    EXPECT_TRUE(WaitFor([&] { return late.released.load() == 1; }));
    EXPECT_FALSE(waited.load());
    g_holdReleases = false;
    SetCallbackReleaseThreadHook(nullptr);
    if (late.released.load() == 0) {
        // Not done by the wait: a later release that gets a thread does it, so that the test ends.
        TReleasedEntry nudge;
        nudge.ReleaseAsInACallback();
        EXPECT_EQ(1, JoinRelease(&nudge));
    }
    exitWait.join();
    EXPECT_TRUE(waited.load());
    for (TReleasedEntry* entry : {&held, &late}) {
        EXPECT_EQ(1, JoinRelease(entry));
        EXPECT_EQ(1, entry->buried.load());
    }
}

}  // namespace
