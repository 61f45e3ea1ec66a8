// The local test front seen from a plain socket: what it puts on the wire is compared with bytes
// written by hand from the frame, compression and package layouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "RawClient.h"
#include "TestFront.h"
#include "WireFixtures.h"

using testfront::CTestFront;
using testfront::MakePackage;
using testfront::TBytes;
using testfront::TFrontPackage;

namespace {

template <size_t N>
TBytes Bytes(const unsigned char (&bytes)[N]) {
    return TBytes(bytes, bytes + N);
}

unsigned BE(const TBytes& bytes, size_t at, int length) {
    unsigned value = 0;
    for (int i = 0; i < length; i++) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

// A connected raw client whose front has accepted it and whose heartbeat-interval announcement
// has been read.
std::unique_ptr<CRawClient> Connect(CTestFront& front, int index) {
    std::unique_ptr<CRawClient> client(new CRawClient(front.GetPort()));
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(front.WaitForClients(index + 1));
    EXPECT_EQ(Bytes(wire::kHeartbeatInterval39Frame),
              client->Read(sizeof(wire::kHeartbeatInterval39Frame)));
    return client;
}

TEST(TestFrontTest, ListensOnAPortOfItsOwnAndRefusesATakenOne) {
    CTestFront front;
    ASSERT_TRUE(front.Start(0));
    EXPECT_GT(front.GetPort(), 0);
    CTestFront second;
    EXPECT_FALSE(second.Start(front.GetPort()));
    EXPECT_EQ(0, second.GetPort());

    auto client = Connect(front, 0);  // the announcement of a 39-second interval comes first
    EXPECT_EQ(1, front.ClientCount());
    EXPECT_TRUE(front.IsConnected(0));
    EXPECT_EQ(-1, front.EndReason(0));
}

// A request of TID 0x1001 answered by a table entry: the reply echoes the request id 0x102, and
// goes out plain or zero-run encoded by the front's compression method.
TEST(TestFrontTest, AnswersARequestByItsTable) {
    const unsigned char kReplyPlain[] = {
        0x02, 0x00, 0x00, 0x1E, 0x01, 0x00,                          // frame, upper 1, method 0
        0x34, 'L',  0x00, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00,  // series 0, TID 0x1002
        0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x01, 0x02,  // 1 field, 8 bytes, id 0x102
        0x00, 0x12, 0x00, 0x04, 0x09, 0x08, 0x07, 0x06};
    const unsigned char kReplyZeroRun[] = {
        0x02, 0x00, 0x00, 0x16, 0x01, 0x03,  // frame, upper 1, method 3
        0x34, 'L',  0xE4, 0x10, 0x02, 0xE5, 0x01, 0xE1, 0x08, 0xE2,
        0x01, 0x02, 0xE1, 0x12, 0xE1, 0x04, 0x09, 0x08, 0x07, 0x06};
    struct {
        unsigned char method;
        TBytes reply;
    } cases[] = {{0, Bytes(kReplyPlain)}, {3, Bytes(kReplyZeroRun)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        CTestFront front;
        front.SetCompressMethod(c.method);
        front.OnRequest(0x1001, {MakePackage(0x1002).Field(0x0012, TBytes{9, 8, 7, 6})});
        ASSERT_TRUE(front.Start());
        auto client = Connect(front, 0);

        ASSERT_TRUE(client->Write(testfront::FrameBytes(Bytes(wire::kPackageOneField))));
        EXPECT_EQ(c.reply, client->NextFrame());
        std::vector<TFrontPackage> received = front.Received();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(0x1001u, received[0].tid);
        EXPECT_EQ(1, received[0].series);
        EXPECT_EQ(8u, received[0].sequence);
        EXPECT_EQ(0x102u, received[0].requestId);
        ASSERT_EQ(1u, received[0].fields.size());
        EXPECT_EQ(0x0012, received[0].fields[0].fid);
        EXPECT_EQ((TBytes{1, 2, 3, 4}), received[0].fields[0].bytes);
    }
}

// Replies on a series are numbered per connection: the second request's replies go on where the
// first's stopped, and another connection starts again at 1.
TEST(TestFrontTest, ScriptRepliesAreNumberedPerConnection) {
    CTestFront front;
    front.SetCompressMethod(0);
    front.SetScript([](int client, const TFrontPackage& request) {
        TFrontPackage first = MakePackage(request.tid + 1);
        first.series = 1;
        first.chain = 'C';
        first.Field(0x0001, TBytes{static_cast<unsigned char>(client)});
        TFrontPackage last = first;
        last.chain = 'L';
        return std::vector<TFrontPackage>{first, last};
    });
    ASSERT_TRUE(front.Start());
    auto a = Connect(front, 0);
    auto b = Connect(front, 1);
    TFrontPackage request = MakePackage(0x2001, 41);

    struct {
        CRawClient* client;
        unsigned sequences[2];
        unsigned char clientByte;
    } steps[] = {{a.get(), {1, 2}, 0}, {a.get(), {3, 4}, 0}, {b.get(), {1, 2}, 1}};
    for (const auto& step : steps) {
        ASSERT_TRUE(step.client->Write(testfront::FramesOf({request})));
        for (int i = 0; i < 2; i++) {
            TBytes frame = step.client->NextFrame();
            std::vector<TBytes> packages = PackagesOfFrame(frame);
            ASSERT_EQ(1u, packages.size());
            const TBytes& p = packages[0];
            EXPECT_EQ(i == 0 ? 'C' : 'L', p[1]);
            EXPECT_EQ(1u, BE(p, 2, 2));                 // series
            EXPECT_EQ(0x2002u, BE(p, 4, 4));            // TID
            EXPECT_EQ(step.sequences[i], BE(p, 8, 4));  // sequence number
            EXPECT_EQ(41u, BE(p, 16, 4));               // request id echoed
            EXPECT_EQ(step.clientByte, p.back());
        }
    }
}

TEST(TestFrontTest, PublishesTopicsToEveryConnectionFromTheFirstRecord) {
    CTestFront front;
    front.SetCompressMethod(0);
    ASSERT_TRUE(front.Start());
    front.Publish(2, MakePackage(0x9001).Field(0x0001, "one"));
    front.Publish(2, MakePackage(0x9001).Field(0x0001, "two"));
    auto early = Connect(front, 0);
    std::vector<unsigned> earlySequences;
    for (int i = 0; i < 2; i++)
        earlySequences.push_back(BE(PackagesOfFrame(early->NextFrame())[0], 8, 4));
    front.Publish(2, MakePackage(0x9001).Field(0x0001, "three"));
    earlySequences.push_back(BE(PackagesOfFrame(early->NextFrame())[0], 8, 4));
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), earlySequences);

    auto late = Connect(front, 1);
    for (unsigned expected = 1; expected <= 3; expected++) {
        std::vector<TBytes> packages = PackagesOfFrame(late->NextFrame());
        ASSERT_EQ(1u, packages.size());
        EXPECT_EQ(2u, BE(packages[0], 2, 2));
        EXPECT_EQ(expected, BE(packages[0], 8, 4));
    }
}

TEST(TestFrontTest, RawBytesArriveUnchangedWhateverTheChunks) {
    std::vector<TFrontPackage> packages;
    for (DWORD i = 0; i < 3; i++)
        packages.push_back(MakePackage(0x3000 + i, i).Field(0x0005, TBytes(50, 0)));
    TBytes bytes = testfront::FramesOf(packages);
    const std::vector<int> chunkings[] = {{}, {1}, {1, 5, 2}, {7, 300}};
    CTestFront front;
    ASSERT_TRUE(front.Start());
    for (size_t i = 0; i < sizeof(chunkings) / sizeof(chunkings[0]); i++) {
        SCOPED_TRACE(i);
        auto client = Connect(front, static_cast<int>(i));
        ASSERT_TRUE(front.SendRaw(static_cast<int>(i), bytes, chunkings[i], 50));
        EXPECT_EQ(bytes, client->Read(bytes.size()));
    }
}

TEST(TestFrontTest, CloseEndsThatConnectionOnly) {
    CTestFront front;
    ASSERT_TRUE(front.Start());
    auto a = Connect(front, 0);
    auto b = Connect(front, 1);
    ASSERT_TRUE(front.Close(1));
    EXPECT_TRUE(b->WaitClosed());
    ASSERT_TRUE(front.WaitForEnd(1));
    EXPECT_EQ(0, front.EndReason(1));
    EXPECT_FALSE(front.IsConnected(1));
    EXPECT_FALSE(front.Send(1, MakePackage(0x1000)));
    EXPECT_FALSE(front.Close(1));
    EXPECT_TRUE(front.IsConnected(0));
    EXPECT_TRUE(front.Send(0, MakePackage(0x1000)));
    EXPECT_FALSE(a->NextFrame().empty());
}

// After GoSilent a scripted request is still read but not answered: the raw marker sent after
// the request was handled is the next thing on the wire.
TEST(TestFrontTest, ASilentConnectionIsReadButNotAnswered) {
    CTestFront front;
    front.OnRequest(0x1001, {MakePackage(0x1002)});
    ASSERT_TRUE(front.Start());
    auto client = Connect(front, 0);
    ASSERT_TRUE(front.GoSilent(0));
    EXPECT_FALSE(front.Send(0, MakePackage(0x1000)));

    ASSERT_TRUE(client->Write(testfront::FrameBytes(Bytes(wire::kPackageOneField))));
    ASSERT_TRUE(front.WaitForReceived(1));
    TBytes marker = Bytes(wire::kTypeTwoAbcFrame);
    ASSERT_TRUE(front.SendRaw(0, marker));
    EXPECT_EQ(marker, client->NextFrame());
    EXPECT_TRUE(front.IsConnected(0));
}

// While the front does not read, a writer fills the socket buffers and then waits; once reading
// resumes every package arrives, in order.
TEST(TestFrontTest, StoppedReadingHoldsTheBacklogUntilResumed) {
    CTestFront front;
    ASSERT_TRUE(front.Start());
    auto client = Connect(front, 0);
    ASSERT_TRUE(front.StopReading(0, true));

    int flags = fcntl(client->GetSocket(), F_GETFL);
    ASSERT_EQ(0, fcntl(client->GetSocket(), F_SETFL, flags | O_NONBLOCK));
    TBytes pending;
    DWORD frames = 0;
    bool full = false;
    while (!full && frames < 100000) {
        pending =
            testfront::FramesOf({MakePackage(0x1001, frames).Field(0x0001, TBytes(3000, 0x5A))});
        frames++;
        ssize_t n = send(client->GetSocket(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
        ASSERT_GE(n, 0);
        if (static_cast<size_t>(n) < pending.size()) {
            full = true;
            pending.erase(pending.begin(), pending.begin() + n);
        }
    }
    ASSERT_TRUE(full);
    EXPECT_EQ(0, front.ReceivedCount());

    ASSERT_TRUE(front.StopReading(0, false));
    ASSERT_EQ(0, fcntl(client->GetSocket(), F_SETFL, flags));
    ASSERT_TRUE(client->Write(pending));
    ASSERT_TRUE(front.WaitForReceived(frames));
    std::vector<TFrontPackage> received = front.Received(0);
    ASSERT_EQ(frames, received.size());
    for (DWORD i = 0; i < frames; i++) EXPECT_EQ(i, received[i].requestId);
}

// A client that reads slowly: its requests' replies fill the socket buffers (a few MiB on
// loopback) and the front's send cache (a 4 MiB high-water mark), so the connection refuses
// replies for a while. Every reply
// still arrives, numbered 1, 2, ... on its series without a gap, in the order of the requests.
TEST(TestFrontTest, ASlowReaderGetsEveryReplyInOrder) {
    const DWORD kRequests = 60;
    const DWORD kRepliesPerRequest = 100;  // 6000 replies of 3900 bytes, about 23 MB
    CTestFront front;
    front.SetCompressMethod(0);
    front.SetRecording(false);
    front.SetScript([&](int, const TFrontPackage& request) {
        std::vector<TFrontPackage> replies;
        for (DWORD i = 0; i < kRepliesPerRequest; i++) {
            TFrontPackage reply = MakePackage(0x2002);
            reply.series = 1;
            reply.chain = i + 1 < kRepliesPerRequest ? 'C' : 'L';
            reply.Field(0x0001, TBytes(3900, static_cast<unsigned char>(i)));
            replies.push_back(reply);
        }
        (void)request;
        return replies;
    });
    ASSERT_TRUE(front.Start());
    auto client = Connect(front, 0);

    std::vector<TFrontPackage> requests;
    for (DWORD i = 0; i < kRequests; i++) requests.push_back(MakePackage(0x2001, i));
    ASSERT_TRUE(client->Write(testfront::FramesOf(requests)));
    // Reading starts only once the front has answered every request.
    ASSERT_TRUE(front.WaitForReceived(kRequests));

    for (DWORD n = 0; n < kRequests * kRepliesPerRequest; n++) {
        TBytes frame = client->NextFrame();
        ASSERT_FALSE(frame.empty()) << "reply " << n + 1 << " did not come";
        std::vector<TBytes> packages = PackagesOfFrame(frame);
        ASSERT_EQ(1u, packages.size());
        const TBytes& p = packages[0];
        ASSERT_EQ(1u, BE(p, 2, 2));                           // series
        ASSERT_EQ(n + 1, BE(p, 8, 4));                        // sequence number, no gap
        ASSERT_EQ(n / kRepliesPerRequest, BE(p, 16, 4));      // request id: in request order
        ASSERT_EQ(n % kRepliesPerRequest, p.back() & 0xffu);  // reply order within the request
    }
    EXPECT_TRUE(front.IsConnected(0));
}

}  // namespace
