#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "FakeChannel.h"
#include "ProtocolFakes.h"
#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"

using fakes::CEventRecorder;

namespace {

// A unit of the upper layer: length n (1 byte) then n bytes.
class CLenUnit : public CPackage {
public:
    int ValidPackage() override {
        if (Length() < 1) return -1;
        int length = 1 + static_cast<unsigned char>(Address()[0]);
        if (length > Length()) return -1;
        Truncate(length);
        Pop(1);
        return length;
    }
};

// Upper layer: counts what the channel protocol offers and records the units it cuts.
class CUnitLayer : public CProtocol {
public:
    explicit CUnitLayer(CReactor* reactor) : CProtocol(reactor, 0, new CLenUnit(), nullptr) {}
    int HandlePackage(CPackage* package, CProtocol* lower) override {
        offers++;
        return CProtocol::HandlePackage(package, lower);
    }
    int Pop(CPackage* package) override {
        units.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
        return 0;
    }
    int offers = 0;
    std::vector<std::string> units;
};

std::string Unit(const std::string& body) {
    return std::string(1, static_cast<char>(body.size())) + body;
}

// A channel protocol on a scripted channel, with a unit layer above and an event recorder as
// its session. The reactor does not run, so sent events are handled at once.
struct TStack {
    explicit TStack(int receiveSize, TChannelType type = CT_STREAM)
        : channel(type), protocol(&reactor, &channel, receiveSize), upper(&reactor) {
        protocol.SetErrorHandler(&recorder);
        upper.AttachLower(&protocol, 0);
    }
    int Push(const std::string& bytes) {
        CPackage package;
        package.ConstructAllocate(static_cast<int>(bytes.size()), 0);
        package.AllocateMax();
        bytes.copy(package.Address(), bytes.size());
        return protocol.Push(&package, nullptr);
    }
    int WriteId() {
        int readId = -1, writeId = -1;
        protocol.GetIds(&readId, &writeId);
        EXPECT_EQ(readId, 7);
        return writeId;
    }

    CSelectReactor reactor;
    CEventRecorder recorder{&reactor};
    CFakeChannel channel;
    CChannelProtocol protocol;
    CUnitLayer upper;
};

std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A push writes at once what the socket takes, in writes of at most 8192 bytes and at most 8 of
// them; the rest waits in the cache and is written on the next flushes, in order.
TEST(ChannelProtocolTest, PushWritesWhatTheSocketTakesAndCachesTheRest) {
    struct TCase {
        size_t length;
        long budget;
        std::vector<int> firstWrites;
    };
    const TCase cases[] = {
        {20 * 1024, 8192, {8192, 0}},  // 0: the socket is full, the flush stops
        {100 * 1024, LONG_MAX, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
        {100, LONG_MAX, {100}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.length);
        TStack stack(4096);
        stack.channel.writeBudget = c.budget;
        const std::string bytes = Pattern(c.length);
        EXPECT_EQ(stack.Push(bytes), 0);
        EXPECT_EQ(stack.channel.writeSizes, c.firstWrites);
        bool rest = c.length > static_cast<size_t>(stack.channel.written.size());
        EXPECT_EQ(stack.protocol.IsWriteBusy(), rest);
        EXPECT_EQ(stack.WriteId(), rest ? 7 : 0);

        stack.channel.writeBudget = LONG_MAX;
        while (stack.protocol.IsWriteBusy()) ASSERT_EQ(stack.protocol.HandleOutput(), 0);
        EXPECT_EQ(stack.channel.written, bytes);
        EXPECT_EQ(stack.WriteId(), 0);
        EXPECT_TRUE(stack.recorder.events.empty());
    }
}

// Pushes between BeginGather and EndGather write nothing; EndGather writes them together, in
// the order pushed, and the channel is then idle again.
TEST(ChannelProtocolTest, GatheredPushesLeaveTogether) {
    TStack stack(4096);
    stack.protocol.BeginGather();
    const std::string parts[] = {Pattern(100), Pattern(3000), Pattern(7)};
    for (const std::string& part : parts) EXPECT_EQ(stack.Push(part), 0);
    EXPECT_TRUE(stack.channel.writeSizes.empty());
    EXPECT_TRUE(stack.protocol.IsWriteBusy());
    EXPECT_EQ(stack.protocol.EndGather(), 0);
    EXPECT_EQ(stack.channel.writeSizes, std::vector<int>{3107});
    EXPECT_EQ(stack.channel.written, parts[0] + parts[1] + parts[2]);
    EXPECT_FALSE(stack.protocol.IsWriteBusy());
    EXPECT_EQ(stack.Push("x"), 0);  // written at once again
    EXPECT_EQ(stack.channel.writeSizes.back(), 1);
}

// A failed write inside Push is not reported there; the next flush meets it and reports 0x1002.
TEST(ChannelProtocolTest, WriteFailureIsReportedByTheNextFlush) {
    TStack stack(4096);
    stack.channel.writeFails = true;
    EXPECT_EQ(stack.Push("abc"), 0);
    EXPECT_TRUE(stack.recorder.events.empty());
    EXPECT_TRUE(stack.protocol.IsWriteBusy());
    stack.protocol.OnTimer(CHANNEL_TIMER_FLUSH);
    ASSERT_EQ(stack.recorder.Ids(), std::vector<int>{CHANNEL_EVENT_WRITE_FAILED});
    EXPECT_EQ(stack.recorder.events[0].ptr, &stack.protocol);
}

// While the channel is disconnected a push is refused, nothing is written and the reactor
// watches nothing.
TEST(ChannelProtocolTest, DisconnectedChannelIsNeitherWrittenNorWatched) {
    TStack stack(4096);
    stack.protocol.CloseChannel();
    EXPECT_EQ(stack.channel.closes, 1);
    EXPECT_EQ(stack.Push("abc"), -1);
    EXPECT_FALSE(stack.protocol.IsWriteBusy());
    EXPECT_TRUE(stack.channel.written.empty());
    EXPECT_EQ(stack.protocol.Flush(), 0);
    int readId = -1, writeId = -1;
    stack.protocol.GetIds(&readId, &writeId);
    EXPECT_EQ(readId, 0);
    EXPECT_EQ(writeId, 0);
}

// A peer that stops reading: the cache takes pushes up to its high-water mark and refuses the
// next one whole; the room it reports is exactly what a push may still add. Once bytes have
// left, pushes are taken again.
TEST(ChannelProtocolTest, SendCacheRefusesPastItsHighWaterMark) {
    TStack stack(4096);
    stack.channel.writeBudget = 0;
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), CHANNEL_SEND_CACHE_LIMIT);
    const std::string quarter(CHANNEL_SEND_CACHE_LIMIT / 4, 'q');
    for (int i = 0; i < 3; i++) EXPECT_EQ(stack.Push(quarter), 0);
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), CHANNEL_SEND_CACHE_LIMIT / 4);
    EXPECT_EQ(stack.Push(quarter + "x"), -1);
    EXPECT_EQ(stack.Push(quarter), 0);
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), 0);
    EXPECT_EQ(stack.Push("x"), -1);
    stack.channel.writeBudget = LONG_MAX;
    EXPECT_EQ(stack.protocol.HandleOutput(), 0);
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), static_cast<long>(stack.channel.written.size()));
    EXPECT_EQ(stack.Push("x"), 0);
    EXPECT_EQ(stack.channel.written, quarter.substr(0, stack.channel.written.size()));
}

// A run is taken while the cache is below its mark and goes whole past it, by its own bytes at
// most; at the mark the next run is refused. Other pushes, during the run (a keep-alive from the
// reactor's thread) and after it, are counted as if the run's waiting bytes were not there, so
// that they fail only where they would have failed without the run.
TEST(ChannelProtocolTest, RunGoesPastTheMarkAndOtherPushesDoNotCountIt) {
    TStack stack(4096);
    auto drain = [&](long bytes) {
        stack.channel.writeBudget = bytes;
        while (stack.channel.writeBudget > 0 && stack.protocol.IsWriteBusy())
            ASSERT_EQ(stack.protocol.HandleOutput(), 0);
        stack.channel.writeBudget = 0;
    };
    stack.channel.writeBudget = 0;  // the peer does not read for now
    const long limit = CHANNEL_SEND_CACHE_LIMIT;
    const std::string before = Pattern(static_cast<size_t>(limit - 100));
    const std::string part(static_cast<size_t>(limit / 2), 'r');
    const std::string keepAlive = "keepaliv";
    EXPECT_EQ(stack.Push(before), 0);
    ASSERT_TRUE(stack.protocol.BeginRun());
    EXPECT_EQ(stack.Push(part), 0);
    int fromReactor = -2;
    std::thread([&] { fromReactor = stack.Push(keepAlive); }).join();
    EXPECT_EQ(fromReactor, 0);
    EXPECT_EQ(stack.Push(part), 0);
    EXPECT_EQ(stack.Push(part), 0);
    stack.protocol.EndRun();

    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), 100 - 8);
    EXPECT_EQ(stack.Push(keepAlive), 0);
    EXPECT_EQ(stack.Push(std::string(100 - 16 + 1, 's')), -1);
    const std::string last(100 - 16, 's');
    EXPECT_EQ(stack.Push(last), 0);
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), 0);
    EXPECT_FALSE(stack.protocol.BeginRun());
    // The run's bytes leave: the cache is at the mark exactly, then just below it.
    drain(static_cast<long>(3 * part.size()));
    EXPECT_FALSE(stack.protocol.BeginRun());
    drain(1);
    EXPECT_TRUE(stack.protocol.BeginRun());
    stack.protocol.EndRun();

    drain(LONG_MAX);
    EXPECT_FALSE(stack.protocol.IsWriteBusy());
    EXPECT_EQ(stack.channel.written.size(), static_cast<size_t>(limit) + 3 * part.size());
    EXPECT_EQ(stack.channel.written, before + part + keepAlive + part + part + keepAlive + last);
    EXPECT_EQ(stack.protocol.GetSendCacheRoom(), limit);
    EXPECT_TRUE(stack.recorder.events.empty());
}

// Receiving: the buffered bytes go up after every read; the upper consumes complete units and
// the bytes behind them stay at the front of the buffer for the next read.
TEST(ChannelProtocolTest, UnitArrivingInThreeReadsIsHandedUpThreeTimes) {
    TStack stack(64);
    const std::string unit = Unit("hello world");
    for (const std::string& chunk : {unit.substr(0, 3), unit.substr(3, 5),
                                     unit.substr(8) + "\x05"
                                                      "ab"}) {
        stack.channel.reads = {chunk};
        EXPECT_EQ(stack.protocol.HandleInput(), 0);
    }
    EXPECT_EQ(stack.upper.offers, 3);
    EXPECT_EQ(stack.upper.units, std::vector<std::string>{"hello world"});
    CChannelPackage* buffer = stack.protocol.GetReceivePackage();
    EXPECT_EQ(std::string(buffer->Address(), buffer->Length()),
              "\x05"
              "ab");

    stack.channel.reads = {"cde"};
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_EQ(stack.upper.units.back(), "abcde");
    EXPECT_EQ(buffer->Length(), 0);
    EXPECT_TRUE(stack.recorder.events.empty());
}

TEST(ChannelProtocolTest, InputEndsOnNothingToReadOnCloseAndOnAFullBuffer) {
    struct TCase {
        const char* name;
        std::vector<std::string> reads;
        bool peerClosed;
        int result;
        std::vector<int> events;
    };
    const TCase cases[] = {
        {"nothing to read", {}, false, 0, {}},
        {"peer closed", {}, true, -1, {CHANNEL_EVENT_READ_FAILED}},
        // An incomplete unit as large as the whole buffer can never complete.
        {"full buffer",
         {std::string("\x20") + std::string(15, 'x')},
         false,
         -1,
         {CHANNEL_EVENT_READ_FAILED}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStack stack(16);
        stack.channel.reads.assign(c.reads.begin(), c.reads.end());
        stack.channel.peerClosed = c.peerClosed;
        EXPECT_EQ(stack.protocol.HandleInput(), c.result);
        EXPECT_EQ(stack.recorder.Ids(), c.events);
    }
}

// One input event does at most 8 reads, so one busy session cannot hold the reactor. Every
// read here fills the 4 bytes asked for, so more may wait behind it.
TEST(ChannelProtocolTest, InputReadsAtMostEightTimes) {
    TStack stack(4);
    for (int i = 0; i < 10; i++) stack.channel.reads.push_back(Unit("xyz"));
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_EQ(stack.upper.units.size(), 8u);
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_EQ(stack.upper.units.size(), 10u);
}

// A stream read that returns less than it asked for has emptied the socket: the input event
// ends there, without a second read that would only find nothing. A read that fills what it
// asked for reads again.
TEST(ChannelProtocolTest, ShortReadEndsTheInputEvent) {
    TStack stack(64);
    stack.channel.reads = {Unit("abc"), Unit("def")};
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_EQ(stack.channel.readSizes, std::vector<int>{64});
    EXPECT_EQ(stack.upper.units, std::vector<std::string>{"abc"});

    TStack full(8);
    full.channel.reads = {Unit("abcdefg"), Unit("x")};
    EXPECT_EQ(full.protocol.HandleInput(), 0);
    EXPECT_EQ(full.channel.readSizes, (std::vector<int>{8, 8}));
    EXPECT_EQ(full.upper.units, (std::vector<std::string>{"abcdefg", "x"}));
}

// A datagram channel: a push is one write of the whole window; each read replaces the buffer.
TEST(ChannelProtocolTest, DatagramChannelWritesWholeAndReadsReplace) {
    TStack stack(64, CT_DATAGRAM);
    EXPECT_EQ(stack.Push("abcd"), 0);
    stack.channel.writeBudget = 2;
    EXPECT_EQ(stack.Push("efgh"), -1);
    EXPECT_FALSE(stack.protocol.IsWriteBusy());

    stack.channel.reads = {
        "\x03"
        "ab"};
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_TRUE(stack.upper.units.empty());
    stack.channel.reads = {Unit("xyz")};
    EXPECT_EQ(stack.protocol.HandleInput(), 0);
    EXPECT_EQ(stack.upper.units, std::vector<std::string>{"xyz"});
}

}  // namespace
