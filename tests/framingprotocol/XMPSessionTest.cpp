/*
 * Tests of CXMPSession on a channel that plays back scripted reads and records writes, with a
 * reactor that never runs. The session is built on the fixture's channel and reports disconnects
 * to a recording callback. Whether the session has deleted itself is seen through the flag that
 * the channel's destructor sets. Posted deletions happen only when a test calls DispatchEvents.
 * The tests check the layer stack, heartbeat setup, which framing events end the session, and how
 * input and output are sized.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ProtocolFakes.h"
#include "WireFixtures.h"
#include "event/SelectReactor.h"
#include "framingprotocol/XMPSession.h"
#include "network/Channel.h"

namespace {

// A stream channel whose reads come from a queue of chunks and whose writes are recorded.
class CScriptedChannel : public CChannel {
public:
    // The flag lets a test see that the session has destroyed its channel, which the fixture takes
    // to mean the session itself is gone.
    explicit CScriptedChannel(bool* destroyed) : CChannel(CT_STREAM, 9), m_destroyed(destroyed) {}
    ~CScriptedChannel() override { *m_destroyed = true; }
    std::deque<std::string> reads;
    std::string written;
    std::vector<int> writeSizes;

protected:
    // Hands out one queued chunk per call and returns 0 once the queue is empty. A chunk longer
    // than the requested size gives -1, so a session that reads in smaller units than a test's
    // chunk sees an error.
    int ReadImp(int size, char* buffer) override {
        if (reads.empty()) return 0;
        std::string chunk = reads.front();
        reads.pop_front();
        if (static_cast<int>(chunk.size()) > size) return -1;
        chunk.copy(buffer, chunk.size());
        return static_cast<int>(chunk.size());
    }
    // Accepts all the data in one call; writeSizes keeps each call's length so a test can check
    // how output was split.
    int WriteImp(int length, const char* data) override {
        written.append(data, static_cast<size_t>(length));
        writeSizes.push_back(length);
        return length;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    bool* m_destroyed;
};

class CRecordingCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    // Only disconnect reasons are kept, so an empty vector means the session never ended.
    void OnSessionDisconnected(CSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<int> reasons;
};

template <size_t N>
std::string Text(const unsigned char (&bytes)[N]) {
    // N covers the whole array, so the bytes go in exactly as listed, with no terminator dropped
    // or added.
    return std::string(reinterpret_cast<const char*>(bytes), N);
}

// A session on a scripted channel; the reactor does not run, so sent events are handled at once
// and the posted deletion when the test dispatches the reactor's events.
class XMPSessionTest : public ::testing::Test {
protected:
    XMPSessionTest()
        : channel(new CScriptedChannel(&deleted)), session(new CXMPSession(&reactor, channel)) {
        session->SetCallback(&callback);
    }
    ~XMPSessionTest() override {
        // After a dispatched deletion the session no longer exists, so deleting it here would free
        // it twice.
        if (!deleted) delete session;
    }

    CSelectReactor reactor;
    CRecordingCallback callback;
    bool deleted = false;
    CScriptedChannel* channel;
    CXMPSession* session;
};

TEST_F(XMPSessionTest, FramingLayerSitsOnTheChannelProtocolUnderKeyZero) {
    CXMPProtocol* xmp = session->GetXMPProtocol();
    ASSERT_EQ(1u, xmp->GetLowers().size());
    EXPECT_EQ(session->GetChannelProtocol(), xmp->GetLowers()[0]);
    EXPECT_EQ(0u, xmp->GetKey());
    EXPECT_EQ(session, xmp->GetErrorHandler());

    // Setting the timeout writes one heartbeat frame at once, which is matched byte for byte
    // against the fixture frame.
    EXPECT_EQ(0, session->SetHeartbeatTimeout(120));
    EXPECT_EQ(Text(wire::kHeartbeatInterval39Frame), channel->written);
    session->SetHeartbeatMode(true);
    EXPECT_EQ(XMP_HEARTBEAT_MODE_ADAPT, xmp->GetHeartbeatMode());
}

TEST_F(XMPSessionTest, FramingEventsEndTheSessionWithTheirCode) {
    struct TCase {
        int event;
        bool ends;
    } cases[] = {
        {XMP_EVENT_READ_TIMEOUT, true},
        {XMP_EVENT_WRITE_TIMEOUT, true},
        {XMP_EVENT_MALFORMED_FRAME, true},
        {XMP_EVENT_HEARTBEAT_WARNING, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.event);
        bool gone = false;
        // Each case gets its own session, so one ended by an earlier case cannot affect the next.
        // It shares the fixture's reactor, whose DispatchEvents runs the posted deletion.
        auto* own = new CXMPSession(&reactor, new CScriptedChannel(&gone));
        CRecordingCallback heard;
        own->SetCallback(&heard);
        EXPECT_EQ(0, own->SendEvent(c.event, 61, nullptr));
        // The disconnect is reported during SendEvent itself, before the reactor runs; only the
        // deletion waits.
        EXPECT_EQ(c.ends ? std::vector<int>{c.event} : std::vector<int>{}, heard.reasons);
        reactor.DispatchEvents();
        EXPECT_EQ(c.ends, gone);
        // A heartbeat warning leaves the session alive, so the test must free it itself.
        if (!gone) delete own;
    }
}

TEST_F(XMPSessionTest, MalformedFrameFromThePeerEndsTheSessionOnce) {
    const unsigned char frames[] = {0x02, 0x00, 0x00, 0x01, 'a',          // a good frame
                                    0x02, 0x00, 0x10, 0x01, 0x00, 0x00};  // content 4097
    channel->reads.push_back(Text(frames));
    // The good frame ahead of the bad one is taken first. The 4097-byte length then ends the
    // session, and exactly one reason is recorded.
    session->HandleInput();
    EXPECT_EQ(std::vector<int>{XMP_EVENT_MALFORMED_FRAME}, callback.reasons);
    reactor.DispatchEvents();
    EXPECT_TRUE(deleted);
}

// Counts the frames the framing layer hands up.
class CFrameCounter : public CProtocolCallback {
public:
    int HandlePackage(CPackage* package, CProtocol*) override {
        bytes += package->Length();
        frames++;
        return 0;
    }
    int frames = 0;
    long bytes = 0;
};

// A busy connection is read and written in large units, not a frame at a time: fifteen largest
// frames arriving together are taken by one read, and a long run of bytes leaves in writes of
// the session's write size.
TEST_F(XMPSessionTest, ReadsAndWritesManyFramesAtOnce) {
    CFrameCounter counter;
    session->GetXMPProtocol()->SetDefaultUpper(&counter);
    // The 4-byte header's length bytes 0x10 0x00 give 4096 content bytes; the test above shows
    // 4097 is refused.
    std::string frame = std::string("\x02\x00\x10\x00", 4) + std::string(4096, 'f');
    std::string fifteen;
    for (int i = 0; i < 15; i++) fifteen += frame;
    // Fifteen frames of 4100 bytes make one chunk of 61500 bytes. Because ReadImp fails on a chunk
    // larger than the requested size, the test passes only if the session asks for at least that
    // much in one read.
    channel->reads.push_back(fifteen);
    EXPECT_EQ(0, session->HandleInput());
    EXPECT_EQ(15, counter.frames);
    EXPECT_EQ(15 * 4096L, counter.bytes);
    EXPECT_TRUE(callback.reasons.empty());

    const int length = 100 * 1024;
    CPackage package;
    package.ConstructAllocate(length, 0);
    std::memset(package.AllocateMax(), 'w', static_cast<size_t>(length));
    // The 102400 bytes are pushed below the framing layer, so they reach the channel unframed. The
    // expected split is one full XMP_SESSION_WRITE_SIZE write and then the rest, so the test
    // assumes the length lies between one and two write sizes.
    EXPECT_EQ(0, session->GetChannelProtocol()->Push(&package, nullptr));
    EXPECT_EQ((std::vector<int>{XMP_SESSION_WRITE_SIZE, length - XMP_SESSION_WRITE_SIZE}),
              channel->writeSizes);
    EXPECT_EQ(std::string(static_cast<size_t>(length), 'w'), channel->written);
}

}  // namespace
