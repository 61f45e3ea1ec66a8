// The multicast receiver inside a network namespace of the test's own (loopback up with
// multicast; no traffic leaves the namespace): the group announced, the sender check, the first
// datagram's channel-ready notice, heartbeats, the end of the TCP session, and announcements
// whose group or port cannot be used here. The engine is a recording sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HeldFullQueue.h"
#include "IntakeTestSupport.h"
#include "NetNamespace.h"
#include "StdoutTap.h"
#include "TestFrontUdp.h"
#include "Wait.h"
#include "userapi_ka/MulticastMDUserApiImplBase.h"

namespace {

const char kGroup[] = "239.255.7.9";
const char kSource[] = "127.0.0.1";

class CRecordingSink : public CQometMdReceiverSink {
public:
    void OnMarketDataRecord(CUdpMDPackage* record, const CQometMulticastFilter* filter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.emplace_back(record->Address(), static_cast<size_t>(record->Length()));
        m_filtered = filter != nullptr;
        m_changed.notify_all();
    }
    void OnMulticastChannelReady(const CMOXMulticastGroupInfoField& group) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(group);
        m_changed.notify_all();
    }
    template <typename Pred>
    bool WaitFor(Pred pred, int timeoutMs = testsupport::kPatienceMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
    size_t ReadyCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ready.size();
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_records;
    std::vector<CMOXMulticastGroupInfoField> m_ready;
    bool m_filtered = false;
};

CMOXMulticastGroupInfoField Group(const char* group, int port, const char* source) {
    CMOXMulticastGroupInfoField info = {};
    strncpy(info.GroupIP, group, sizeof(info.GroupIP) - 1);
    info.GroupPort = port;
    strncpy(info.SourceIP, source, sizeof(info.SourceIP) - 1);
    return info;
}

class MulticastReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testfront::EnterMulticastNamespace(&why)) GTEST_SKIP() << why;
        m_receiver = new CMulticastMDUserApiImplBase(new CSelectReactor(), &m_sink);
        m_receiver->Init();
    }
    void TearDown() override {
        if (m_receiver != nullptr) m_receiver->Release();
    }

    // Sends the probe until the receiver reports the channel ready (it joins asynchronously).
    bool MakeReady(testfront::CTestFrontMulticast& sender, size_t readyBefore = 0) {
        for (int i = 0; i < 250; ++i) {
            sender.Send("probe");
            if (m_sink.WaitFor([&] { return m_sink.m_ready.size() > readyBefore; }, 20))
                return true;
        }
        return false;
    }

    CRecordingSink m_sink;
    CMulticastMDUserApiImplBase* m_receiver = nullptr;
};

TEST_F(MulticastReceiverTest, FirstDatagramOnlyAnnouncesThenRecordsFlow) {
    const int port = 23401;
    CMOXMulticastGroupInfoField group = Group(kGroup, port, kSource);
    m_receiver->NotifyGroupStatus(&group, -1);
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open(kSource, kGroup, port));
    ASSERT_TRUE(MakeReady(sender));
    EXPECT_STREQ(kGroup, m_sink.m_ready[0].GroupIP);
    EXPECT_EQ(port, m_sink.m_ready[0].GroupPort);

    // Other ports of the announced address, heartbeats: ignored. Then one record.
    ASSERT_TRUE(sender.SendFromOtherPort("`from-other-port^~"));
    ASSERT_TRUE(sender.Send("`~"));
    ASSERT_TRUE(sender.Send("`1^ag2606^~"));
    ASSERT_TRUE(m_sink.WaitFor([&] { return !m_sink.m_records.empty(); }));
    // The probes sent before the join completed may have reached it after the ready notice.
    std::vector<std::string> records = m_sink.Records();
    EXPECT_EQ("`1^ag2606^~", records.back());
    for (const std::string& record : records) EXPECT_NE("`from-other-port^~", record);
    EXPECT_TRUE(m_sink.m_filtered);
    EXPECT_EQ(1u, m_sink.ReadyCount());
}

TEST_F(MulticastReceiverTest, OtherPortNeverMakesReady) {
    const int port = 23402;
    CMOXMulticastGroupInfoField group = Group(kGroup, port, kSource);
    m_receiver->NotifyGroupStatus(&group, -1);
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open(kSource, kGroup, port));
    for (int i = 0; i < 20; ++i) {
        sender.SendFromOtherPort("probe");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0u, m_sink.ReadyCount());
    EXPECT_TRUE(MakeReady(sender));
}

TEST_F(MulticastReceiverTest, SessionEndStopsReceivingAndClearsTheFilter) {
    const int port = 23403;
    char instrument[] = "ag2606";
    char* list[] = {instrument};
    m_receiver->SubscribeMarketData(list, 1);
    CMOXMulticastGroupInfoField group = Group(kGroup, port, kSource);
    m_receiver->NotifyGroupStatus(&group, -1);
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open(kSource, kGroup, port));
    ASSERT_TRUE(MakeReady(sender));
    EXPECT_TRUE(m_receiver->GetFilter().Passes("", "ag2606"));

    m_receiver->NotifyGroupStatus(nullptr, -1);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return !m_receiver->GetFilter().Passes("", "ag2606"); }));
    size_t before = m_sink.Records().size();
    for (int i = 0; i < 10; ++i) sender.Send("`2^ag2606^~");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, m_sink.Records().size());

    // The same group announced again after a new login: joined again, ready once more.
    m_receiver->NotifyGroupStatus(&group, -1);
    EXPECT_TRUE(MakeReady(sender, 1));
}

// Announcements that cannot be joined here are printed, each line naming its group, and leave
// the receiver working: the next good announcement is joined.
TEST_F(MulticastReceiverTest, UnusableAnnouncementsAreRefusedNotFatal) {
    const std::string bindFailed = "Bind Local Interface Failed for group ";
    const struct {
        CMOXMulticastGroupInfoField group;
        std::string refusal;
    } bad[] = {
        {Group(kGroup, 0, kSource), bindFailed + kGroup + ":0"},          // no port
        {Group(kGroup, 70000, kSource), bindFailed + kGroup + ":70000"},  // port out of range
        // Not a local or multicast address: bind fails.
        {Group("192.0.2.1", 23404, kSource), bindFailed + "192.0.2.1:23404"},
        // Not a dotted address (a letter l for a 1): refused, never read as 255.255.255.255.
        {Group("239.255.7.l", 23404, kSource), bindFailed + "239.255.7.l:23404"},
        // Not a group: membership refused.
        {Group("127.0.0.1", 23405, kSource), "multicast membership of 127.0.0.1 refused on "},
    };
    {
        testsupport::CStdoutTap printed;
        // One at a time, each until its refusal is printed: a later announcement replaces one
        // not yet taken up.
        for (const auto& b : bad) {
            SCOPED_TRACE(b.refusal);
            const int before = printed.Count(b.refusal);
            m_receiver->NotifyGroupStatus(&b.group, -1);
            EXPECT_TRUE(testsupport::WaitFor([&] { return printed.Count(b.refusal) > before; }));
        }
        EXPECT_EQ(0u, m_sink.ReadyCount());
    }
    const int port = 23406;
    CMOXMulticastGroupInfoField good = Group(kGroup, port, kSource);
    m_receiver->NotifyGroupStatus(&good, -1);
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open(kSource, kGroup, port));
    EXPECT_TRUE(MakeReady(sender));
}

// What the engine hands over while the receiver's queue is full is taken up all the same: the
// end of the session clears the filter, and an announced group is joined.
TEST_F(MulticastReceiverTest, NoticesRefusedByAFullQueueAreTakenUpLater) {
    char instrument[] = "ag2606";
    char* list[] = {instrument};
    m_receiver->SubscribeMarketData(list, 1);
    {
        testsupport::CHeldFullQueue held(m_receiver->GetReactor());
        ASSERT_TRUE(held.IsHeld());
        m_receiver->NotifyGroupStatus(nullptr, -1);
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return !m_receiver->GetFilter().Passes("", "ag2606"); }))
        << "session end lost";

    const int port = 23407;
    CMOXMulticastGroupInfoField group = Group(kGroup, port, kSource);
    {
        testsupport::CHeldFullQueue held(m_receiver->GetReactor());
        ASSERT_TRUE(held.IsHeld());
        m_receiver->NotifyGroupStatus(&group, -1);
    }
    testfront::CTestFrontMulticast sender;
    ASSERT_TRUE(sender.Open(kSource, kGroup, port));
    EXPECT_TRUE(MakeReady(sender)) << "announcement lost";
}

// A trial of the next interface that the receiver's own full queue refuses still follows: here
// the trial timer of a group refused on every interface ends while the queue is full.
TEST_F(MulticastReceiverTest, TrialRefusedByAFullQueueStillFollows) {
    const char refusal[] = "multicast membership of 127.0.0.1 refused on ";
    std::vector<std::string> interfaces = CMulticastMDUserApiImplBase::GetInterfaceInfo();
    int round = static_cast<int>(interfaces.size());
    if (std::find(interfaces.begin(), interfaces.end(), "0.0.0.0") == interfaces.end()) ++round;
    testsupport::CStdoutTap printed;
    CMOXMulticastGroupInfoField notGroup = Group("127.0.0.1", 23408, kSource);
    m_receiver->NotifyGroupStatus(&notGroup, -1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return printed.Count(refusal) >= round; }));
    // The last refusal's call has queued the step that starts the pause: a task posted by a task
    // posted now runs after that step.
    CReactor* reactor = m_receiver->GetReactor();
    CMulticastMDUserApiImplBase* receiver = m_receiver;
    CSemaphore fired(0);
    ASSERT_TRUE(reactor->PostTask(nullptr, [reactor, receiver, &fired] {
        reactor->PostTask(nullptr, [reactor, receiver, &fired] {
            while (reactor->PostTask(nullptr, [] {})) {
            }
            receiver->OnTimer(QOMET_MULTICAST_TIMER);
            fired.UnLock();
        });
    }));
    while (!fired.Lock()) {
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return printed.Count(refusal) > round; }))
        << "the next trial was lost";
}

}  // namespace
