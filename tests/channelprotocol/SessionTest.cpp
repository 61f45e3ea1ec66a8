#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "FakeChannel.h"
#include "channelprotocol/Session.h"
#include "event/SelectReactor.h"

namespace {

struct TEnd {
    CSession* session;
    int reason;
};

class CRecordingCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession* session, int reason) override {
        ends.push_back(TEnd{session, reason});
    }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<TEnd> ends;
};

// A session on a scripted channel; the reactor does not run, so sent events are handled at once
// and posted ones (the deletion) when the test dispatches them.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    void Make() {
        deleted = false;
        channel = new CFakeChannel(CT_STREAM, &deleted);
        session = new CSession(&reactor, channel, 4096);
        session->SetCallback(&callback);
    }
    void TearDown() override {
        if (!deleted) delete session;
    }
    void Cache(size_t length) {
        long budget = channel->writeBudget;
        channel->writeBudget = 0;
        CPackage package;
        package.ConstructAllocate(static_cast<int>(length), 0);
        package.AllocateMax();
        session->GetChannelProtocol()->Push(&package, nullptr);
        channel->writeBudget = budget;
        channel->writeSizes.clear();
    }
    std::vector<int> Reasons() const {
        std::vector<int> reasons;
        for (const TEnd& end : callback.ends) reasons.push_back(end.reason);
        return reasons;
    }

    CSelectReactor reactor;
    CRecordingCallback callback;
    bool deleted = false;
    CFakeChannel* channel = nullptr;
    CSession* session = nullptr;
};

// How a session ends: what is flushed, the reason the callback hears (once), and the deletion
// on the reactor's next pass of its events.
TEST_F(SessionTest, EndsOnceWithItsReasonAndIsDeletedAfterwards) {
    struct TCase {
        const char* name;
        size_t cached;
        bool writeFails;
        int reason;      // given to Disconnect; -1: the peer closes instead
        size_t written;  // bytes written by the final flush
        int heard;       // reason the callback receives
    };
    const TCase cases[] = {
        {"orderly close flushes", 10 * 1024, false, 0, 10 * 1024, 0},
        {"orderly close writes past one flush's bound", 100 * 1024, false, 0, 100 * 1024, 0},
        {"failed final flush", 100, true, 0, 0, CHANNEL_EVENT_WRITE_FAILED},
        {"reason of a derived session", 100, false, 0x2001, 0, 0x2001},
        {"peer close", 0, false, -1, 0, CHANNEL_EVENT_READ_FAILED},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (deleted) Make();
        Cache(c.cached);
        channel->writeFails = c.writeFails;
        if (c.reason >= 0) {
            session->Disconnect(c.reason);
        } else {
            channel->peerClosed = true;
            EXPECT_EQ(session->HandleInput(), -1);
        }
        EXPECT_EQ(channel->written.size(), c.written);
        EXPECT_EQ(channel->closes, 1);
        EXPECT_EQ(Reasons(), std::vector<int>{c.heard});
        EXPECT_EQ(callback.ends[0].session, session);
        EXPECT_FALSE(deleted);

        // Ending it again, by the owner or by a late channel event, changes nothing.
        session->Disconnect(0);
        session->HandleEvent(CHANNEL_EVENT_WRITE_FAILED, 0, nullptr);
        EXPECT_EQ(Reasons().size(), 1u);
        EXPECT_EQ(channel->closes, 1);
        int readId = -1, writeId = -1;
        session->GetIds(&readId, &writeId);
        EXPECT_EQ(readId, 0);
        EXPECT_EQ(writeId, 0);

        reactor.DispatchEvents();
        EXPECT_TRUE(deleted);
        callback.ends.clear();
    }
}

// With the reactor's queue full at the end, the deletion is posted again on a later pass.
TEST_F(SessionTest, DeletionIsPostedAgainWhenTheQueueWasFull) {
    CSession other(&reactor, new CFakeChannel(), 64);
    while (other.PostEvent(0x7777, 0, nullptr)) {
    }
    session->Disconnect(0x2001);
    EXPECT_EQ(Reasons(), std::vector<int>{0x2001});
    reactor.DispatchEvents();
    EXPECT_FALSE(deleted);
    int readId = -1, writeId = -1;
    session->GetIds(&readId, &writeId);
    reactor.DispatchEvents();
    EXPECT_TRUE(deleted);
}

TEST_F(SessionTest, SuspendedReadGivesTheReactorNoReadIdentifier) {
    Cache(10);
    int readId = -1, writeId = -1;
    session->SuspendRead(true);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(readId, 0);
    EXPECT_EQ(writeId, 7);  // writes go on
    EXPECT_TRUE(session->IsChannelWriteBusy());
    session->SuspendRead(false);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(readId, 7);
}

TEST_F(SessionTest, OtherEventsChangeNothing) {
    EXPECT_EQ(session->HandleEvent(0x2001, 0, nullptr), 0);
    EXPECT_EQ(session->HandleEvent(0x1005, 0, nullptr), 0);
    EXPECT_TRUE(callback.ends.empty());
    EXPECT_EQ(channel->closes, 0);
}

TEST_F(SessionTest, DestructorClosesTheChannelWithoutReportingAnEnd) {
    delete session;
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(callback.ends.empty());  // the destructor does not report an end
    session = nullptr;
}

TEST_F(SessionTest, SessionsConstructedInTheSameSecondDifferByOne) {
    for (int attempt = 0; attempt < 5; attempt++) {
        std::time_t before = std::time(nullptr);
        CSession second(&reactor, new CFakeChannel(), 64);
        CSession third(&reactor, new CFakeChannel(), 64);
        if (std::time(nullptr) != before) continue;
        EXPECT_EQ(third.GetSessionID() - second.GetSessionID(), 1u);
        EXPECT_EQ((second.GetSessionID() - static_cast<DWORD>(before) * 65536u) >> 16, 0u);
        return;
    }
    FAIL() << "the clock kept changing seconds";
}

TEST_F(SessionTest, ChannelLogFileGetsTheRemoteNameRecord) {
    std::string dir = ::testing::TempDir();
    std::string file = dir + "front.slog";
    std::remove(file.c_str());
    ASSERT_TRUE(session->OpenChannelLogFile(dir.c_str(), "front"));
    session->CloseChannelLogFile();
    FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    unsigned char record[16] = {};
    size_t got = std::fread(record, 1, sizeof(record), stream);
    std::fclose(stream);
    std::remove(file.c_str());
    ASSERT_EQ(got, sizeof(record));
    EXPECT_EQ(record[3], 7);   // select identifier
    EXPECT_EQ(record[10], 0);  // record type 0: the remote name
    EXPECT_EQ(record[11], 0);

    EXPECT_FALSE(session->OpenChannelLogFile("/nonexistent-dir/", "front"));
}

}  // namespace
