// The UDP receiver against the test front's UDP side on loopback, its reactor on a stepped
// clock: the login repeated every second until acknowledged, records handed to the engine (a
// recording sink here), the front's misbehaviour, and the forced disconnection when the TCP session
// ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "HeldFullQueue.h"
#include "IntakeTestSupport.h"
#include "TestFrontUdp.h"
#include "Wait.h"
#include "userapi_ka/UdpMDUserApiImplBase.h"

namespace {

class CRecordingSink : public CQometMdReceiverSink {
public:
    void OnMarketDataRecord(CUdpMDPackage* record, const CQometMulticastFilter* filter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.emplace_back(record->Address(), static_cast<size_t>(record->Length()));
        m_unfiltered = m_unfiltered && filter == nullptr;
        m_changed.notify_all();
    }
    void OnMulticastChannelReady(const CMOXMulticastGroupInfoField&) override {}
    bool WaitForRecord(const std::string& record, int timeoutMs = testsupport::kPatienceMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !m_records.empty() && m_records.back() == record; });
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_records;
    bool m_unfiltered = true;
};

class UdpReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_front.Start());
        auto* reactor = new CSelectReactor();
        m_clock.Drive(reactor);
        m_receiver = new CUdpMDUserApiImplBase(reactor, &m_sink);
        m_clock.Drive(m_receiver->GetConnecterManager());
        std::string location = "udpp://127.0.0.1:" + std::to_string(m_front.GetPort());
        m_receiver->RegisterFront(location.c_str());
        m_receiver->Init();
        ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->HasSession(); }));
    }
    void TearDown() override {
        if (m_receiver != nullptr) m_receiver->Release();
        m_front.Stop();
    }
    void LogIn(unsigned int id) {
        m_receiver->ReqUdpUserLogin(id);
        ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->IsLoginAcknowledged(); }));
    }
    // The logins the front has received once every login the receiver wrote has reached it: a
    // login written before the acknowledgement arrived may still be on its way (or, with a slow
    // front, queued behind the answer).
    size_t SettledLogins() {
        EXPECT_TRUE(m_clock.StepUntil(
            [&] { return m_front.Logins().size() >= m_receiver->LoginsWritten(); }));
        return m_front.Logins().size();
    }

    fakes::CFakeClock m_clock;
    testfront::CTestFrontUdp m_front;
    CRecordingSink m_sink;
    CUdpMDUserApiImplBase* m_receiver = nullptr;
};

TEST_F(UdpReceiverTest, LoginRepeatedEverySecondUntilAcknowledged) {
    // No TCP login yet: nothing is sent, however long the session exists.
    m_clock.Pass(1200);
    EXPECT_TRUE(m_front.Logins().empty());

    m_front.SetAcknowledge(false);
    m_receiver->ReqUdpUserLogin(305419896u);
    ASSERT_TRUE(m_clock.StepUntil([&] { return m_front.Logins().size() >= 3; }));
    for (uint32_t id : m_front.Logins()) EXPECT_EQ(305419896u, id);
    EXPECT_FALSE(m_receiver->IsLoginAcknowledged());

    m_front.SetAcknowledge(true);
    ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->IsLoginAcknowledged(); }));
    size_t logins = SettledLogins();
    m_clock.Pass(2200);
    // None after the acknowledgement.
    EXPECT_EQ(logins, SettledLogins());
}

TEST_F(UdpReceiverTest, DepthAndForQuoteRecordsReachTheSink) {
    LogIn(7);
    CMOXDepthMarketDataField depth = {};
    strcpy(depth.InstrumentID, "ag2606");
    depth.LastPrice = 5230.5;
    ASSERT_TRUE(m_front.SendDepth(1, depth));
    ASSERT_TRUE(m_sink.WaitForRecord(testfront::MakeUdpDepth(1, depth)));
    CMOXForQuoteRspField quote = {};
    strcpy(quote.InstrumentID, "ag2606");
    strcpy(quote.ForQuoteSysID, "Q1");
    ASSERT_TRUE(m_front.SendHeartbeat());
    ASSERT_TRUE(m_front.SendForQuote(quote));
    ASSERT_TRUE(m_sink.WaitForRecord(testfront::MakeUdpForQuote(quote)));
    EXPECT_EQ(2u, m_sink.Records().size());
    EXPECT_TRUE(m_sink.m_unfiltered);
}

// What the front may put on the wire besides records: after each, the session is still up and
// the next good record arrives.
struct TMisbehaviour {
    const char* name;
    bool foreign;
    std::string bytes;
};

class UdpReceiverMisbehaviourTest : public UdpReceiverTest,
                                    public ::testing::WithParamInterface<TMisbehaviour> {};

TEST_P(UdpReceiverMisbehaviourTest, SessionSurvivesAndRecordsFlow) {
    LogIn(9);
    const TMisbehaviour& bad = GetParam();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bad.foreign ? m_front.SendForeign(bad.bytes) : m_front.SendRaw(bad.bytes));
    CMOXDepthMarketDataField depth = {};
    strcpy(depth.InstrumentID, "cu2607");
    ASSERT_TRUE(m_front.SendDepth(2, depth));
    ASSERT_TRUE(m_sink.WaitForRecord(testfront::MakeUdpDepth(2, depth)));
    EXPECT_TRUE(m_receiver->HasSession());
    if (bad.foreign) {
        for (const std::string& record : m_sink.Records()) EXPECT_NE(bad.bytes, record);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpReceiverMisbehaviourTest,
    ::testing::Values(TMisbehaviour{"ForeignSender", true, "`1^ag2606^1.000^~"},
                      TMisbehaviour{"EmptyDatagram", false, ""},
                      TMisbehaviour{"TruncatedRecord", false, "`3^ag26"},
                      TMisbehaviour{"OverlongField", false, "`4^" + std::string(900, 'x') + "^~"},
                      TMisbehaviour{"FieldWithoutEndMark", false, "`5^ag2606^5230.000~"},
                      TMisbehaviour{"TwoKilobytes", false, "`6^" + std::string(2048, '7')},
                      TMisbehaviour{"UnknownKind", false, "$garbage~"}),
    [](const ::testing::TestParamInfo<TMisbehaviour>& info) { return info.param.name; });

// The TCP session ends: the UDP session is closed and freed, a new one follows, and it logs in
// again only with the next TCP login. The front answers each login 1.2 s late, so the receiver
// repeats its login before the answer comes, and those repeats reach the front after it.
TEST_F(UdpReceiverTest, ForcedDisconnectClosesTheSessionAndWaitsForTheNextLogin) {
    m_front.SetAnswerDelay(&m_clock, 1200);
    LogIn(11);
    size_t logins = SettledLogins();
    m_receiver->forceSessionDisconnected();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_receiver->IsLoginAcknowledged(); }));
    ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->HasSession(); }));
    m_clock.Pass(1200);
    EXPECT_EQ(logins, SettledLogins());
    LogIn(12);
    EXPECT_EQ(12u, m_front.Logins().back());
}

// Repeated TCP reconnections each replace the UDP session; nothing accumulates (the sanitizer
// stages see leaked sessions or sockets).
TEST_F(UdpReceiverTest, ManyForcedDisconnects) {
    for (unsigned int id = 20; id < 24; ++id) {
        LogIn(id);
        m_receiver->forceSessionDisconnected();
        ASSERT_TRUE(testsupport::WaitFor([&] { return !m_receiver->IsLoginAcknowledged(); }));
        ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->HasSession(); }));
    }
}

// The engine's requests reach the receiver's thread even when its full queue refuses them: the
// login timer takes them up.
TEST_F(UdpReceiverTest, RequestsRefusedByAFullQueueAreTakenUpLater) {
    LogIn(30);
    {
        testsupport::CHeldFullQueue held(m_receiver->GetReactor());
        ASSERT_TRUE(held.IsHeld());
        m_receiver->forceSessionDisconnected();
    }
    ASSERT_TRUE(m_clock.StepUntil([&] { return !m_receiver->IsLoginAcknowledged(); }))
        << "forced disconnection lost";
    ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->HasSession(); }));
    {
        testsupport::CHeldFullQueue held(m_receiver->GetReactor());
        ASSERT_TRUE(held.IsHeld());
        m_receiver->ReqUdpUserLogin(31);
    }
    ASSERT_TRUE(m_clock.StepUntil([&] { return m_receiver->IsLoginAcknowledged(); }))
        << "login lost";
    EXPECT_EQ(31u, m_front.Logins().back());
}

}  // namespace
