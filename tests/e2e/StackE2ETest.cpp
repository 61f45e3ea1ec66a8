// The client's package session against the local test front over loopback TCP: scripted
// request and response, published series, in-order delivery, frames split and merged across
// writes, a front that stops reading, and every way a session ends, each reason passed on as is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "E2EClient.h"
#include "TestFront.h"
#include "WireFixtures.h"

using e2e::CE2EClient;
using testfront::CTestFront;
using testfront::MakePackage;
using testfront::TBytes;
using testfront::TFrontPackage;

namespace {

// Record bytes that exercise the zero-run coding: runs of zeros of every length and bytes in
// the escaped range 0xE0 to 0xEF among ordinary ones.
TBytes Record(size_t size, unsigned seed) {
    TBytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        unsigned k = static_cast<unsigned>(i) * 7 + seed;
        bytes[i] = static_cast<unsigned char>(k % 3 == 0 ? 0 : k % 5 == 0 ? 0xE0 + k % 16 : k);
    }
    return bytes;
}

std::vector<DWORD> Sequences(const std::vector<TFrontPackage>& packages) {
    std::vector<DWORD> sequences;
    for (const TFrontPackage& p : packages) sequences.push_back(p.sequence);
    return sequences;
}

std::vector<std::string> Labels(const std::vector<TFrontPackage>& packages) {
    std::vector<std::string> labels;
    for (const TFrontPackage& p : packages)
        labels.emplace_back(p.fields.empty()
                                ? ""
                                : std::string(p.fields[0].bytes.begin(), p.fields[0].bytes.end()));
    return labels;
}

class StackE2ETest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(front.Start()); }

    // A client connected to the front and accepted by it as client number index.
    std::unique_ptr<CE2EClient> Connect() {
        std::unique_ptr<CE2EClient> client(new CE2EClient);
        EXPECT_TRUE(client->Connect(front.GetPort()));
        EXPECT_TRUE(front.WaitForClients(++m_nClients));
        return client;
    }
    int LastIndex() const { return m_nClients - 1; }

    CTestFront front;

private:
    int m_nClients = 0;
};

TEST_F(StackE2ETest, RequestsAreAnsweredByTheScriptWithTheirRequestId) {
    TFrontPackage reply =
        MakePackage(0x1002).Field(0x0000, Record(85, 1)).Field(0x0012, Record(532, 2));
    front.OnRequest(0x1001, {reply});
    TFrontPackage part = MakePackage(0x2002).Field(0x0401, Record(847, 3));
    part.series = 1;
    part.chain = 'C';
    TFrontPackage last = part;
    last.chain = 'L';
    front.OnRequest(0x2001, {part, last});
    auto client = Connect();

    // Sent at once, outside any series: the reply comes to the package handler.
    TFrontPackage request = MakePackage(0x1001, 77).Field(0x0400, Record(392, 4));
    ASSERT_EQ(0, client->Send(request));
    ASSERT_TRUE(client->WaitForHandled(1));
    TFrontPackage handled = client->Handled()[0];
    EXPECT_EQ(0x1002u, handled.tid);
    EXPECT_EQ(77u, handled.requestId);
    EXPECT_EQ(0, handled.series);
    EXPECT_EQ(reply.fields, handled.fields);
    std::vector<TFrontPackage> received = front.Received();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(0x1001u, received[0].tid);
    EXPECT_EQ(77u, received[0].requestId);
    EXPECT_EQ(request.fields, received[0].fields);

    // Queued on the dialog flow: published as series 1, numbered 1 and 2; the replies come on
    // series 1, numbered by the front, to the series' subscriber.
    client->Queue(MakePackage(0x2001, 500).Field(0x0400, Record(392, 5)));
    client->Queue(MakePackage(0x2001, 501));
    ASSERT_TRUE(client->WaitForTaken(1, 4));
    received = front.Received();
    ASSERT_EQ(3u, received.size());
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(1, received[i].series);
        EXPECT_EQ(i, received[i].sequence);
        EXPECT_EQ(499u + i, received[i].requestId);
    }
    std::vector<TFrontPackage> taken = client->Taken(1);
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4}), Sequences(taken));
    const DWORD ids[] = {500, 500, 501, 501};
    const unsigned char chains[] = {'C', 'L', 'C', 'L'};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(ids[i], taken[i].requestId);
        EXPECT_EQ(chains[i], taken[i].chain);
        EXPECT_EQ(part.fields, taken[i].fields);
    }
}

TEST_F(StackE2ETest, PublishedSeriesArriveInOrderAtEveryClient) {
    auto first = Connect();
    auto second = Connect();
    for (int i = 1; i <= 4; i++)
        front.Publish(2, MakePackage(0x9001).Field(0x0001, "tick " + std::to_string(i)));
    // More than one publication pass holds.
    const size_t kMany = 100;
    for (size_t i = 1; i <= kMany; i++)
        front.Publish(3, MakePackage(0x9002).Field(0x0012, Record(532, static_cast<unsigned>(i))));

    for (CE2EClient* client : {first.get(), second.get()}) {
        ASSERT_TRUE(client->WaitForTaken(2, 4));
        std::vector<TFrontPackage> ticks = client->Taken(2);
        EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4}), Sequences(ticks));
        EXPECT_EQ((std::vector<std::string>{"tick 1", "tick 2", "tick 3", "tick 4"}),
                  Labels(ticks));
        ASSERT_TRUE(client->WaitForTaken(3, kMany));
        std::vector<TFrontPackage> many = client->Taken(3);
        ASSERT_EQ(kMany, many.size());
        for (size_t i = 0; i < kMany; i++) {
            EXPECT_EQ(i + 1, many[i].sequence);
            EXPECT_EQ(Record(532, static_cast<unsigned>(i + 1)), many[i].fields.at(0).bytes);
        }
    }
}

// Duplicates and gaps are dropped; each package that is next in sequence is taken, also when it
// follows dropped ones.
TEST_F(StackE2ETest, OutOfOrderPackagesOfASeriesAreDropped) {
    auto client = Connect();
    const struct {
        DWORD sequence;
        const char* label;
    } sent[] = {{1, "a"}, {3, "early"}, {2, "b"}, {2, "again"}, {3, "c"}, {5, "gap"}, {4, "d"}};
    for (const auto& s : sent) {
        TFrontPackage package = MakePackage(0x9003).Field(0x0001, s.label);
        package.series = 3;
        package.sequence = s.sequence;
        ASSERT_TRUE(front.Send(0, package));
    }
    ASSERT_TRUE(front.Send(0, MakePackage(0x9999)));  // behind them, outside any series
    ASSERT_TRUE(client->WaitForHandled(1));
    std::vector<TFrontPackage> taken = client->Taken(3);
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4}), Sequences(taken));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Labels(taken));
}

// Each way the front ends or breaks the connection reaches the client's session callback with
// its own reason; what the front sent before is delivered first; the session is deleted after.
TEST_F(StackE2ETest, SessionEndReasonsArePassedOnUnchanged) {
    const TBytes before = testfront::FramesOf({MakePackage(0x7001, 1)});
    auto then = [&](const TBytes& fault) {
        TBytes bytes = before;
        bytes.insert(bytes.end(), fault.begin(), fault.end());
        return bytes;
    };
    const struct {
        const char* name;
        TBytes raw;  // empty: the front closes instead
        int reason;
    } cases[] = {
        {"front closes", {}, 0x1001},
        {"content length 4097", then({0x02, 0x00, 0x10, 0x01}), 0x2003},
        {"extension length 1", then({0x00, 0x01, 0x00, 0x00}), 0x2003},
        {"extension length 128", then({0x00, 0x80, 0x00, 0x00}), 0x2003},
        {"package content past its body",
         then(testfront::FrameBytes(TBytes(std::begin(wire::kPackageContentPastBody),
                                           std::end(wire::kPackageContentPastBody)))),
         0xA001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        int index = LastIndex();
        if (c.raw.empty()) {
            ASSERT_TRUE(front.SendRaw(index, before));
            ASSERT_TRUE(front.Close(index));
        } else {
            ASSERT_TRUE(front.SendRaw(index, c.raw));
        }
        ASSERT_TRUE(client->WaitForEnd());
        EXPECT_EQ(c.reason, client->EndReason());
        ASSERT_EQ(1u, client->Handled().size());
        EXPECT_EQ(0x7001u, client->Handled()[0].tid);
        EXPECT_TRUE(client->WaitForDeleted());
        ASSERT_TRUE(front.WaitForEnd(index));
        EXPECT_EQ(c.raw.empty() ? 0 : 0x1001, front.EndReason(index));
    }
}

// A front that sends nothing, keep-alives included: the client warns after more than 60 silent
// seconds and ends after more than 120, on its own clock.
TEST_F(StackE2ETest, ASilentFrontIsWarnedAboutThenLeft) {
    auto client = Connect();
    // The last thing the front says; everything it sent before (its interval announcement) has
    // been read once this has arrived.
    ASSERT_TRUE(front.Send(0, MakePackage(0x7001)));
    ASSERT_TRUE(client->WaitForHandled(1));
    ASSERT_TRUE(front.GoSilent(0));
    client->Advance(61);
    ASSERT_TRUE(client->WaitForWarnings(1));
    EXPECT_EQ(std::vector<int>{61}, client->Warnings());
    EXPECT_EQ(-1, client->EndReason());
    client->Advance(60);
    ASSERT_TRUE(client->WaitForEnd());
    EXPECT_EQ(0x2001, client->EndReason());
    EXPECT_TRUE(client->WaitForDeleted());
}

// The same packages put on the wire one byte at a time, in small and odd chunks, across frame
// boundaries and all in one write (with two packages in one frame among them) arrive whole and in
// order.
TEST_F(StackE2ETest, FramesSplitAndMergedAcrossWritesArriveWhole) {
    auto client = Connect();
    std::vector<TFrontPackage> expected;
    auto stream = [&](const std::vector<size_t>& sizes, DWORD firstId) {
        std::vector<TFrontPackage> packages;
        for (size_t i = 0; i < sizes.size(); i++) {
            TFrontPackage p =
                MakePackage(0x6000 + static_cast<DWORD>(i), firstId + static_cast<DWORD>(i));
            if (sizes[i] > 0)
                p.Field(0x0005, Record(sizes[i] - 1, static_cast<unsigned>(firstId + i)));
            packages.push_back(p);
        }
        // The first two share one frame; every other package has a frame of its own.
        TBytes two = testfront::PackageBytes(packages[0]);
        TBytes second = testfront::PackageBytes(packages[1]);
        two.insert(two.end(), second.begin(), second.end());
        TBytes bytes = testfront::FrameBytes(two);
        TBytes rest =
            testfront::FramesOf(std::vector<TFrontPackage>(packages.begin() + 2, packages.end()));
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        expected.insert(expected.end(), packages.begin(), packages.end());
        return bytes;
    };
    const std::vector<size_t> small = {0, 1, 18, 200};
    const std::vector<size_t> large = {18, 1, 1000, 4071, 2000, 3000, 0, 4071};
    const struct {
        std::vector<size_t> sizes;
        std::vector<int> chunks;
    } rounds[] = {{small, {1}}, {large, {2, 3, 5, 7, 11, 13}}, {large, {4099}}, {large, {}}};
    DWORD id = 0;
    for (const auto& round : rounds) {
        TBytes bytes = stream(round.sizes, id);
        id += static_cast<DWORD>(round.sizes.size());
        ASSERT_TRUE(front.SendRaw(0, bytes, round.chunks, 50));
    }
    ASSERT_TRUE(client->WaitForHandled(expected.size()));
    std::vector<TFrontPackage> handled = client->Handled();
    ASSERT_EQ(expected.size(), handled.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(testfront::PackageBytes(expected[i]), testfront::PackageBytes(handled[i]));
    }
    EXPECT_EQ(-1, client->EndReason());
}

// While the front reads nothing, the client's sends neither block nor fail: what the socket does
// not take waits in the session's send buffer, and all of it arrives, in order, once the front
// reads again.
TEST_F(StackE2ETest, AFrontThatStopsReadingGetsTheBacklogLater) {
    auto client = Connect();
    ASSERT_TRUE(front.StopReading(0, true));
    DWORD sent = 0;
    DWORD extra = 0;
    while (extra < 100 && sent < 50000) {
        ASSERT_EQ(0, client->Send(MakePackage(0x1001, sent).Field(0x0005, Record(3970, sent))));
        sent++;
        if (client->IsWriteBusy()) extra++;
    }
    ASSERT_EQ(100u, extra);
    EXPECT_EQ(-1, client->EndReason());
    EXPECT_EQ(0, front.ReceivedCount());

    ASSERT_TRUE(front.StopReading(0, false));
    ASSERT_TRUE(front.WaitForReceived(sent, 60000));
    std::vector<TFrontPackage> received = front.Received(0);
    ASSERT_EQ(sent, received.size());
    for (DWORD i = 0; i < sent; i++) {
        ASSERT_EQ(i, received[i].requestId);
        ASSERT_EQ(Record(3970, i), received[i].fields.at(0).bytes);
    }
}

}  // namespace
