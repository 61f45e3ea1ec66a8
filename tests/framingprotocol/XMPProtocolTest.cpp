#include <gtest/gtest.h>

#include "FakeClock.h"
#include "ProtocolFakes.h"
#include "WireFixtures.h"
#include "event/SelectReactor.h"
#include "framingprotocol/XMPProtocol.h"

using fakes::Bytes;
using fakes::CCaptureLayer;
using fakes::CEventRecorder;
using fakes::CRecordingLayer;
using fakes::CStreamFeeder;
using fakes::TBytes;

namespace {

const int kReceiveBufferSize = 4358;

// channel stand-in <- framing layer (key 0) <- upper (key 2); the session stand-in records
// events; the clock is the test's. The reactor never runs: events are handled at once.
class XMPProtocolTest : public ::testing::Test {
protected:
    XMPProtocolTest()
        : bottom(&reactor), upper(&reactor), session(&reactor), feeder(&xmp, kReceiveBufferSize) {
        xmp.AttachLower(&bottom, 0);
        upper.AttachLower(&xmp, 2);
        xmp.SetErrorHandler(&session);
        xmp.SetClock([this] { return now; });
    }

    // A frame built byte by byte: header, extension, content.
    static TBytes Frame(unsigned char type, unsigned char extLength, int contentLength,
                        const TBytes& extension, unsigned char fill = 'c') {
        TBytes frame = {type, extLength, static_cast<unsigned char>(contentLength >> 8),
                        static_cast<unsigned char>(contentLength)};
        frame.insert(frame.end(), extension.begin(), extension.end());
        frame.insert(frame.end(), static_cast<size_t>(contentLength), fill);
        return frame;
    }

    // Advances the clock second by second to until, ticking the heartbeat timer each time.
    void TickUntil(DWORD until) {
        while (now < until) {
            now++;
            xmp.OnTimer(XMP_TIMER_HEARTBEAT);
        }
    }

    CSelectReactor reactor;
    DWORD now = 1000;
    CCaptureLayer bottom;
    CXMPProtocol xmp{&reactor};
    CRecordingLayer upper;
    CEventRecorder session;
    CStreamFeeder feeder;
};

TEST_F(XMPProtocolTest, ControlFramesMatchTheLayout) {
    EXPECT_EQ(0, xmp.SendHeartbeat());
    EXPECT_EQ(0, xmp.SendWriteTimeout(39));
    ASSERT_EQ(2u, bottom.pushed.size());
    EXPECT_EQ(Bytes(wire::kKeepAliveFrame), bottom.pushed[0]);
    EXPECT_EQ(Bytes(wire::kHeartbeatInterval39Frame), bottom.pushed[1]);
}

TEST_F(XMPProtocolTest, UpperPackageGoesAsOneFrameOfTheUppersType) {
    CPackage body;
    body.ConstructAllocate(3, upper.GetReserve());
    std::memcpy(body.AllocateMax(), "ABC", 3);
    EXPECT_EQ(0, xmp.Push(&body, &upper));
    ASSERT_EQ(1u, bottom.pushed.size());
    EXPECT_EQ(Bytes(wire::kTypeTwoAbcFrame), bottom.pushed[0]);
    EXPECT_EQ(XMP_MAX_HEADER_LENGTH, xmp.GetReserve());
}

TEST_F(XMPProtocolTest, HeartbeatTimeoutSetsTimeoutsAndAnnouncesAThird) {
    struct TCase {
        DWORD seconds;
        DWORD read, warning;
        TBytes announced;  // empty: nothing sent
    } cases[] = {
        {120, 120, 60, Bytes(wire::kHeartbeatInterval39Frame)},
        {3, 4, 1, Bytes(wire::kHeartbeatInterval1Frame)},
        {30, 30, 20, {}},  // the current read timeout: nothing changes
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        CCaptureLayer channel(&reactor);
        CXMPProtocol layer(&reactor);
        layer.AttachLower(&channel, 0);
        EXPECT_EQ(0, layer.SetHeartbeatTimeout(c.seconds));
        EXPECT_EQ(c.read, layer.GetReadTimeout());
        EXPECT_EQ(c.warning, layer.GetWarningTimeout());
        if (c.announced.empty()) {
            EXPECT_TRUE(channel.pushed.empty());
        } else {
            ASSERT_EQ(1u, channel.pushed.size());
            EXPECT_EQ(c.announced, channel.pushed[0]);
        }
    }
}

// The limits of the frame header: content length, extension length, and the extension entry's
// data length against the extension length.
TEST_F(XMPProtocolTest, FrameLimits) {
    struct TCase {
        const char* name;
        TBytes frame;
        int result;  // of the receive loop
    } cases[] = {
        {"content 4096", Frame(2, 0, 4096, {}), 0},
        {"content 4097", Frame(2, 0, 4097, {}), XMP_BAD_CONTENT_LENGTH},
        {"extension 0", Frame(2, 0, 1, {}), 0},
        {"extension 1", Frame(2, 1, 1, {9}), XMP_BAD_EXTENSION},
        {"extension 2", Frame(2, 2, 1, {9, 0}), 0},
        {"extension 127",
         Frame(2, 127, 1,
               [] {
                   TBytes e(127, 'e');
                   e[0] = 9;
                   e[1] = 125;
                   return e;
               }()),
         0},
        {"extension 128", Frame(2, 128, 1, TBytes(128, 0)), XMP_BAD_EXTENSION},
        {"data length filling the extension", Frame(2, 6, 1, {7, 4, 0, 0, 0, 1}), 0},
        {"data length one past the extension", Frame(2, 6, 1, {7, 5, 0, 0, 0, 1}),
         XMP_BAD_EXTENSION},
        {"data length leaving padding", Frame(2, 6, 1, {7, 3, 0, 0, 1, 0}), 0},
        {"no data, all padding", Frame(2, 6, 1, {5, 0, 0, 0, 0, 0}), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        upper.received.clear();
        session.events.clear();
        CStreamFeeder fresh(&xmp, kReceiveBufferSize);
        EXPECT_EQ(c.result, fresh.Feed(c.frame));
        if (c.result == 0) {
            ASSERT_EQ(1u, upper.received.size());
            EXPECT_EQ(c.frame.size() - 4 - c.frame[1], upper.received[0].size());
            EXPECT_EQ(0, fresh.Pending());
            EXPECT_TRUE(session.events.empty());
        } else {
            EXPECT_TRUE(upper.received.empty());
            EXPECT_EQ(std::vector<int>{XMP_EVENT_MALFORMED_FRAME}, session.Ids());
            EXPECT_EQ(static_cast<int>(c.frame.size()), fresh.Pending());  // nothing parsed
        }
    }
}

// A heartbeat interval whose extension carries padding behind the entry is taken as usual.
TEST_F(XMPProtocolTest, PaddedIntervalFrameIsApplied) {
    EXPECT_EQ(0, feeder.Feed(Frame(0, 8, 0, {7, 4, 0, 0, 0, 10, 0, 0})));
    EXPECT_EQ(10u, xmp.GetWriteTimeout());
    EXPECT_TRUE(session.events.empty());
    EXPECT_EQ(0, feeder.Pending());
}

TEST_F(XMPProtocolTest, ThreeFramesInOneReadArriveInOrder) {
    TBytes stream = Frame(2, 0, 1, {}, 'a');
    for (const TBytes& more : {Frame(0, 2, 0, {5, 0}), Frame(2, 2, 2, {9, 0}, 'b')})
        stream.insert(stream.end(), more.begin(), more.end());
    EXPECT_EQ(0, feeder.Feed(stream));
    ASSERT_EQ(2u, upper.received.size());  // the keep-alive has no upper
    EXPECT_EQ((TBytes{'a'}), upper.received[0]);
    EXPECT_EQ((TBytes{'b', 'b'}), upper.received[1]);
    EXPECT_EQ(0, feeder.Pending());
}

TEST_F(XMPProtocolTest, FrameSplitAnywhereArrivesWithItsLastByte) {
    TBytes frame = Frame(2, 6, 3, {9, 4, 1, 2, 3, 4}, 'z');
    for (size_t cut = 1; cut < frame.size(); cut++) {
        SCOPED_TRACE(cut);
        upper.received.clear();
        CStreamFeeder fresh(&xmp, kReceiveBufferSize);
        EXPECT_EQ(0, fresh.Feed(frame.data(), cut));
        EXPECT_TRUE(upper.received.empty());
        EXPECT_EQ(static_cast<int>(cut), fresh.Pending());
        EXPECT_EQ(0, fresh.Feed(frame.data() + cut, frame.size() - cut));
        ASSERT_EQ(1u, upper.received.size());
        EXPECT_EQ((TBytes{'z', 'z', 'z'}), upper.received[0]);
        EXPECT_EQ(0, fresh.Pending());
    }
    EXPECT_TRUE(session.events.empty());
}

// Every proper prefix of a frame, alone in a buffer of exactly its size, waits for more.
TEST_F(XMPProtocolTest, EveryTruncatedFrameWaitsCleanly) {
    TBytes frame = Frame(2, 6, 5, {7, 4, 0, 0, 0, 10}, 'q');
    for (size_t length = 0; length < frame.size(); length++) {
        SCOPED_TRACE(length);
        CPackage received;
        received.ConstructAllocate(static_cast<int>(length), 0);
        char* p = received.AllocateMax();
        if (length > 0) std::memcpy(p, frame.data(), length);
        EXPECT_EQ(0, xmp.HandlePackage(&received, &bottom));
        EXPECT_EQ(static_cast<int>(length), received.Length());
    }
    EXPECT_TRUE(upper.received.empty());
    EXPECT_TRUE(session.events.empty());
    EXPECT_EQ(15u, xmp.GetWriteTimeout());  // no interval was taken from a partial frame
}

TEST_F(XMPProtocolTest, SilenceWarnsAfterTheWarningTimeoutAndEndsAfterTheReadTimeout) {
    xmp.SetHeartbeatTimeout(120);
    TickUntil(1060);
    EXPECT_TRUE(session.events.empty());
    TickUntil(1061);
    ASSERT_EQ(std::vector<int>{XMP_EVENT_HEARTBEAT_WARNING}, session.Ids());
    EXPECT_EQ(61u, session.events[0].param);
    EXPECT_EQ(&xmp, session.events[0].ptr);
    TickUntil(1120);
    EXPECT_EQ(1u, session.events.size());
    TickUntil(1121);
    EXPECT_EQ((std::vector<int>{XMP_EVENT_HEARTBEAT_WARNING, XMP_EVENT_READ_TIMEOUT}),
              session.Ids());
    EXPECT_EQ(0u, session.events[1].param);
}

TEST_F(XMPProtocolTest, AnyReceivedFrameRestartsTheSilence) {
    xmp.SetHeartbeatTimeout(120);
    TickUntil(1100);
    session.events.clear();
    feeder.Feed(Bytes(wire::kKeepAliveFrame));
    TickUntil(1161);  // 61 s after the keep-alive: a warning, no end
    ASSERT_EQ(std::vector<int>{XMP_EVENT_HEARTBEAT_WARNING}, session.Ids());
    EXPECT_EQ(61u, session.events[0].param);
    // An interval frame of the wrong data length changes nothing but counts as received.
    feeder.Feed(Frame(0, 4, 0, {7, 2, 0, 9}));
    EXPECT_EQ(15u, xmp.GetWriteTimeout());
    TickUntil(1222);  // without that frame the read timeout would have run out at 1221
    EXPECT_EQ((std::vector<int>{XMP_EVENT_HEARTBEAT_WARNING, XMP_EVENT_HEARTBEAT_WARNING}),
              session.Ids());
}

TEST_F(XMPProtocolTest, KeepAliveAfterTheWriteTimeoutWithoutOwnTraffic) {
    struct TCase {
        const char* name;
        TBytes announcement;  // empty: the peer announces nothing
        DWORD interval;
    } cases[] = {
        {"default 15 s", {}, 15},
        {"peer asks for 10 s", Bytes(wire::kHeartbeatInterval10Frame), 10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCaptureLayer channel(&reactor);
        CXMPProtocol layer(&reactor);
        layer.AttachLower(&channel, 0);
        DWORD clock = 5000;
        layer.SetClock([&clock] { return clock; });
        layer.SetHeartbeatTimeout(1000);  // keep the read timeout out of the way
        channel.pushed.clear();
        CStreamFeeder in(&layer, kReceiveBufferSize);
        if (!c.announcement.empty()) in.Feed(c.announcement);
        EXPECT_EQ(c.interval, layer.GetWriteTimeout());

        for (DWORD second = 1; second < c.interval; second++) {
            clock = 5000 + second;
            layer.OnTimer(XMP_TIMER_HEARTBEAT);
        }
        EXPECT_TRUE(channel.pushed.empty());
        clock = 5000 + c.interval;
        layer.OnTimer(XMP_TIMER_HEARTBEAT);
        ASSERT_EQ(1u, channel.pushed.size());
        EXPECT_EQ(Bytes(wire::kKeepAliveFrame), channel.pushed[0]);

        // Own traffic postpones the next keep-alive.
        clock += c.interval - 1;
        CPackage body;
        body.ConstructAllocate(1, layer.GetReserve());
        body.AllocateMax();
        layer.Push(&body, nullptr);
        clock += c.interval - 1;
        layer.OnTimer(XMP_TIMER_HEARTBEAT);
        EXPECT_EQ(2u, channel.pushed.size());
        clock += 1;
        layer.OnTimer(XMP_TIMER_HEARTBEAT);
        EXPECT_EQ(3u, channel.pushed.size());
    }
}

TEST_F(XMPProtocolTest, AdaptingModeFollowsThePeersInterval) {
    xmp.SetHeartbeatMode(XMP_HEARTBEAT_MODE_ADAPT);
    feeder.Feed(Bytes(wire::kHeartbeatInterval10Frame));
    EXPECT_EQ(10u, xmp.GetWriteTimeout());
    EXPECT_EQ(34u, xmp.GetReadTimeout());
    EXPECT_EQ(17u, xmp.GetWarningTimeout());
    ASSERT_EQ(1u, bottom.pushed.size());
    EXPECT_EQ(Bytes(wire::kHeartbeatInterval11Frame), bottom.pushed[0]);
}

TEST_F(XMPProtocolTest, KeepAliveThatCannotBeSentEndsTheSession) {
    bottom.pushResult = -1;
    TickUntil(1015);
    EXPECT_EQ(std::vector<int>{XMP_EVENT_WRITE_TIMEOUT}, session.Ids());
}

TEST_F(XMPProtocolTest, HeartbeatTimerCanBeSwitchedOff) {
    EXPECT_TRUE(xmp.IsHeartbeatEnabled());
    xmp.EnableHeartbeat(false);
    EXPECT_FALSE(xmp.IsHeartbeatEnabled());
    xmp.EnableHeartbeat(false);
    xmp.EnableHeartbeat(true);
    EXPECT_TRUE(xmp.IsHeartbeatEnabled());
}

}  // namespace

namespace {

// The layer on the reactor's own clock, which the test moves: monotonic time goes on second by
// second while the time of day is stepped back and forward.
TEST(XMPProtocolClockTest, StepsOfTheTimeOfDayEndNoSession) {
    struct TStep {
        int atSecond;
        int64_t seconds;
    };
    const TStep steps[] = {{5, -1}, {10, +200}, {15, -3600}, {20, +86400}, {25, -2}};
    fakes::CFakeClock clock;
    CSelectReactor reactor;
    reactor.SetClock(&clock);
    CCaptureLayer bottom(&reactor);
    CXMPProtocol xmp(&reactor);
    xmp.AttachLower(&bottom, 0);
    CEventRecorder session(&reactor);
    xmp.SetErrorHandler(&session);
    xmp.SetHeartbeatTimeout(120);
    size_t announced = bottom.pushed.size();
    for (int second = 1; second <= 50; second++) {
        clock.Advance(1000);
        for (const TStep& step : steps)
            if (step.atSecond == second) clock.StepWall(step.seconds);
        reactor.SyncTime();
        xmp.OnTimer(XMP_TIMER_HEARTBEAT);
    }
    EXPECT_TRUE(session.events.empty());  // no end, no warning within 50 s of silence
    // Keep-alives went out on the 15-second write timeout, no more and no fewer.
    EXPECT_EQ(announced + 3, bottom.pushed.size());
    // And the silence still ends the session on time: 121 s without a frame.
    for (int second = 51; second <= 121; second++) {
        clock.Advance(1000);
        reactor.SyncTime();
        xmp.OnTimer(XMP_TIMER_HEARTBEAT);
    }
    EXPECT_EQ((std::vector<int>{XMP_EVENT_HEARTBEAT_WARNING, XMP_EVENT_READ_TIMEOUT}),
              session.Ids());
}

}  // namespace
