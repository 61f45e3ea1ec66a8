/*
 * Checks the heartbeat session against a scripted datagram channel. A read failure reports one
 * disconnect, and the next dispatch deletes the session. Heartbeat events and refused heartbeat
 * writes leave the session running. Suspended reading hides the select identifiers, and each
 * datagram is read on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeChannel.h"
#include "event/SelectReactor.h"
#include "ptopudpchannelprotocol/PTOPUdpHeartBeatSession.h"

namespace {

// Keeps only the disconnect reasons, in order, so a test can check both how often the session
// ended and why.
class CRecordingCallback : public CPTOPUdpSessionCallback {
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    std::vector<int> reasons;
};

// A heartbeat session on a scripted datagram channel; the reactor does not run, so the test
// dispatches its events (the deferred deletion) itself.
class PTOPUdpSessionTest : public ::testing::Test {
protected:
    // The fake channel sets destroyed when it is deleted; the session is built on that channel and
    // reports to the recording callback.
    PTOPUdpSessionTest()
        : channel(new CFakeChannel(CT_DATAGRAM, &destroyed)),
          session(new CPTOPUdpHeartBeatSession(&reactor, channel)) {
        session->SetCallback(&callback);
    }
    ~PTOPUdpSessionTest() override {
        // A test that dispatched the deferred deletion has already freed the session (destroyed is
        // true), so deleting it here would free it twice.
        if (!destroyed) delete session;
    }

    CSelectReactor reactor;
    CRecordingCallback callback;
    bool destroyed = false;
    CFakeChannel* channel;
    CPTOPUdpHeartBeatSession* session;
};

TEST_F(PTOPUdpSessionTest, AReadFailureEndsTheSessionOnceAndDeletesIt) {
    channel->peerClosed = true;
    EXPECT_EQ(-1, session->HandleInput());
    EXPECT_EQ(std::vector<int>{CHANNEL_EVENT_READ_FAILED}, callback.reasons);
    EXPECT_FALSE(channel->IsConnected());
    session->Disconnect(0);  // already ended: not reported again
    // The session's deletion was only queued on the reactor; dispatching runs it, which frees the
    // channel and sets destroyed.
    reactor.DispatchEvents();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(1u, callback.reasons.size());
}

TEST_F(PTOPUdpSessionTest, HeartbeatEventsNeverEndTheSession) {
    for (int event :
         {PTOPUDP_EVENT_RESERVED, PTOPUDP_EVENT_HEARTBEAT_FAILED, PTOPUDP_EVENT_RECV_ERROR})
        session->HandleEvent(event, 0, nullptr);
    EXPECT_TRUE(callback.reasons.empty());
    // A heartbeat the channel refuses is reported (and ignored), the session stays.
    channel->writeFails = true;
    EXPECT_LT(session->GetHeartBeatProtocol()->SendHeartBeat(), 0);
    EXPECT_TRUE(callback.reasons.empty());
    EXPECT_TRUE(channel->IsConnected());
}

TEST_F(PTOPUdpSessionTest, ReadSuspendedReportsNoIdentifiersAndEachDatagramIsOneUnit) {
    int readId = -5;
    int writeId = -5;
    // While reading is suspended GetIds reports 0 for both identifiers, so a reactor selects
    // nothing for this session; resuming gives back the channel's select id for reading only.
    session->SuspendRead(true);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(0, readId);
    EXPECT_EQ(0, writeId);
    session->SuspendRead(false);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(channel->GetSelectId(), readId);
    EXPECT_EQ(0, writeId);

    // Each datagram is read into the whole receive buffer on its own.
    channel->reads = {"abc", "de"};
    session->HandleInput();
    // Three reads for two datagrams: HandleInput keeps reading until a read finds the script
    // empty, and every read asks for the whole PTOPUDP_SESSION_RECEIVE_SIZE.
    ASSERT_EQ(3u, channel->readSizes.size());
    EXPECT_EQ(PTOPUDP_SESSION_RECEIVE_SIZE, channel->readSizes[0]);
    EXPECT_EQ(PTOPUDP_SESSION_RECEIVE_SIZE, channel->readSizes[1]);
}

TEST_F(PTOPUdpSessionTest, AHeartbeatIsTheTwoBytesOfOneDatagram) {
    EXPECT_EQ(0, session->GetHeartBeatProtocol()->SendHeartBeat());
    // The heartbeat leaves as a single write of exactly these two bytes, so it forms one datagram.
    EXPECT_EQ(std::string("\x60\x7e", 2), channel->written);
    EXPECT_EQ(std::vector<int>{2}, channel->writeSizes);
}

}  // namespace
