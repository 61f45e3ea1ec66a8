// The engine's locks under load from several threads, as the engine takes them: application
// threads send queries and dialog requests, log in (reading every subscriber's count) and
// subscribe a topic, while the reactor-thread stand-in publishes the queues, takes the replies in
// on series 4 (answering the limiter), runs callbacks that send requests themselves, moves to a
// new trading day and, once, drops the queues for a reconnection. The sanitizer run checks the
// lock order and that the shared state is race-free; the test checks that nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IntakeTestSupport.h"
#include "MoxPackageIds.h"
#include "userapi_ka/QometMoxlRequestRoads.h"

using intaketest::CReceived;
using intaketest::CRecordingHandler;
using intaketest::TFrontPackage;

namespace {

const int kRequestsPerThread = 3000;
const int kAppThreads = 2;

class CEngineStandIn {
public:
    CEngineStandIn() : intake(dir.Path().c_str(), &handler), roads(intake.GetQuerySubscriber()) {
        intake.GetQuerySubscriber()->SetQueryFreq(-1);
        Reconnect();
    }

    // An application's request: under the request lock, the package is built and takes its road.
    int Request(DWORD tid, bool query) {
        CMutexGuard1 guard(roads.GetLock());
        roads.Prepare(tid, 1);
        CMOXDisseminationField record = {1, 1};
        roads.AppendRecord(CMOXDisseminationField::m_Describe, &record);
        return query ? roads.RequestToQueryFlow() : roads.RequestToDialogFlow();
    }
    // The login's part: every subscriber's resume record, under the request lock.
    void Login() {
        CMutexGuard1 guard(roads.GetLock());
        roads.Prepare(kTidReqUserLogin, 1);
        intake.AppendResumeRecords(roads.GetPackage());
        char day[9];
        intake.CopyTradingDay(day);
    }
    // A session ends and the next begins: the queues go with their requests, new ones come.
    void Reconnect() {
        {
            CMutexGuard1 guard(roads.GetLock());
            roads.RemoveDialogFlow();
            roads.RemoveQueryFlow();
        }
        intake.CleanControl();
        CMutexGuard1 guard(roads.GetLock());
        roads.CreateDialogFlow();
        roads.CreateQueryFlow();
        dialogRead = queryRead = 0;
    }
    // Publishes what waits and answers each query with a last reply on series 4. Reactor only.
    // The queues are replaced only on this thread, so they can be read without the request lock.
    int Pass() {
        int moved = 0;
        char buffer[QOMET_DIALOG_FLOW_BLOCK_SIZE];
        CQometMoxlUserDialogFlow* dialog = roads.GetDialogFlow();
        CQometMoxlUserDialogFlow* query = roads.GetQueryFlow();
        while (dialogRead < dialog->GetCount() &&
               dialog->Get(dialogRead, buffer, sizeof(buffer)) > 0) {
            dialogRead++;
            dialogSent++;
            moved++;
        }
        while (queryRead < query->GetCount() && query->Get(queryRead, buffer, sizeof(buffer)) > 0) {
            queryRead++;
            querySent++;
            moved++;
            CQometMoxlUserSubscriber* subscriber = intake.GetQuerySubscriber();
            CReceived reply(
                intaketest::OnSeries(kTidRspQryOrder, 4, subscriber->GetReceivedCount() + 1));
            subscriber->HandleMessage(reply.get());
        }
        return moved;
    }

    CTempFolder dir;
    CRecordingHandler handler;
    CQometMoxlUserIntake intake;
    CQometMoxlRequestRoads roads;
    int dialogRead = 0, queryRead = 0;
    long dialogSent = 0, querySent = 0;
};

TEST(QometMoxlRequestThreadTest, RequestsFromOtherThreadsWhileTheReactorTakesRepliesIn) {
    CEngineStandIn engine;
    std::atomic<long> callbackRequests(0);
    // A callback on the reactor thread sends a request of its own: no engine lock is held around
    // it, so this neither deadlocks nor upsets the lock order.
    engine.handler.onResponse = [&](CMOXLPackage*, WORD) {
        if (engine.Request(kTidReqOrderInsert, false) == 0) callbackRequests++;
    };

    std::atomic<int> running(kAppThreads);
    std::atomic<long> accepted(0);
    std::atomic<long> refused(0);
    std::vector<std::thread> apps;
    for (int t = 0; t < kAppThreads; t++) {
        apps.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; i++) {
                int result =
                    engine.Request(i % 2 == 0 ? kTidReqQryOrder : kTidReqOrderInsert, i % 2 == 0);
                if (result == 0)
                    accepted++;
                else if (result == -1 || result == -2 || result == -3)
                    refused++;
                else
                    ADD_FAILURE() << "unexpected result " << result;
                if (i % 100 == 0) engine.Login();
                if (t == 0 && i == kRequestsPerThread / 2)
                    engine.intake.SubscribePublicTopic(QOMET_RESUME_ONLY_NEW);
            }
            running--;
        });
    }

    // The reactor stand-in, bounded in time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reconnected = false;
    long published = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        int moved = engine.Pass();
        published += moved;
        if (!reconnected && published > 500) {
            engine.Reconnect();
            reconnected = true;
        }
        if (running.load() == 0 && moved == 0) break;
        if (moved == 0) std::this_thread::yield();
    }
    for (std::thread& app : apps) app.join();
    engine.Pass();

    EXPECT_EQ(kAppThreads * kRequestsPerThread, accepted + refused);
    EXPECT_TRUE(reconnected);
    // Every query published was answered and taken in, in order.
    EXPECT_EQ(static_cast<DWORD>(engine.querySent),
              engine.intake.GetQuerySubscriber()->GetReceivedCount());
    EXPECT_GT(callbackRequests.load(), 0);
    EXPECT_NE(nullptr, engine.intake.GetSubscriber(QOMET_SERIES_PUBLIC));
}

// The reactor stand-in takes login replies that alternate between two days while another thread
// reads the text through the pointer it took once, as an application keeps it, with one 8-byte
// load, and through CopyTradingDay: every read is one whole day, and the pointer follows.
TEST(QometMoxlRequestThreadTest, TradingDayIsReadWholeWhileLoginRepliesChangeIt) {
    CTempFolder dir;
    CRecordingHandler handler;
    CQometMoxlUserIntake intake(dir.Path().c_str(), &handler);
    const char* const days[] = {"20261214", "20261215"};
    const char* text = intake.GetTradingDay();
    std::atomic<bool> done(false);
    std::atomic<long> mixed(0);
    std::thread reader([&] {
        while (!done.load()) {
            std::uint64_t digits =
                __atomic_load_n(reinterpret_cast<const std::uint64_t*>(text), __ATOMIC_ACQUIRE);
            char seen[9] = {};
            std::memcpy(seen, &digits, 8);
            char copy[9];
            intake.CopyTradingDay(copy);
            for (const char* read :
                 {static_cast<const char*>(seen), static_cast<const char*>(copy)})
                if (std::strcmp(read, "19800100") != 0 && std::strcmp(read, days[0]) != 0 &&
                    std::strcmp(read, days[1]) != 0)
                    mixed++;
        }
    });
    const int kLogins = 2000;
    for (int i = 0; i < kLogins; i++) {
        CReceived reply(intaketest::LoginReply(0, days[i % 2]));
        intake.HandlePackage(reply.get(), nullptr);
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, mixed.load());
    EXPECT_STREQ(days[(kLogins - 1) % 2], text);
}

}  // namespace
