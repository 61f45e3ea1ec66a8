#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeChannel.h"
#include "MOXLTestSupport.h"
#include "WireFixtures.h"
#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"

using fakes::Bytes;
using fakes::TBytes;
using moxltest::CCountingSubscriber;
using moxltest::Concat;
using moxltest::Frame;
using moxltest::Package;

namespace {

class CRecordingOwner : public CSessionCallback, public CMOXLSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override { ends.push_back(reason); }
    void OnSessionWarning(CSession*, int code, int param) override {
        warnings.push_back({code, param});
    }
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override {
        handled.push_back(package->TransactionId);
        sessions.push_back(session);
        return package->TransactionId == refuseTid ? -1 : 0;
    }
    DWORD refuseTid = 0;  // the handler refuses packages of this TID
    std::vector<int> ends;
    std::vector<std::pair<int, int>> warnings;
    std::vector<DWORD> handled;
    std::vector<CMOXLSession*> sessions;
};

// The tests' reactor: the requests for another pass at once can be read and taken back.
class CProbedReactor : public CSelectReactor {
public:
    bool TakePassRequest() {
        bool requested = m_bPassRequested;
        m_bPassRequested = false;
        return requested;
    }
};

// One thread waits until another opens the gate.
class CGate {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_opened.wait(guard, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// Stops the first sender that reaches the given point of its release of the send lock (the
// session's test seam) until the test resumes it.
class CReleaseStop {
public:
    explicit CReleaseStop(TSendReleasePoint point) {
        s_point = point;
        s_stop = this;
        g_pSendReleaseSeam = &Reached;
    }
    ~CReleaseStop() {
        g_pSendReleaseSeam = nullptr;
        s_stop = nullptr;
    }
    void WaitUntilStopped() { m_stopped.Wait(); }
    void Resume() { m_resumed.Open(); }

private:
    static void Reached(TSendReleasePoint point) {
        if (point != s_point || s_stop->m_taken.exchange(true)) return;
        s_stop->m_stopped.Open();
        s_stop->m_resumed.Wait();
    }

    static TSendReleasePoint s_point;
    static CReleaseStop* s_stop;
    std::atomic<bool> m_taken{false};
    CGate m_stopped;
    CGate m_resumed;
};
TSendReleasePoint CReleaseStop::s_point = SEND_RELEASE_DONE;
CReleaseStop* CReleaseStop::s_stop = nullptr;

// A package session on a scripted channel; the reactor does not run, so sent events are handled
// at once and the deletion when the test dispatches the queued events.
class MOXLSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel = new CFakeChannel(CT_STREAM, &deleted);
        session = new CMOXLSession(&reactor, channel);
        session->SetCallback(&owner);
        session->RegisterPackageHandler(&owner);
    }
    void TearDown() override {
        if (!deleted) delete session;
    }
    void Receive(const TBytes& bytes) {
        if (!bytes.empty()) channel->reads.emplace_back(bytes.begin(), bytes.end());
        session->HandleInput();
    }
    std::vector<TBytes> Written(bool* whole) {
        TBytes stream(channel->written.begin(), channel->written.end());
        return moxltest::PackagesIn(stream, whole);
    }
    // True when the reactor has been woken since it last acknowledged a wake-up.
    bool Woken() {
        pollfd wake = {reactor.GetWakeFd(), POLLIN, 0};
        return poll(&wake, 1, 0) == 1;
    }
    CMOXLPackage* Request(DWORD tid) {
        CMOXLPackage* package = session->CreatePackage();
        package->PreparePackage(tid, MOXL_CHAIN_LAST, MOXL_VERSION);
        return package;
    }
    void Queue(CCachedFlow& flow, int count) {
        for (int i = 0; i < count; i++) {
            TBytes record = Package(0, 0, 0x1001, 4, 0, static_cast<DWORD>(flow.GetCount()));
            flow.Append(record.data(), static_cast<int>(record.size()));
        }
    }

    CProbedReactor reactor;
    CRecordingOwner owner;
    bool deleted = false;
    CFakeChannel* channel = nullptr;
    CMOXLSession* session = nullptr;
};

// A direct send goes down the whole stack at once: package header, compression header, frame.
TEST_F(MOXLSessionTest, RequestPackageGoesDownTheWholeStack) {
    CMOXLPackage* package = session->CreatePackage();
    EXPECT_EQ(package->GetReserve(), 20 + 2 + 133);
    package->PreparePackage(0x00001001, MOXL_CHAIN_LAST, MOXL_VERSION);
    package->SequenceSeries = 1;
    package->SequenceNumber = 8;
    package->RequestId = 0x102;
    std::memcpy(package->AllocField(0x0012, 4), "\x01\x02\x03\x04", 4);
    EXPECT_EQ(session->SendRequestPackage(package), 0);
    package->Release();

    const unsigned char frameAndCompressHeader[] = {0x02, 0x00, 0x00, 0x1E, 0x01, 0x00};
    TBytes expected = Concat({Bytes(frameAndCompressHeader), Bytes(wire::kPackageOneField)});
    EXPECT_EQ(TBytes(channel->written.begin(), channel->written.end()), expected);
}

TEST_F(MOXLSessionTest, ReceivedPackagesGoToSubscribersOrTheHandler) {
    CCountingSubscriber privateTopic(2, 0);
    session->RegisterSubscriber(&privateTopic);
    Receive(Frame(Concat({Package(2, 1), Package(0, 0, 0x3001), Package(2, 3), Package(2, 2),
                          Package(4, 1, 0x1002)})));
    EXPECT_EQ(privateTopic.taken, (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(owner.handled, (std::vector<DWORD>{0x3001, 0x1002}));
    EXPECT_EQ(owner.sessions[0], session);
    EXPECT_TRUE(owner.ends.empty());

    session->SetCommPhaseNo(9);
    EXPECT_EQ(privateTopic.phase, 9);
    session->UnRegisterSubscriber(&privateTopic);
    Receive(Frame(Package(2, 1, 0x2002)));
    EXPECT_EQ(owner.handled.back(), 0x2002u);
}

// A handler that refuses a package cannot make the frame it came in arrive again: each package
// of the frame reaches the handler once, and the next frame follows without a stall.
TEST_F(MOXLSessionTest, RefusedPackageIsNeverDeliveredAgain) {
    owner.refuseTid = 0x1002;
    Receive(Frame(Concat({Package(0, 0, 0x1001), Package(0, 0, 0x1002), Package(0, 0, 0x1003)})));
    Receive(Frame(Package(0, 0, 0x1004)));
    EXPECT_EQ(owner.handled, (std::vector<DWORD>{0x1001, 0x1002, 0x1003, 0x1004}));
    EXPECT_TRUE(owner.ends.empty());
    EXPECT_EQ(session->GetChannelProtocol()->GetReceivePackage()->Length(), 0);
}

// A package too long for one frame is refused with -1 before a byte is written, whatever the
// compression method; the longest that fits goes out whole. Lengths are of the package in
// wire form (20-byte header, a 4-byte field header, the field).
TEST_F(MOXLSessionTest, PackageLongerThanAFrameIsRefusedBeforeAnythingIsWritten) {
    struct TCase {
        const char* name;
        unsigned char method;
        int fieldLength;
        int result;
    } cases[] = {
        {"4094 bytes, method 0", 0, 4094 - 24, 0},
        {"4095 bytes, method 0", 0, 4095 - 24, -1},
        {"6026-byte frame, method 0", 0, 6000, -1},
        {"4094 bytes, zero-run", 3, 4094 - 24, 0},
        {"4095 bytes of zeros, zero-run", 3, 4095 - 24, -1},
        {"6000-byte body, zero-run", 3, 6000 - 4, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        deleted = false;
        SetUp();
        session->SetCompressMethod(c.method);
        CMOXLPackage* package = CMOXLPackage::CreatePackage(1000);
        package->ConstructAllocate(8000, 1000);
        package->PreparePackage(0x1001, MOXL_CHAIN_LAST, MOXL_VERSION);
        char* field = package->AllocField(0x0001, static_cast<WORD>(c.fieldLength));
        std::memset(field, c.method == 3 && c.result < 0 ? 0 : 'f',
                    static_cast<size_t>(c.fieldLength));
        EXPECT_EQ(session->SendRequestPackage(package), c.result);
        package->Release();
        if (c.result < 0) {
            EXPECT_TRUE(channel->written.empty());
        } else if (c.method == 3) {
            // One frame: its content length (bytes 2 and 3) is all that follows the header.
            const std::string& w = channel->written;
            ASSERT_GT(w.size(), 4u);
            size_t content =
                (static_cast<unsigned char>(w[2]) << 8) | static_cast<unsigned char>(w[3]);
            EXPECT_EQ(content + 4, w.size());
            EXPECT_LE(content, 4096u);
        } else {
            bool whole = false;
            std::vector<TBytes> sent = Written(&whole);
            EXPECT_TRUE(whole);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].size(), 4094u);
        }
        EXPECT_TRUE(owner.ends.empty());
    }
}

// A queued record longer than any package is skipped and counted, never fatal; the records
// around it go out in order, a record of the longest package length among them.
TEST_F(MOXLSessionTest, QueuedRecordLongerThanAPackageIsSkipped) {
    CCachedFlow dialog(false, 0, 8192);
    std::vector<TBytes> records = {Package(0, 0, 0x1001, 4001 - 24),
                                   Package(0, 0, 0x1002, 4094 - 24),
                                   Package(0, 0, 0x1003, 4095 - 24), Package(0, 0, 0x1004)};
    for (TBytes& record : records) dialog.Append(record.data(), static_cast<int>(record.size()));
    session->Publish(&dialog, 1, 0);
    int readId = 0, writeId = 0;
    session->GetIds(&readId, &writeId);
    bool whole = false;
    std::vector<TBytes> sent = Written(&whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(moxltest::GetBE(sent[0], 4, 4), 0x1001u);
    EXPECT_EQ(moxltest::GetBE(sent[1], 4, 4), 0x1002u);
    EXPECT_EQ(moxltest::GetBE(sent[2], 4, 4), 0x1004u);
    EXPECT_EQ(moxltest::SequenceOf(sent[2]), 4u);
    EXPECT_EQ(session->GetMOXLProtocol()->GetPubEndPoint(1)->GetSkippedCount(), 1);
    EXPECT_TRUE(owner.ends.empty());
}

// Once the session has ended, a send is refused with -1 and writes nothing.
TEST_F(MOXLSessionTest, SendOnAnEndedSessionIsRefused) {
    session->Disconnect(0x2001);
    CMOXLPackage* package = session->CreatePackage();
    package->PreparePackage(0x1001, MOXL_CHAIN_LAST, MOXL_VERSION);
    size_t before = channel->written.size();
    EXPECT_EQ(session->SendRequestPackage(package), -1);
    EXPECT_EQ(channel->written.size(), before);
    package->Release();
    reactor.DispatchEvents();
    EXPECT_TRUE(deleted);
}

// End reasons from every layer reach the owner unchanged; the warning leaves the session up.
TEST_F(MOXLSessionTest, LayerEventsBecomeTheEndReasonUnchanged) {
    const int reasons[] = {0x1001, 0x1002, 0x2001, 0x2002, 0x2003, 0xA001};
    for (int reason : reasons) {
        SCOPED_TRACE(reason);
        if (deleted) SetUp();
        deleted = false;
        owner.ends.clear();
        session->HandleEvent(0x2101, 61, nullptr);
        EXPECT_TRUE(owner.ends.empty());
        session->HandleEvent(reason, 0, nullptr);
        EXPECT_EQ(owner.ends, std::vector<int>{reason});
        reactor.DispatchEvents();
        EXPECT_TRUE(deleted);
    }
    EXPECT_EQ(owner.warnings.size(), 6u);
    EXPECT_EQ(owner.warnings[0], std::make_pair(0x2101, 61));
}

// The layers' own findings end the session: a malformed package, a malformed frame, a peer
// that closes.
TEST_F(MOXLSessionTest, MalformedInputEndsTheSession) {
    struct TCase {
        const char* name;
        TBytes bytes;
        int reason;
    };
    const TCase cases[] = {
        {"content past the body", Frame(Bytes(wire::kPackageContentPastBody)), 0xA001},
        {"frame content above 4096", {0x02, 0x00, 0x10, 0x01}, 0x2003},
        {"peer closed", {}, 0x1001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (deleted) SetUp();
        deleted = false;
        owner.ends.clear();
        owner.handled.clear();
        if (c.bytes.empty()) channel->peerClosed = true;
        Receive(c.bytes);
        EXPECT_EQ(owner.ends, std::vector<int>{c.reason});
        EXPECT_TRUE(owner.handled.empty());
        reactor.DispatchEvents();
        EXPECT_TRUE(deleted);
    }
}

// Publication runs from GetIds only while the channel has nothing waiting, 40 packages per
// series at a time.
TEST_F(MOXLSessionTest, PublishesOnlyWhenTheChannelIsIdle) {
    CCachedFlow dialog(false, 0, 8192);
    Queue(dialog, 100);
    session->Publish(&dialog, 1, 0);
    channel->writeBudget = 0;  // the socket takes nothing for now
    int readId = 0, writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(writeId, 7);  // the 40 packages wait in the cache
    session->GetIds(&readId, &writeId);
    channel->writeBudget = LONG_MAX;
    while (session->IsChannelWriteBusy()) session->HandleOutput();
    bool whole = false;
    std::vector<TBytes> sent = Written(&whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(sent.size(), 40u);
    EXPECT_EQ(moxltest::SequenceOf(sent.front()), 1u);
    EXPECT_EQ(moxltest::SequenceOf(sent.back()), 40u);

    session->GetIds(&readId, &writeId);  // idle: the next 40 leave (and the socket takes them)
    EXPECT_EQ(Written(&whole).size(), 80u);
    session->UnPublish(1);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(Written(&whole).size(), 80u);
}

// The packages of one publication pass leave in one write, not one write each.
TEST_F(MOXLSessionTest, PublicationPassLeavesInOneWrite) {
    CCachedFlow dialog(false, 0, 8192);
    Queue(dialog, 50);
    session->Publish(&dialog, 1, 0);
    int readId = 0, writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(channel->writeSizes.size(), 1u);
    bool whole = false;
    std::vector<TBytes> sent = Written(&whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(sent.size(), 40u);
    EXPECT_EQ(moxltest::SequenceOf(sent.back()), 40u);
}

// While a sender holds the send lock (a long run of packages) the publication neither waits for
// it nor watches the socket, which stays writable and would bring pass after pass: the sender's
// release wakes the reactor, and the next pass publishes what is queued. A release that no
// publication waited for wakes nothing.
TEST_F(MOXLSessionTest, PublicationBehindASenderWaitsForItsWakeUp) {
    CCachedFlow dialog(false, 0, 8192);
    Queue(dialog, 3);
    session->Publish(&dialog, 1, 0);
    reactor.AcknowledgeWakeUp();
    ASSERT_FALSE(Woken());
    session->LockSend();
    int readId = 0, writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(readId, 7);
    EXPECT_EQ(writeId, 0);
    EXPECT_TRUE(channel->written.empty());
    EXPECT_FALSE(Woken());
    session->UnlockSend();
    EXPECT_TRUE(Woken());
    reactor.AcknowledgeWakeUp();
    session->GetIds(&readId, &writeId);
    bool whole = false;
    EXPECT_EQ(Written(&whole).size(), 3u);
    EXPECT_TRUE(whole);

    session->LockSend();
    session->UnlockSend();
    EXPECT_FALSE(Woken());
}

// A sender stopped right after it has released the send lock while the session is ended and
// deleted as its reactor would (the deletion waits only for the lock): the sender leaves without
// touching the deleted session, and still wakes the reactor when a publication found the lock
// held during its send.
TEST_F(MOXLSessionTest, SenderLeavingTheSendLockTouchesNothingOfADeletedSession) {
    for (bool publicationWaits : {false, true}) {
        SCOPED_TRACE(publicationWaits ? "a publication waits" : "no publication waits");
        if (deleted) SetUp();
        deleted = false;
        CCachedFlow dialog(false, 0, 8192);
        Queue(dialog, 3);
        session->Publish(&dialog, 1, 0);
        reactor.AcknowledgeWakeUp();
        CMOXLPackage* package = Request(0x1001);
        CReleaseStop stop(SEND_RELEASE_DONE);
        CGate holding;
        CGate tried;
        std::thread sender([&] {
            if (!publicationWaits) {
                EXPECT_EQ(session->SendRequestPackage(package), 0);
                return;
            }
            CMOXLSendGuard guard(session);
            holding.Open();
            tried.Wait();
            EXPECT_EQ(session->SendRequestPackageNoLock(package), 0);
        });
        if (publicationWaits) {
            holding.Wait();
            int readId = 0, writeId = 0;
            session->GetIds(&readId, &writeId);
            tried.Open();
        }
        stop.WaitUntilStopped();
        session->Disconnect(0x2001);
        reactor.DispatchEvents();
        EXPECT_TRUE(deleted);
        reactor.AcknowledgeWakeUp();  // the deletion's own
        stop.Resume();
        sender.join();
        package->Release();
        EXPECT_EQ(Woken(), publicationWaits);
        reactor.AcknowledgeWakeUp();
    }
}

// A publication that meets a sender in the middle of its release (its wake-up decided, the lock
// not yet released) is not left waiting for a wake-up that may never come. Once the next sender
// holds the lock past its start, the publication waits for that sender's wake-up without asking
// for pass after pass.
TEST_F(MOXLSessionTest, PublicationMeetingASenderInItsReleaseIsNotLeftWaiting) {
    CCachedFlow dialog(false, 0, 8192);
    Queue(dialog, 3);
    session->Publish(&dialog, 1, 0);
    reactor.AcknowledgeWakeUp();
    CMOXLPackage* package = Request(0x1001);
    bool whole = false;
    {
        CReleaseStop stop(SEND_RELEASE_DECIDED);
        std::thread sender([&] { EXPECT_EQ(session->SendRequestPackage(package), 0); });
        stop.WaitUntilStopped();
        int readId = 0, writeId = 0;
        session->GetIds(&readId, &writeId);
        EXPECT_EQ(Written(&whole).size(), 1u);  // the sender's package alone
        stop.Resume();
        sender.join();
    }
    // Either the next pass comes at once or the sender woke the reactor.
    EXPECT_TRUE(reactor.TakePassRequest() || Woken());
    reactor.AcknowledgeWakeUp();
    int readId = 0, writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(Written(&whole).size(), 4u);

    // A sender takes the lock right after another's release.
    Queue(dialog, 2);
    EXPECT_EQ(session->SendRequestPackage(package), 0);
    session->LockSend();
    session->GetIds(&readId, &writeId);
    EXPECT_FALSE(reactor.TakePassRequest());
    EXPECT_FALSE(Woken());
    EXPECT_EQ(session->SendRequestPackageNoLock(package), 0);
    session->UnlockSend();
    EXPECT_TRUE(Woken());
    reactor.AcknowledgeWakeUp();
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(Written(&whole).size(), 8u);
    EXPECT_TRUE(whole);
    package->Release();
}

// An orderly close hands what is queued to the channel before closing it; a failure close does
// not.
TEST_F(MOXLSessionTest, OrderlyCloseSendsQueuedPackagesFirst) {
    struct TCase {
        int reason;
        size_t sent;
    };
    const TCase cases[] = {{0, 3}, {0x1001, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reason);
        if (deleted) SetUp();
        deleted = false;
        CCachedFlow dialog(false, 0, 8192);
        Queue(dialog, 3);
        session->Publish(&dialog, 1, 0);
        session->Disconnect(c.reason);
        bool whole = false;
        EXPECT_EQ(Written(&whole).size(), c.sent);
        EXPECT_TRUE(whole);
        EXPECT_EQ(session->GetMOXLProtocol()->GetPubEndPoint(1), nullptr);
        session->Disconnect(0);  // a second Disconnect does nothing
        EXPECT_EQ(owner.ends.size(), 1u);
        owner.ends.clear();
        reactor.DispatchEvents();
        EXPECT_TRUE(deleted);
    }
}

}  // namespace
