#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IntakeTestSupport.h"
#include "MoxPackageIds.h"
#include "datastruct/Date.h"
#include "userapi_ka/QometMoxlUserIntake.h"

using intaketest::CFakeClock;
using intaketest::CounterBytes;
using intaketest::CReceived;
using intaketest::CRecordingHandler;
using intaketest::Dissemination;
using intaketest::LoginRecord;
using intaketest::LoginReply;
using intaketest::OnSeries;
using intaketest::ReadFile;
using intaketest::RspInfo;
using intaketest::TBytes;
using intaketest::TFrontPackage;

namespace {

class QometMoxlUserIntakeTest : public ::testing::Test {
protected:
    void Start() { intake.reset(new CQometMoxlUserIntake(dir.Path().c_str(), &handler, &clock)); }
    void SetUp() override { Start(); }
    // Offers a package to the subscriber of its series as the session does (the next expected
    // one only), else to the intake's handler.
    void Receive(const TFrontPackage& package) {
        CReceived received(package);
        CQometMoxlUserSubscriber* subscriber = intake->GetSubscriber(package.series);
        if (subscriber == nullptr) {
            intake->HandlePackage(received.get(), nullptr);
            return;
        }
        if (received->SequenceNumber == subscriber->GetReceivedCount() + 1)
            subscriber->HandleMessage(received.get());
    }
    TBytes Counter(const char* name) { return ReadFile(dir.File(name)); }
    // The resume records a login would carry: (series, SequenceNo), read back from the stream.
    std::vector<std::pair<int, int>> ResumeRecords() {
        CMOXLPackage package;
        package.ConstructAllocate(4000, 1000);
        package.PreparePackage(0x3000, 'L', 0x34);
        EXPECT_TRUE(intake->AppendResumeRecords(&package));
        std::vector<std::pair<int, int>> out;
        for (CFieldTypeIterator it(package.Address(), package.GetTail()); !it.IsEnd(); it.Next()) {
            EXPECT_EQ(0x1001, it.GetFieldID());
            EXPECT_EQ(6, it.GetFieldLength());
            const auto* b = reinterpret_cast<const unsigned char*>(it.GetStream());
            out.push_back(
                {(b[0] << 8) | b[1], static_cast<int>((static_cast<unsigned>(b[2]) << 24) |
                                                      (b[3] << 16) | (b[4] << 8) | b[5])});
        }
        return out;
    }

    CTempFolder dir;
    CFakeClock clock;
    CRecordingHandler handler;
    std::unique_ptr<CQometMoxlUserIntake> intake;
};

TEST_F(QometMoxlUserIntakeTest, NewDirectoryGetsThreeZeroFilesAndTheDefaultDay) {
    EXPECT_EQ(CounterBytes(0, 0), Counter("DialogRsp.con"));
    EXPECT_EQ(CounterBytes(0, 0), Counter("QueryRsp.con"));
    EXPECT_EQ(CounterBytes(0, 0), Counter("TradingDay.con"));
    EXPECT_EQ(3u, dir.Files().size());
    EXPECT_STREQ("19800100", intake->GetTradingDay());

    intake->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
    intake->SubscribePrivateTopic(QOMET_RESUME_ONLY_NEW);
    EXPECT_EQ(CounterBytes(0, 0), Counter("Private.con"));
    EXPECT_EQ(4u, dir.Files().size());
    EXPECT_EQ(QOMET_RESUME_ONLY_NEW, intake->GetSubscriber(2)->GetResumeType());
}

// Packages are taken strictly in order; each is counted only once its callbacks have returned.
TEST_F(QometMoxlUserIntakeTest, InOrderIntakeCountsAfterTheCallbacks) {
    intake->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    std::vector<TBytes> seenInCallback;
    handler.onResponse = [&](CMOXLPackage*, WORD) {
        seenInCallback.push_back(Counter("Private.con"));
    };

    Receive(OnSeries(kTidRtnOrder, 2, 1));
    Receive(OnSeries(kTidRtnOrder, 2, 3));  // a gap: neither delivered nor counted
    Receive(OnSeries(kTidRtnOrder, 2, 2));
    Receive(OnSeries(kTidRtnOrder, 2, 2));  // a repeat

    ASSERT_EQ(2u, handler.calls.size());
    EXPECT_EQ(2, handler.calls[0].series);
    EXPECT_EQ(std::vector<TBytes>({CounterBytes(0, 0), CounterBytes(0, 1)}), seenInCallback);
    EXPECT_EQ(CounterBytes(0, 2), Counter("Private.con"));
    // A subscriber handed the wrong package directly drops it too.
    CReceived ahead(OnSeries(kTidRtnOrder, 2, 4));
    intake->GetSubscriber(2)->HandleMessage(ahead.get());
    EXPECT_EQ(2u, handler.calls.size());
}

// A restart resumes the topics at the stored counts; the dialog and query counts start again.
TEST_F(QometMoxlUserIntakeTest, RestartResumesTopicsAtTheStoredCount) {
    intake->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    intake->SubscribePublicTopic(QOMET_RESUME_AFTER_RECEIVED);
    for (DWORD i = 1; i <= 3; i++) Receive(OnSeries(kTidRtnOrder, 2, i));
    Receive(OnSeries(kTidRtnOrder, 3, 1));
    Receive(OnSeries(0x300b, 1, 1));
    EXPECT_EQ(CounterBytes(0, 1), Counter("DialogRsp.con"));

    intake.reset();
    Start();
    intake->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    intake->SubscribePublicTopic(QOMET_RESUME_AFTER_RECEIVED);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {2, 3}, {3, 1}, {4, 0}}), ResumeRecords());
    EXPECT_EQ(CounterBytes(0, 0), Counter("DialogRsp.con"));
}

TEST_F(QometMoxlUserIntakeTest, ResumeRecordsFollowTheResumeTypes) {
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {4, 0}}), ResumeRecords());

    struct TCase {
        QOMET_TE_RESUME_TYPE privateType, publicType;
        int privateNo, publicNo;
    };
    // The private topic received 2 packages and the public 5 before.
    intake->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    intake->SubscribePublicTopic(QOMET_RESUME_AFTER_RECEIVED);
    for (DWORD i = 1; i <= 2; i++) Receive(OnSeries(kTidRtnOrder, 2, i));
    for (DWORD i = 1; i <= 5; i++) Receive(OnSeries(kTidRtnOrder, 3, i));
    const TCase cases[] = {
        {QOMET_RESUME_FROM_START, QOMET_RESUME_FROM_START, 0, 0},
        {QOMET_RESUME_AFTER_RECEIVED, QOMET_RESUME_AFTER_RECEIVED, 2, 5},
        {QOMET_RESUME_ONLY_NEW, QOMET_RESUME_ONLY_NEW, -1, -1},
        // The private topic turns "none" into "after received"; the public one keeps it.
        {QOMET_RESUME_NONE, QOMET_RESUME_NONE, 2, -2},
        // A value outside the enumeration resumes after the last received package.
        {static_cast<QOMET_TE_RESUME_TYPE>(9), static_cast<QOMET_TE_RESUME_TYPE>(-4), 2, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.privateType);
        intake->SubscribePrivateTopic(c.privateType);
        intake->SubscribePublicTopic(c.publicType);
        EXPECT_EQ(
            (std::vector<std::pair<int, int>>{{1, 0}, {2, c.privateNo}, {3, c.publicNo}, {4, 0}}),
            ResumeRecords());
    }
}

// A new trading day starts the topics of the day from 0; the dialog and query counts belong to
// the connection and stay.
TEST_F(QometMoxlUserIntakeTest, NewTradingDayResetsTopicsNotDialog) {
    intake->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    intake->SubscribePublicTopic(QOMET_RESUME_AFTER_RECEIVED);
    Receive(OnSeries(kTidRtnOrder, 2, 1));
    Receive(OnSeries(kTidRtnOrder, 3, 1));
    Receive(OnSeries(0x300b, 1, 1));
    const unsigned day = CDate::DateToLong("20261214");

    Receive(LoginReply(0, "20261214"));
    EXPECT_STREQ("20261214", intake->GetTradingDay());
    EXPECT_EQ(CounterBytes(day, 0), Counter("Private.con"));
    EXPECT_EQ(CounterBytes(day, 0), Counter("Public.con"));
    EXPECT_EQ(CounterBytes(day, 0), Counter("TradingDay.con"));
    EXPECT_EQ(CounterBytes(0, 1), Counter("DialogRsp.con"));
    EXPECT_EQ((std::vector<std::string>{"dispatch", "dispatch", "dispatch", "login", "dispatch"}),
              handler.Whats());

    // The same day again changes nothing; a login reply with an error changes nothing.
    Receive(OnSeries(kTidRtnOrder, 2, 1));
    Receive(LoginReply(0, "20261214"));
    Receive(LoginReply(3, "20261215"));
    EXPECT_EQ(CounterBytes(day, 1), Counter("Private.con"));
    EXPECT_STREQ("20261214", intake->GetTradingDay());

    // The day survives a restart.
    intake.reset();
    Start();
    EXPECT_STREQ("20261214", intake->GetTradingDay());
}

// The trading-day text lives at one address: a pointer taken before any login shows every new
// day that a login reply brings.
TEST_F(QometMoxlUserIntakeTest, TradingDayTextChangesInPlace) {
    const char* day = intake->GetTradingDay();
    for (const char* next : {"20261214", "20261215", "20261216"}) {
        Receive(LoginReply(0, next));
        EXPECT_STREQ(next, day);
        EXPECT_EQ(day, intake->GetTradingDay());
    }
    char copy[9];
    intake->CopyTradingDay(copy);
    EXPECT_STREQ("20261216", copy);
}

TEST_F(QometMoxlUserIntakeTest, LoginReplyWithoutBothRecordsIsDropped) {
    TFrontPackage noInfo = testfront::MakePackage(kTidRspUserLogin);
    noInfo.Field(CMOXRspUserLoginField::kFid, LoginRecord("20261214"));
    TFrontPackage noLogin = testfront::MakePackage(kTidRspUserLogin);
    noLogin.Field(CMOXRspInfoField::kFid, RspInfo(0));
    Receive(noInfo);
    Receive(noLogin);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_STREQ("19800100", intake->GetTradingDay());
}

TEST_F(QometMoxlUserIntakeTest, PackagesOfNoSeriesGoByTheirType) {
    TFrontPackage market = testfront::MakePackage(kTidRtnDepthMarketData, 0x20001);
    TFrontPackage group = testfront::MakePackage(kTidNtfMulticastGroupInfo);
    TBytes groupIp(16, 0);  // GroupIP char[16]; the members behind it read as zero
    std::memcpy(groupIp.data(), "239.1.1.1", 9);
    group.Field(CMOXMulticastGroupInfoField::kFid, groupIp);
    TFrontPackage emptyGroup = testfront::MakePackage(kTidNtfMulticastGroupInfo);
    Receive(market);
    Receive(group);
    Receive(emptyGroup);
    Receive(testfront::MakePackage(kTidRspApiHandshake));
    Receive(testfront::MakePackage(kTidRspVerifyApiKey));
    Receive(testfront::MakePackage(kTidRspUserPasswordUpdate));

    ASSERT_EQ(7u, handler.calls.size());
    EXPECT_EQ("dispatch", handler.calls[0].what);
    EXPECT_EQ(1, handler.calls[0].series);  // the low half of RequestId 0x20001
    EXPECT_EQ("multicast 239.1.1.1", handler.calls[1].what);
    std::vector<std::string> whats = handler.Whats();
    EXPECT_EQ((std::vector<std::string>{"handshake", "dispatch", "verify", "dispatch", "dispatch"}),
              std::vector<std::string>(whats.begin() + 2, whats.end()));
    for (size_t i = 2; i < handler.calls.size(); i++) EXPECT_EQ(0, handler.calls[i].series);
}

TEST_F(QometMoxlUserIntakeTest, DisseminationMovesTheCount) {
    intake->SubscribePublicTopic(QOMET_RESUME_AFTER_RECEIVED);
    TFrontPackage notice = testfront::MakePackage(kTidIntlRtnDissemination);
    notice.Field(CMOXDisseminationField::kFid, Dissemination(3, 120))
        .Field(CMOXDisseminationField::kFid, Dissemination(7, 5));
    CReceived received(notice);
    intake->OnIntlRtnDissemination(received.get(), 0);
    EXPECT_EQ(CounterBytes(0, 120), Counter("Public.con"));
    EXPECT_EQ(120u, intake->GetSubscriber(3)->GetReceivedCount());
    // The next package taken is number 121.
    Receive(OnSeries(kTidRtnOrder, 3, 121));
    EXPECT_EQ(CounterBytes(0, 121), Counter("Public.con"));
}

// On the query series the last package of a reply answers the query; the replies of the two
// unlimited queries and packages that are not the last answer nothing.
TEST_F(QometMoxlUserIntakeTest, QueryRepliesAnswerTheLimiter) {
    struct TCase {
        DWORD tid;
        unsigned char chain;
        int unansweredAfter;
    };
    const TCase cases[] = {
        {kTidRspQryOrder, 'L', 0},
        {kTidRspQryOrder, 'C', 1},
        {kTidRspQryMaxOrderVolume, 'L', 1},
        {kTidRspQryMaxOrderVolumeWithPrice, 'L', 1},
    };
    CQometMoxlUserSubscriber* query = intake->GetQuerySubscriber();
    DWORD sequence = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.tid);
        query->CleanControl();
        clock.now++;
        ASSERT_EQ(0, query->AddOneToFlow());
        Receive(OnSeries(c.tid, 4, ++sequence, c.chain));
        EXPECT_EQ(c.unansweredAfter, query->GetLimiter()->GetUnansweredCount());
    }
    // A last package on the dialog series answers nothing.
    query->CleanControl();
    ASSERT_EQ(0, query->AddOneToFlow());
    Receive(OnSeries(0x300b, 1, 1));
    EXPECT_EQ(1, query->GetLimiter()->GetUnansweredCount());
}

}  // namespace
