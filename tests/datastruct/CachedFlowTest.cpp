#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VectorFlow.h"
#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"

namespace {

// Record i: a length that varies with i, filled with a pattern of i, so that a record read from
// the wrong place or with the wrong length shows.
std::string Record(int i, int maxLength = 97) {
    int length = 1 + (i * 37) % maxLength;
    std::string r(static_cast<size_t>(length), '\0');
    for (int k = 0; k < length; k++) r[static_cast<size_t>(k)] = static_cast<char>(i * 7 + k);
    return r;
}

int Append(CCachedFlow& flow, const std::string& r) {
    return flow.Append(const_cast<char*>(r.data()), static_cast<int>(r.size()));
}

std::string Read(CFlow& flow, int id) {
    char buffer[256];
    int length = flow.Get(id, buffer, sizeof(buffer));
    return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
}

TEST(CachedFlowTest, RecordsRoundTripAcrossManyBlocks) {
    CCachedFlow flow(false, 0, 100);
    const int n = 5000;
    for (int i = 0; i < n; i++) ASSERT_EQ(i, Append(flow, Record(i)));
    EXPECT_EQ(n, flow.GetCount());
    for (int i = 0; i < n; i++) ASSERT_EQ(Record(i), Read(flow, i)) << i;
    EXPECT_EQ("<none>", Read(flow, n));
    EXPECT_EQ(nullptr, flow.GetCountPtr());
    EXPECT_EQ(-1, flow.GetUnderCount());
}

TEST(CachedFlowTest, SecondChunkOfTheRecordTable) {
    CCachedFlow flow(false, 0, 10000);
    const int n = CCachedFlowNodeVector::kChunkEntries + 2;
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(i, flow.Append(&i, sizeof(i)));
    }
    for (int id : {0, n - 3, n - 2, n - 1}) {
        int value = -1;
        ASSERT_EQ(static_cast<int>(sizeof(value)), flow.Get(id, &value, sizeof(value)));
        EXPECT_EQ(id, value);
    }
}

TEST(CachedFlowTest, RecordsThatCannotBeStoredAreRefused) {
    CCachedFlow flow(false, 0, 16);
    EXPECT_EQ(-1, Append(flow, std::string(17, 'x')));
    EXPECT_EQ(0, Append(flow, std::string(16, 'y')));
    EXPECT_EQ(1, Append(flow, std::string()));  // an empty record is a record
    EXPECT_EQ(2, flow.GetCount());
    EXPECT_EQ("", Read(flow, 1));
}

// At its maximum, without an under flow, the flow refuses: dropping the oldest record would lose
// it for every reader that has not read it yet.
TEST(CachedFlowTest, FullFlowWithoutUnderFlowRefusesAndChangesNothing) {
    CCachedFlow flow(false, 3, 100);
    for (int i = 0; i < 3; i++) ASSERT_EQ(i, Append(flow, Record(i)));
    EXPECT_EQ(-1, Append(flow, Record(3)));
    EXPECT_EQ(3, flow.GetCount());
    for (int i = 0; i < 3; i++) EXPECT_EQ(Record(i), Read(flow, i));
    EXPECT_EQ("<none>", Read(flow, 3));

    // A reader that started at 0 still gets every accepted record.
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    char buffer[128];
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(static_cast<int>(Record(i).size()), reader.GetNext(buffer, sizeof(buffer)));
    }

    // Dropping the oldest record explicitly makes room again.
    EXPECT_TRUE(flow.PopFront());
    EXPECT_EQ("<none>", Read(flow, 0));
    EXPECT_EQ(3, Append(flow, Record(3)));
    EXPECT_EQ(Record(3), Read(flow, 3));
}

TEST(CachedFlowTest, FullFlowDropsTheOldestOnlyOnceTheUnderFlowHoldsIt) {
    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(false, 3, 100);
    flow.AttachUnderFlow(under);
    for (int i = 0; i < 3; i++) ASSERT_EQ(i, Append(flow, Record(i)));
    EXPECT_EQ(-1, Append(flow, Record(3)));
    EXPECT_EQ(3, flow.GetCount());

    EXPECT_EQ(-1, flow.SyncUnderFlow(1));  // not the under flow's next record
    EXPECT_EQ(0, flow.SyncUnderFlow(0));
    EXPECT_EQ(1, flow.GetUnderCount());
    EXPECT_EQ(3, Append(flow, Record(3)));
    EXPECT_EQ(4, flow.GetCount());
    int getsBefore = under->m_gets;
    EXPECT_EQ(Record(0), Read(flow, 0));  // from the under flow now
    EXPECT_EQ(getsBefore + 1, under->m_gets);
    for (int i = 1; i < 4; i++) EXPECT_EQ(Record(i), Read(flow, i));
    EXPECT_EQ(getsBefore + 1, under->m_gets);
    EXPECT_EQ(&under->m_count, flow.GetCountPtr());
}

TEST(CachedFlowTest, WriteThroughKeepsTheUnderFlowInStep) {
    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(true, 2, 100);
    flow.AttachUnderFlow(under);
    for (int i = 0; i < 6; i++) ASSERT_EQ(i, Append(flow, Record(i)));
    ASSERT_EQ(6, under->m_count);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(Record(i), under->m_records[static_cast<size_t>(i)]);
        EXPECT_EQ(Record(i), Read(flow, i));
    }
}

TEST(CachedFlowTest, AttachingAnUnderFlowCachesOnlyItsLastRecords) {
    struct Case {
        int maximum;
        int underRecords;
        int cached;  // records read without asking the under flow
    };
    const Case cases[] = {{3, 10, 3}, {0, 10, 0}, {20, 10, 10}, {3, 0, 0}};
    for (const Case& c : cases) {
        CVectorFlow* under = new CVectorFlow;
        under->m_phase = 7;
        for (int i = 0; i < c.underRecords; i++) under->Add(Record(i));
        CCachedFlow flow(false, c.maximum, 100);
        EXPECT_EQ(0, flow.AttachUnderFlow(under));
        EXPECT_EQ(c.underRecords, flow.GetCount());
        EXPECT_EQ(7, flow.GetCommPhaseNo());
        int loadGets = under->m_gets;
        EXPECT_EQ(c.cached, loadGets) << c.maximum;  // each cached record was loaded once
        for (int i = 0; i < c.underRecords; i++) EXPECT_EQ(Record(i), Read(flow, i));
        EXPECT_EQ(c.underRecords - c.cached, under->m_gets - loadGets) << c.maximum;
    }
}

TEST(CachedFlowTest, TruncateGoesThroughTheUnderFlow) {
    CCachedFlow plain(false, 0, 100);
    for (int i = 0; i < 4; i++) Append(plain, Record(i));
    EXPECT_TRUE(plain.Truncate(0));
    EXPECT_EQ(4, plain.GetCount());

    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(true, 0, 100);
    flow.AttachUnderFlow(under);
    for (int i = 0; i < 5; i++) Append(flow, Record(i));
    under->m_refuseTruncate = true;
    EXPECT_FALSE(flow.Truncate(2));
    EXPECT_EQ(5, flow.GetCount());
    under->m_refuseTruncate = false;
    EXPECT_TRUE(flow.Truncate(2));
    EXPECT_EQ(2, flow.GetCount());
    EXPECT_EQ(Record(1), Read(flow, 1));
    EXPECT_EQ(2, Append(flow, Record(9)));
    EXPECT_EQ(Record(9), Read(flow, 2));
}

TEST(CachedFlowTest, PhaseNumber) {
    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(false, 0, 100);
    flow.AttachUnderFlow(under);
    for (int i = 0; i < 3; i++) Append(flow, Record(i));
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(3, flow.GetCount());
    flow.SetCommPhaseNo(5);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(5, flow.GetCommPhaseNo());
    EXPECT_EQ(5, under->m_phase);
    EXPECT_EQ(0, Append(flow, Record(7)));
    EXPECT_EQ(Record(7), Read(flow, 0));
}

// A buffer shorter than the record is refused without a copy; the record stays readable.
TEST(CachedFlowTest, ShortBufferIsRefused) {
    CCachedFlow flow(false, 0, 200);
    std::string r(100, 'x');
    flow.Append(const_cast<char*>(r.data()), 100);
    char buffer[100];
    std::memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(FLOW_BUFFER_TOO_SHORT, flow.Get(0, buffer, 99));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(100, flow.Get(0, buffer, sizeof(buffer)));
}

// SIGUSR1 deliveries to any thread of the process, counted by a process-wide handler.
std::atomic<int> g_usr1{0};

// Wake-ups signalled on the reactor's descriptor since the last look; the look acknowledges
// them as the reactor's pass would.
uint64_t TakeWakeUps(CSelectReactor& reactor) {
    uint64_t count = 0;
    if (read(reactor.GetWakeFd(), &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count)))
        count = 0;
    reactor.AcknowledgeWakeUp();
    return count;
}

// An append wakes the notify reactor through its descriptor only when its reader had caught up
// (from nothing to read to something to read); appends behind unread records, refused appends
// and a flow without a notify reactor signal nothing, and no signal is ever sent.
TEST(CachedFlowTest, AppendWakesTheReactorOnlyWhenItsReaderHadCaughtUp) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) { g_usr1++; };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    g_usr1 = 0;

    CSelectReactor reactor;
    ASSERT_GE(reactor.GetWakeFd(), 0);
    CCachedFlow flow(false, 0, 100);
    for (int i = 0; i < 3; i++) Append(flow, Record(i));  // no notify reactor yet
    flow.SetNotifyThread(&reactor);
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    char buffer[100];
    while (reader.GetNext(buffer, sizeof(buffer)) >= 0) {
    }
    EXPECT_EQ(0u, TakeWakeUps(reactor));

    for (int i = 0; i < 100; i++) Append(flow, Record(i));
    EXPECT_EQ(1u, TakeWakeUps(reactor));  // the first of the burst only
    for (int i = 0; i < 10; i++) Append(flow, Record(i));
    EXPECT_EQ(0u, TakeWakeUps(reactor));  // the reader has not caught up
    EXPECT_EQ(-1, Append(flow, std::string(101, 'x')));

    // Taking the last record catches the reader up, without a look beyond it.
    for (int i = 0; i < 110; i++) ASSERT_GE(reader.GetNext(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(0u, TakeWakeUps(reactor));
    Append(flow, Record(0));
    EXPECT_EQ(1u, TakeWakeUps(reactor));

    EXPECT_EQ(0, g_usr1.load());
    sigaction(SIGUSR1, &previous, nullptr);
}

// A queue flow gives back what its consumer took: record bytes and the record table's chunks,
// so that a long run of records through it leaves no trace; a flow that is no queue keeps all.
TEST(CachedFlowTest, ReleasedRecordsGiveTheirTableChunksBack) {
    const int records = 3 * CCachedFlowNodeVector::kChunkEntries + 100;
    CCachedFlow queue(false, 0, 1000);
    queue.SetReleaseConsumed(true);
    CCachedFlow kept(false, 0, 1000);
    char buffer[8];
    for (int id = 0; id < records; id++) {
        int value[2] = {id, ~id};
        ASSERT_EQ(id, queue.Append(value, sizeof(value)));
        ASSERT_EQ(id, kept.Append(value, sizeof(value)));
        ASSERT_EQ(static_cast<int>(sizeof(value)), queue.Get(id, buffer, sizeof(buffer)));
        queue.ReleaseBelow(id + 1);
        kept.ReleaseBelow(id + 1);
    }
    EXPECT_EQ(records, queue.GetCount());
    EXPECT_EQ(-1, queue.Get(records - 1, buffer, sizeof(buffer)));  // taken and gone
    EXPECT_EQ(1, queue.GetTableChunkCount());  // the one the next record goes to
    EXPECT_EQ(4, kept.GetTableChunkCount());
    int value[2] = {records, 0};
    EXPECT_EQ(records, queue.Append(value, sizeof(value)));  // numbering goes on
    EXPECT_EQ(static_cast<int>(sizeof(value)), queue.Get(records, buffer, sizeof(buffer)));
    queue.SetCommPhaseNo(1);  // emptied, and the table with it
    EXPECT_EQ(0, queue.GetTableChunkCount());
    EXPECT_EQ(0, queue.Append(value, sizeof(value)));
}

// Appenders on several threads and one reader: every record arrives once, intact, and the
// records of one appender arrive in its order.
TEST(CachedFlowTest, ConcurrentAppendersAndAReader) {
    const int writers = 3;
    const int perWriter = 2000;
    CCachedFlow flow(false, 0, 1000);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; w++) {
        threads.emplace_back([&flow, w] {
            for (int i = 0; i < perWriter; i++) {
                int value[2] = {w, i};
                ASSERT_GE(flow.Append(value, sizeof(value)), 0);
            }
        });
    }
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    std::vector<int> next(writers, 0);
    int read = 0;
    while (read < writers * perWriter) {
        int value[2];
        int length = reader.GetNext(value, sizeof(value));
        if (length < 0) {
            sched_yield();
            continue;
        }
        ASSERT_EQ(static_cast<int>(sizeof(value)), length);
        ASSERT_GE(value[0], 0);
        ASSERT_LT(value[0], writers);
        ASSERT_EQ(next[static_cast<size_t>(value[0])]++, value[1]);
        read++;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(writers * perWriter, flow.GetCount());
}

}  // namespace
