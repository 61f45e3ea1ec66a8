// The test front's session answers: what a front says to an order insert, a subscription, a
// position query and a logout, and the table answer for everything else; the names its log
// gives requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontMarketData.h"
#include "FrontSessionAnswers.h"
#include "MoxData.h"
#include "MoxPackageIds.h"
#include "userapi_ka/QometSeries.h"

namespace {

using testfront::CFrontSessionAnswers;
using testfront::RecordsOf;
using testfront::TFrontPackage;
using testfront::TSessionAnswer;

// Only the series is set after MakePackage, so the package keeps whatever else MakePackage gives
// it for the TID and request ID.
TFrontPackage Request(DWORD tid, DWORD requestId, WORD series) {
    TFrontPackage request = testfront::MakePackage(tid, requestId);
    request.series = series;
    return request;
}

// Builds a limit order on the dialog series for investor and user "u1" of broker "9999". The
// request ID serves as both the order's RequestID and, as decimal text, its OrderRef.
TFrontPackage OrderInsert(DWORD requestId, const char* instrument, char direction, double price,
                          int volume) {
    // Value-initialised so that every field not set below is zero and the echoed bytes are
    // predictable.
    CMOXInputOrderField order = CMOXInputOrderField();
    CopyTerminated(order.BrokerID, "9999");
    CopyTerminated(order.InvestorID, "u1");
    CopyTerminated(order.UserID, "u1");
    CopyTerminated(order.InstrumentID, instrument);
    // Request 7 gives OrderRef "7", which the insert test reads back from the returned order.
    CopyTerminated(order.OrderRef, std::to_string(requestId).c_str());
    CopyTerminated(order.CombHedgeFlag, "1");
    order.Direction = direction;
    order.LimitPrice = price;
    order.VolumeTotalOriginal = volume;
    order.RequestID = static_cast<int>(requestId);
    TFrontPackage request = Request(kTidReqOrderInsert, requestId, QOMET_SERIES_DIALOG);
    return testfront::AddRecord(request, order);
}

// A position query on the query series; an empty instrument is what the tests use to ask for every
// position.
TFrontPackage PositionQuery(DWORD requestId, const char* instrument) {
    CMOXQryInvestorPositionField query = CMOXQryInvestorPositionField();
    CopyTerminated(query.BrokerID, "9999");
    CopyTerminated(query.InvestorID, "u1");
    CopyTerminated(query.InstrumentID, instrument);
    TFrontPackage request = Request(kTidReqQryInvestorPosition, requestId, QOMET_SERIES_QUERY);
    return testfront::AddRecord(request, query);
}

// Request ID 0 and series 0, with one instrument record per name in the given order, so the
// request's fields can be compared directly with the echoed records.
TFrontPackage Subscription(DWORD tid, const std::vector<std::string>& instruments) {
    TFrontPackage request = Request(tid, 0, 0);
    for (const std::string& name : instruments) {
        CMOXSpecificInstrumentField instrument = CMOXSpecificInstrumentField();
        CopyTerminated(instrument.InstrumentID, name.c_str());
        testfront::AddRecord(request, instrument);
    }
    return request;
}

// Every field of the replies in order, and the response information closing the last only.
std::vector<testfront::TFrontField> RecordsCheckingChain(const std::vector<TFrontPackage>& replies,
                                                         DWORD tid, DWORD requestId, WORD series) {
    // Each reply must carry the expected TID, request ID and series, and a chain mark of 'C' on
    // all but the last, which is 'L'. For three replies that reads "CCL". The records are gathered
    // in order, skipping the response information.
    std::vector<testfront::TFrontField> records;
    for (size_t i = 0; i < replies.size(); i++) {
        const TFrontPackage& reply = replies[i];
        EXPECT_EQ(tid, reply.tid);
        EXPECT_EQ(requestId, reply.requestId);
        EXPECT_EQ(series, reply.series);
        EXPECT_EQ(i + 1 < replies.size() ? 'C' : 'L', reply.chain);
        // Each package's content must stay under 4000 bytes; this forces a long echo to be split
        // over several packages.
        EXPECT_LT(reply.ContentLength(), 4000);
        for (const testfront::TFrontField& field : reply.fields) {
            // The response information is left out of the returned records, so that they compare
            // equal to the request's fields.
            if (field.fid == CMOXRspInfoField::m_Describe.GetFieldID()) {
                EXPECT_EQ(i + 1, replies.size()) << "response information before the last";
                // This compares addresses, so the response information must be the very last field
                // of the last reply, not just present in it.
                EXPECT_EQ(&field, &reply.fields.back());
                EXPECT_EQ(0, RecordsOf<CMOXRspInfoField>(reply)[0].ErrorID);
                continue;
            }
            records.push_back(field);
        }
    }
    // An empty reply list fails here. Otherwise the last reply must hold exactly one response
    // information, which also catches a chain that has none at all.
    EXPECT_FALSE(replies.empty());
    if (!replies.empty()) {
        EXPECT_EQ(1u, RecordsOf<CMOXRspInfoField>(replies.back()).size());
    }
    return records;
}

TEST(FrontSessionAnswersTest, AnOrderInsertIsAnsweredWithTheOrderAndThenItsReturn) {
    CFrontSessionAnswers answers;
    TFrontPackage request = OrderInsert(7, "rb2701", '0', 3512.5, 3);
    TSessionAnswer answer = answers.Answer(0, request);
    // One reply, TID 0x4001, echoing the order, and separately one return carrying the order's
    // state.
    ASSERT_EQ(1u, answer.replies.size());
    std::vector<testfront::TFrontField> records =
        RecordsCheckingChain(answer.replies, 0x4001, 7, QOMET_SERIES_DIALOG);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(request.fields[0], records[0]);  // the order as sent, byte for byte

    ASSERT_EQ(1u, answer.returns.size());
    EXPECT_EQ(kTidRtnOrder, answer.returns[0].tid);
    std::vector<CMOXOrderField> orders = RecordsOf<CMOXOrderField>(answer.returns[0]);
    ASSERT_EQ(1u, orders.size());
    const CMOXOrderField& order = orders[0];
    EXPECT_STREQ("rb2701", order.InstrumentID);
    EXPECT_STREQ("7", order.OrderRef);
    EXPECT_STREQ("u1", order.InvestorID);
    EXPECT_EQ('0', order.Direction);
    EXPECT_EQ(3512.5, order.LimitPrice);
    EXPECT_EQ(3, order.VolumeTotalOriginal);
    EXPECT_EQ(3, order.VolumeTotal);
    EXPECT_EQ(0, order.VolumeTraded);
    EXPECT_EQ(7, order.RequestID);
    // The order rests unfilled: status '3', nothing traded and the whole volume left.
    EXPECT_EQ('3', order.OrderStatus);
    EXPECT_STREQ("20261214", order.TradingDay);
    EXPECT_STRNE("", order.OrderSysID);

    // The next order gets a system number of its own.
    TSessionAnswer second = answers.Answer(0, OrderInsert(8, "rb2701", '1', 3500, 1));
    ASSERT_EQ(1u, second.returns.size());
    EXPECT_STRNE(order.OrderSysID, RecordsOf<CMOXOrderField>(second.returns[0]).at(0).OrderSysID);
}

TEST(FrontSessionAnswersTest, SubscriptionsEchoEachInstrument) {
    CFrontSessionAnswers answers;
    std::vector<std::string> many;
    // A hundred names, which is more than one package under 4000 bytes can hold.
    for (int i = 0; i < 100; i++) many.push_back("ins" + std::to_string(i));
    // Sub/unsubscription of market data and of for-quote responses.
    const DWORD tids[] = {0x4401, 0x4403, 0x4409, 0x440b};
    for (DWORD tid : tids) {
        for (const std::vector<std::string>& instruments :
             {std::vector<std::string>{"rb2701", "cu2702", "IF2612"}, many}) {
            SCOPED_TRACE(testing::Message() << std::hex << tid << " " << instruments.size());
            TFrontPackage request = Subscription(tid, instruments);
            TSessionAnswer answer = answers.Answer(0, request);
            EXPECT_TRUE(answer.returns.empty());
            std::vector<testfront::TFrontField> echoed =
                RecordsCheckingChain(answer.replies, tid + 1, 0, 0);
            EXPECT_EQ(request.fields, echoed);
            // Three names fit in one reply and a hundred need more than one; only these two sizes
            // are checked against the 30 bound.
            EXPECT_EQ(instruments.size() > 30, answer.replies.size() > 1);
        }
    }
}

TEST(FrontSessionAnswersTest, PositionsAreInWhatTheSessionOrderedOrSubscribed) {
    CFrontSessionAnswers answers;
    // Collects the position records from every reply of the chain for the given client, and
    // requires the chain to close with response information.
    auto positions = [&](int client, const char* instrument) {
        TSessionAnswer answer = answers.Answer(client, PositionQuery(9, instrument));
        std::vector<CMOXInvestorPositionField> found;
        for (const TFrontPackage& reply : answer.replies) {
            EXPECT_EQ(kTidRspQryInvestorPosition, reply.tid);
            EXPECT_EQ(QOMET_SERIES_QUERY, reply.series);
            for (const CMOXInvestorPositionField& p : RecordsOf<CMOXInvestorPositionField>(reply))
                found.push_back(p);
        }
        EXPECT_EQ(1u, RecordsOf<CMOXRspInfoField>(answer.replies.back()).size());
        return found;
    };
    // Before any order or subscription, the session has no positions.
    EXPECT_TRUE(positions(0, "").empty());
    // Two buys of rb2701 (volumes 2 and 1), a sell of ag2606 (volume 4), and a subscription to
    // cu2702.
    answers.Answer(0, OrderInsert(1, "rb2701", '0', 3500, 2));
    answers.Answer(0, OrderInsert(2, "rb2701", '0', 3501, 1));
    answers.Answer(0, OrderInsert(3, "ag2606", '1', 5000, 4));
    answers.Answer(0, Subscription(0x4401, {"cu2702"}));

    std::vector<CMOXInvestorPositionField> rb = positions(0, "rb2701");
    ASSERT_EQ(1u, rb.size());
    EXPECT_STREQ("rb2701", rb[0].InstrumentID);
    EXPECT_STREQ("u1", rb[0].InvestorID);
    // Nothing has traded, so Position is 0, and the frozen long volume is the sum of the open
    // buys: 2 + 1 = 3.
    EXPECT_EQ('2', rb[0].PosiDirection);  // long: the open buy orders
    EXPECT_EQ(0, rb[0].Position);
    EXPECT_EQ(3, rb[0].LongFrozen);
    // The previous settlement is the depth feed's base price for the instrument.
    EXPECT_EQ(testfront::DepthBasePrice("rb2701"), rb[0].PreSettlementPrice);
    std::vector<CMOXInvestorPositionField> ag = positions(0, "ag2606");
    ASSERT_EQ(1u, ag.size());
    // The sell side is reported as direction '3', with the order's volume 4 frozen short.
    EXPECT_EQ('3', ag[0].PosiDirection);
    EXPECT_EQ(4, ag[0].ShortFrozen);

    // An empty instrument returns all three instruments the session touched; cu2702 is expected
    // second.
    std::vector<CMOXInvestorPositionField> all = positions(0, "");
    ASSERT_EQ(3u, all.size());
    EXPECT_STREQ("cu2702", all[1].InstrumentID);
    // For an instrument that was only subscribed, the broker comes from the query.
    EXPECT_STREQ("9999", all[1].BrokerID);  // the query's, for an instrument only subscribed
    // Nothing in an instrument the session never touched, nor in another session.
    EXPECT_TRUE(positions(0, "IF2612").empty());
    // Client 1 placed nothing, so positions are kept per session.
    EXPECT_TRUE(positions(1, "rb2701").empty());
}

TEST(FrontSessionAnswersTest, ALogoutIsAnsweredOnce) {
    CFrontSessionAnswers answers;
    CMOXUserLogoutField logout = CMOXUserLogoutField();
    CopyTerminated(logout.BrokerID, "9999");
    CopyTerminated(logout.UserID, "u1");
    TFrontPackage request = Request(kTidReqUserLogout, 12, QOMET_SERIES_DIALOG);
    testfront::AddRecord(request, logout);
    TSessionAnswer answer = answers.Answer(0, request);
    // A single reply of TID 0x3003 that echoes the logout record on the dialog series, with
    // request ID 12.
    ASSERT_EQ(1u, answer.replies.size());
    EXPECT_EQ(request.fields,
              RecordsCheckingChain(answer.replies, 0x3003, 12, QOMET_SERIES_DIALOG));
}

TEST(FrontSessionAnswersTest, OtherRequestsGetTheTableAnswer) {
    CFrontSessionAnswers answers;
    // An order action, two queries, a TID the table does not know.
    for (DWORD tid : {0x4006u, 0x802eu, 0x8000u, 0x4abcu}) {
        SCOPED_TRACE(tid);
        // The request carries no records, so only the TID and request ID can shape the answer.
        TFrontPackage request = Request(tid, 5, QOMET_SERIES_QUERY);
        TSessionAnswer answer = answers.Answer(0, request);
        std::vector<TFrontPackage> table = testfront::TableAnswer(request);
        // The session answer must equal the table answer in package count, and package by package
        // in TID and fields; no returns are produced.
        ASSERT_EQ(table.size(), answer.replies.size());
        for (size_t i = 0; i < table.size(); i++) {
            EXPECT_EQ(table[i].tid, answer.replies[i].tid);
            EXPECT_EQ(table[i].fields, answer.replies[i].fields);
        }
        EXPECT_TRUE(answer.returns.empty());
    }
}

TEST(FrontAnswersTest, RequestsAreNamedAsTheCatalogueNamesThem) {
    const struct {
        DWORD tid;
        const char* name;
    } cases[] = {
        {0x4000, "ReqOrderInsert (0x4000)"},
        {0x3025, "ReqApiHandshake (0x3025)"},
        {0x3010, "ReqAuthenticate (0x3010)"},
        {0x4401, "ReqSubMarketData (0x4401)"},
        {0x8004, "ReqQryInvestorPosition (0x8004)"},
        {0x4001, "0x4001"},  // a reply: never sent by the engine
        {0x4abc, "0x4abc"},
    };
    // Known request TIDs are named and followed by their hex in parentheses; any other TID,
    // including a reply TID, is given as lower-case hex alone.
    for (const auto& c : cases) EXPECT_EQ(c.name, testfront::RequestName(c.tid));
}

// The time of day of a depth record in milliseconds.
int ClockMs(const CMOXDepthMarketDataField& r) {
    // UpdateTime must parse as three numbers. For "09:00:01" with 500 ms the result is
    // ((9·60+0)·60+1)·1000+500 = 32401500.
    int hours = 0, minutes = 0, seconds = 0;
    EXPECT_EQ(3, std::sscanf(r.UpdateTime, "%d:%d:%d", &hours, &minutes, &seconds));
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + r.UpdateMillisec;
}

// The depth records a feed sends read as an exchange's: prices within the day's range and the
// limits, the clock and the volume moving forward together, five levels on each side.
TEST(FrontMarketDataTest, DepthRecordsArePlausible) {
    // Each tick from 2 to 4999 is checked against the one before it, starting from tick 1.
    CMOXDepthMarketDataField previous = testfront::MakeDepthRecord("rb2701", 1);
    for (int tick = 2; tick < 5000; tick++) {
        CMOXDepthMarketDataField r = testfront::MakeDepthRecord("rb2701", tick);
        ASSERT_LE(r.LowestPrice, r.LastPrice) << tick;
        ASSERT_GE(r.HighestPrice, r.LastPrice) << tick;
        // The daily limits lie strictly beyond the fifth levels, and the banding range encloses
        // the day's low and high.
        ASSERT_LT(r.LowerLimitPrice, r.BidPrice5) << tick;
        ASSERT_GT(r.UpperLimitPrice, r.AskPrice5) << tick;
        ASSERT_LE(r.BandingLowerPrice, r.LowestPrice) << tick;
        ASSERT_GE(r.BandingUpperPrice, r.HighestPrice) << tick;
        const double bids[] = {r.BidPrice1, r.BidPrice2, r.BidPrice3, r.BidPrice4, r.BidPrice5};
        const double asks[] = {r.AskPrice1, r.AskPrice2, r.AskPrice3, r.AskPrice4, r.AskPrice5};
        const int volumes[] = {r.BidVolume1, r.BidVolume2, r.BidVolume3, r.BidVolume4,
                               r.BidVolume5, r.AskVolume1, r.AskVolume2, r.AskVolume3,
                               r.AskVolume4, r.AskVolume5};
        // Bid prices fall and ask prices rise strictly from level 1 to level 5.
        for (int level = 1; level < 5; level++) {
            ASSERT_LT(bids[level], bids[level - 1]) << tick;
            ASSERT_GT(asks[level], asks[level - 1]) << tick;
        }
        ASSERT_LT(r.BidPrice1, r.AskPrice1) << tick;
        for (int volume : volumes) ASSERT_GT(volume, 0) << tick;
        // Cumulative volume and turnover must grow on every tick, never stand still.
        ASSERT_GT(r.Volume, previous.Volume) << tick;
        ASSERT_GT(r.Turnover, previous.Turnover) << tick;
        // Time and milliseconds advance together: later by the clock as a whole.
        ASSERT_EQ(ClockMs(previous) + testfront::kDepthTickMs, ClockMs(r)) << tick;
        previous = r;
    }
}

}  // namespace
