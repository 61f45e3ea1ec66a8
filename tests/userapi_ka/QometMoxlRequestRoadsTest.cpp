#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "FakeChannel.h"
#include "IntakeTestSupport.h"
#include "MOXLTestSupport.h"
#include "MoxPackageIds.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"
#include "userapi_ka/QometMoxlRequestRoads.h"

using intaketest::CFakeClock;
using intaketest::CRecordingHandler;
using intaketest::TBytes;

namespace {

class QometMoxlRequestRoadsTest : public ::testing::Test {
protected:
    QometMoxlRequestRoadsTest()
        : intake(dir.Path().c_str(), &handler, &clock), roads(intake.GetQuerySubscriber()) {}

    // A request as an encoder builds it: one dissemination record (series 2, SequenceNo 5).
    int Request(DWORD tid, DWORD requestId, int (CQometMoxlRequestRoads::*road)()) {
        CMutexGuard1 guard(roads.GetLock());
        roads.Prepare(tid, requestId);
        CMOXDisseminationField record = {2, 5};
        EXPECT_TRUE(roads.AppendRecord(CMOXDisseminationField::m_Describe, &record));
        return (roads.*road)();
    }
    static TBytes Record(CQometMoxlUserDialogFlow* queue, int index) {
        unsigned char buffer[QOMET_DIALOG_FLOW_BLOCK_SIZE];
        int length = queue->Get(index, buffer, sizeof(buffer));
        return length < 0 ? TBytes() : TBytes(buffer, buffer + length);
    }
    void Connect() {
        CMutexGuard1 guard(roads.GetLock());
        roads.CreateDialogFlow();
        roads.CreateQueryFlow();
    }

    CTempFolder dir;
    CFakeClock clock;
    CRecordingHandler handler;
    CQometMoxlUserIntake intake;
    CQometMoxlRequestRoads roads;
};

// Between connections there is no session and no queue: every road says so with -1.
TEST_F(QometMoxlRequestRoadsTest, EveryRoadIsClosedBetweenConnections) {
    for (auto road :
         {&CQometMoxlRequestRoads::RequestDirectly, &CQometMoxlRequestRoads::RequestToDialogFlow,
          &CQometMoxlRequestRoads::RequestToQueryFlow,
          &CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit})
        EXPECT_EQ(QOMET_REQUEST_NO_SESSION, Request(kTidReqQryOrder, 1, road));
    // The limiter was not asked.
    EXPECT_EQ(0, intake.GetQuerySubscriber()->GetLimiter()->GetUnansweredCount());

    Connect();
    EXPECT_EQ(0, Request(kTidReqOrderInsert, 1, &CQometMoxlRequestRoads::RequestToDialogFlow));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.RemoveDialogFlow();
        roads.RemoveQueryFlow();
    }
    EXPECT_EQ(-1, Request(kTidReqOrderInsert, 2, &CQometMoxlRequestRoads::RequestToDialogFlow));
}

// A queued record is the whole package as it goes on the wire, but for its series and sequence
// number, which the publisher sets.
TEST_F(QometMoxlRequestRoadsTest, QueuedRecordIsTheFinishedPackage) {
    Connect();
    EXPECT_EQ(0, Request(kTidReqOrderInsert, 0x4D, &CQometMoxlRequestRoads::RequestToDialogFlow));
    const TBytes expected = {
        0x34, 'L',  0x00, 0x00,              // version, chain, series 0
        0x00, 0x00, 0x40, 0x00,              // TID 0x4000 (ReqOrderInsert)
        0x00, 0x00, 0x00, 0x00,              // sequence number 0
        0x00, 0x01, 0x00, 0x0A,              // one field, 10 content bytes
        0x00, 0x00, 0x00, 0x4D,              // request id
        0x10, 0x01, 0x00, 0x06,              // field: record 0x1001, 6 bytes
        0x00, 0x02, 0x00, 0x00, 0x00, 0x05,  // SequenceSeries 2, SequenceNo 5
    };
    EXPECT_EQ(expected, Record(roads.GetDialogFlow(), 0));
    EXPECT_EQ(0, roads.GetQueryFlow()->GetCount());
}

TEST_F(QometMoxlRequestRoadsTest, QueryRoadAsksTheLimiterAndTheUnlimitedRoadDoesNot) {
    Connect();
    auto limited = &CQometMoxlRequestRoads::RequestToQueryFlow;
    auto unlimited = &CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit;
    EXPECT_EQ(0, Request(kTidReqQryOrder, 1, limited));
    EXPECT_EQ(QOMET_REQUEST_TOO_MANY_UNANSWERED, Request(kTidReqQryOrder, 2, limited));
    EXPECT_EQ(0, Request(kTidReqQryMaxOrderVolume, 3, unlimited));
    EXPECT_EQ(2, roads.GetQueryFlow()->GetCount());

    intake.GetQuerySubscriber()->GetLimiter()->OnAnswered();
    EXPECT_EQ(QOMET_REQUEST_TOO_MANY_PER_SECOND, Request(kTidReqQryOrder, 4, limited));
    clock.now++;
    EXPECT_EQ(0, Request(kTidReqQryOrder, 5, limited));
    EXPECT_EQ(3, roads.GetQueryFlow()->GetCount());
}

// 10,000 unsent requests fill a queue; the next one is refused with a code the caller sees, and a
// refused query does not take the limiter's place of an unanswered query.
TEST_F(QometMoxlRequestRoadsTest, FullQueueRefusesVisibly) {
    Connect();
    for (int i = 0; i < QOMET_DIALOG_FLOW_MAX_WAITING; i++) {
        ASSERT_EQ(0, Request(kTidReqOrderInsert, 1, &CQometMoxlRequestRoads::RequestToDialogFlow));
        ASSERT_EQ(0, Request(kTidReqQryMaxOrderVolume, 1,
                             &CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit));
    }
    EXPECT_EQ(QOMET_REQUEST_QUEUE_FULL,
              Request(kTidReqOrderInsert, 2, &CQometMoxlRequestRoads::RequestToDialogFlow));
    EXPECT_EQ(QOMET_REQUEST_QUEUE_FULL,
              Request(kTidReqQryMaxOrderVolume, 2,
                      &CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit));
    EXPECT_EQ(QOMET_REQUEST_QUEUE_FULL,
              Request(kTidReqQryOrder, 2, &CQometMoxlRequestRoads::RequestToQueryFlow));
    EXPECT_EQ(0, intake.GetQuerySubscriber()->GetLimiter()->GetUnansweredCount());

    // Once the publisher has taken one, the next request fits.
    EXPECT_FALSE(Record(roads.GetQueryFlow(), 0).empty());
    EXPECT_EQ(0, Request(kTidReqQryOrder, 3, &CQometMoxlRequestRoads::RequestToQueryFlow));
}

// A direct send goes down the session's stack at once, on the calling thread.
TEST_F(QometMoxlRequestRoadsTest, DirectRoadSendsOnTheCurrentSession) {
    CSelectReactor reactor;
    bool deleted = false;
    auto* channel = new CFakeChannel(CT_STREAM, &deleted);
    std::unique_ptr<CMOXLSession> session(new CMOXLSession(&reactor, channel));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.SetSession(session.get());
    }
    EXPECT_EQ(0, Request(kTidReqUserLogin, 9, &CQometMoxlRequestRoads::RequestDirectly));
    bool whole = false;
    std::vector<TBytes> sent =
        moxltest::PackagesIn(TBytes(channel->written.begin(), channel->written.end()), &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x3000u, moxltest::GetBE(sent[0], 4, 4));
    EXPECT_EQ(9u, moxltest::RequestIdOf(sent[0]));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.SetSession(nullptr);
    }
    EXPECT_EQ(-1, Request(kTidReqUserLogin, 10, &CQometMoxlRequestRoads::RequestDirectly));
}

// A front that stops reading: the socket takes nothing, the session's send cache fills, and a
// direct send it refuses says so with -9 (never 0 for bytes that did not leave). A run of
// packages goes whole or not at all: once the socket takes bytes again, exactly the packages of
// the runs that returned 0 leave, each run complete. Once the session has ended a refused send
// is -1.
TEST_F(QometMoxlRequestRoadsTest, DirectRoadReportsAFullSendCache) {
    CSelectReactor reactor;
    auto* channel = new CFakeChannel(CT_STREAM);
    channel->writeBudget = 0;
    std::unique_ptr<CMOXLSession> session(new CMOXLSession(&reactor, channel));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.SetSession(session.get());
    }
    // Runs of five packages whose bodies do not shrink, each about its whole 4,000 bytes.
    const int perRun = 150;
    auto run = [&](DWORD number) {
        CMutexGuard1 guard(roads.GetLock());
        CMOXSpecificInstrumentField record = {};
        return roads.RequestRecordsDirectly(
            kTidReqSubMarketData, CMOXSpecificInstrumentField::m_Describe, perRun,
            [&](int i) -> const void* {
                std::snprintf(record.InstrumentID, sizeof(record.InstrumentID), "%u-%07d-%s",
                              static_cast<unsigned>(number), i, std::string(60, 'x').c_str());
                return &record;
            });
    };
    int result = QOMET_REQUEST_OK;
    DWORD runs = 0;
    while (result == QOMET_REQUEST_OK && runs < 100000) result = run(++runs);
    EXPECT_EQ(QOMET_REQUEST_SEND_CACHE_FULL, result);
    const DWORD whole = runs - 1;
    EXPECT_GT(whole, 100u);  // the cache took runs until it was full
    // A small package takes what room is left, then is refused the same way.
    result = QOMET_REQUEST_OK;
    for (int i = 0; result == QOMET_REQUEST_OK && i < 10000; i++)
        result = Request(kTidReqUserLogin, 1, &CQometMoxlRequestRoads::RequestDirectly);
    EXPECT_EQ(QOMET_REQUEST_SEND_CACHE_FULL, result);
    EXPECT_EQ(QOMET_REQUEST_SEND_CACHE_FULL, run(runs + 1));
    EXPECT_TRUE(channel->written.empty());

    // The socket takes everything again: what was cached leaves.
    channel->writeBudget = LONG_MAX;
    while (session->IsChannelWriteBusy()) ASSERT_EQ(0, session->GetChannelProtocol()->Flush());
    bool complete = false;
    std::vector<TBytes> sent =
        moxltest::PackagesIn(TBytes(channel->written.begin(), channel->written.end()), &complete);
    EXPECT_TRUE(complete);
    std::map<unsigned, int> records;  // run -> instruments that left
    for (const TBytes& package : sent) {
        if (moxltest::GetBE(package, 4, 4) != kTidReqSubMarketData) continue;
        EXPECT_EQ('L', package[1]);
        // Fields behind the 20-byte header: id, length, then the record, whose InstrumentID
        // follows the 31 bytes of OldInstrumentID and begins with the run's number.
        for (size_t at = 20; at + 4 <= package.size();
             at += 4 + moxltest::GetBE(package, at + 2, 2)) {
            const char* id = reinterpret_cast<const char*>(&package[at + 4 + 31]);
            records[static_cast<unsigned>(std::strtoul(id, nullptr, 10))]++;
        }
    }
    EXPECT_EQ(whole, records.size());
    for (const auto& entry : records) EXPECT_EQ(perRun, entry.second) << "run " << entry.first;

    session->Disconnect(CHANNEL_EVENT_WRITE_FAILED);
    EXPECT_EQ(QOMET_REQUEST_NO_SESSION,
              Request(kTidReqUserLogin, 2, &CQometMoxlRequestRoads::RequestDirectly));
    EXPECT_EQ(QOMET_REQUEST_NO_SESSION, run(runs + 2));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.SetSession(nullptr);
    }
}

// The session publishes the queues from the moment they are published on it until each is
// removed: a removed queue is unpublished before it is deleted, so the session's publication
// never reads it again, whether or not the session has ended.
TEST_F(QometMoxlRequestRoadsTest, RemovedQueueIsUnpublishedBeforeItGoes) {
    CSelectReactor reactor;
    auto* channel = new CFakeChannel(CT_STREAM);
    std::unique_ptr<CMOXLSession> session(new CMOXLSession(&reactor, channel));
    CMOXLProtocol* publication = session->GetMOXLProtocol();
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.CreateDialogFlow();
        roads.CreateQueryFlow();
        roads.PublishQueues(session.get());
    }
    auto dialog = &CQometMoxlRequestRoads::RequestToDialogFlow;
    auto query = &CQometMoxlRequestRoads::RequestToQueryFlowWithOutFreqLimit;
    EXPECT_EQ(0, Request(kTidReqOrderInsert, 1, dialog));
    EXPECT_EQ(0, Request(kTidReqQryMaxOrderVolume, 2, query));
    EXPECT_EQ(2, publication->PublishSend());
    bool whole = false;
    std::vector<TBytes> sent =
        moxltest::PackagesIn(TBytes(channel->written.begin(), channel->written.end()), &whole);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(QOMET_SERIES_DIALOG, moxltest::SeriesOf(sent[0]));
    EXPECT_EQ(QOMET_SERIES_QUERY, moxltest::SeriesOf(sent[1]));

    EXPECT_EQ(0, Request(kTidReqOrderInsert, 3, dialog));
    EXPECT_EQ(0, Request(kTidReqQryMaxOrderVolume, 4, query));
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.RemoveDialogFlow();
    }
    // The query queue is still published; what waits in the removed one is gone with it.
    EXPECT_TRUE(publication->HasPendingPublish());
    EXPECT_EQ(1, publication->PublishSend());
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.RemoveQueryFlow();
    }
    EXPECT_FALSE(publication->HasPendingPublish());
    EXPECT_EQ(0, publication->PublishSend());
    sent = moxltest::PackagesIn(TBytes(channel->written.begin(), channel->written.end()), &whole);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(4u, moxltest::RequestIdOf(sent[2]));

    // Queues of the next session are published there, not on this one.
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.CreateDialogFlow();
        roads.CreateQueryFlow();
    }
    EXPECT_EQ(0, Request(kTidReqOrderInsert, 5, dialog));
    EXPECT_FALSE(publication->HasPendingPublish());
}

}  // namespace
