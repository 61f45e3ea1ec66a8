// The response dispatcher over the whole operation table, fed packages straight through
// HandleResponse on the test thread (the engine is created but not started, so no reactor thread
// runs): every handler reaches its callback with its records, the handler forms at their edges,
// TIDs nobody serves reach nothing, and the encoders refuse without a session. Expected values in
// the spot checks come from the documented wire conversation, not from the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "IntakeTestSupport.h"
#include "OperationTableSupport.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

namespace {

using optable::CTableSpi;
using optable::TCall;
using optable::THandlerRow;
using testfront::MakePackage;
using testfront::PatternBytes;
using testfront::TBytes;
using testfront::TFrontPackage;

// Serializes a response-information record carrying errorId and the message "info". A test can
// then tell from the number printed in a line which package's information reached the callback.
TBytes RspInfo(int errorId) {
    return testfront::RecordBytes(testfront::MakeRspInfo(errorId, "info"));
}

// One line per call: callback, record (the pattern seed it carries, "null", or "other"), response
// information, request id, is-last, sequence number.
std::string Line(const TCall& call, const CFieldDescribe* describe) {
    // A call without a record prints "null". A present record is named after the first seed from 0
    // to 7 whose pattern bytes for describe it equals, and stays "other" if none match. With
    // describe null, every present record is "other".
    std::string record = "null";
    if (call.hasRecord) {
        record = "other";
        for (unsigned seed = 0; describe != nullptr && seed < 8; seed++)
            if (call.record == PatternBytes(*describe, seed)) record = "p" + std::to_string(seed);
    }
    // For example, "OnRspOrderInsert p1 info 4 id 9 last 0 seq 0" is the reply callback given the
    // seed-1 record, ErrorID 4 and request id 9, not last, with sequence 0.
    return call.callback + " " + record + " info " +
           (call.hasInfo ? std::to_string(call.errorId) : "null") + " id " +
           std::to_string(call.requestId) + " last " + std::to_string(call.last) + " seq " +
           std::to_string(call.sequence);
}

// Each test gets a fresh engine whose flow files go to a temporary folder, and a table SPI that
// records every callback made on it.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine is only created and given the SPI, never started. HandleResponse therefore
        // runs synchronously on the test thread, and every resulting call is recorded before
        // Dispatch returns.
        api = CQometMoxlUserApiImpl::Create(flows.Path().c_str(), false, false);
        ASSERT_NE(nullptr, api);
        api->RegisterSpi(&spi);
        // The cast relies on Create returning the implementation object, whose HandleResponse is
        // used directly.
        engine = static_cast<CQometMoxlUserApiImpl*>(api);
    }
    void TearDown() override {
        // If Create failed, the assertion in SetUp left api null, so there is nothing to release.
        if (api != nullptr) api->Release();
    }
    void Dispatch(const TFrontPackage& package, WORD series = 0) {
        // Wraps the built package in the received form that HandleResponse takes. The series value
        // is passed through unchanged and defaults to 0.
        intaketest::CReceived received(package);
        engine->HandleResponse(received.get(), series);
    }
    // The calls the package caused, as lines (records named by describe's pattern seeds).
    std::vector<std::string> LinesOf(const TFrontPackage& package, const CFieldDescribe* describe) {
        // Clearing first keeps the returned lines to this package's calls only.
        spi.Clear();
        Dispatch(package);
        std::vector<std::string> lines;
        for (const TCall& call : spi.Calls()) lines.push_back(Line(call, describe));
        return lines;
    }

    CTempFolder flows;
    CTableSpi spi;
    CQometMoxlUserApi* api = nullptr;
    CQometMoxlUserApiImpl* engine = nullptr;
};

// Each row gets its own request id (0x10001, 0x10002, …) and an ErrorID equal to its index. A call
// that carried another row's values would therefore show up in its line.
TEST_F(DispatchTest, EveryHandlerDeliversItsRecordsToItsOwnCallback) {
    std::vector<THandlerRow> rows = optable::HandlerRows();
    // Pins the table size, so a handler row that is lost or added fails here rather than silently
    // going untested.
    EXPECT_EQ(494u, rows.size());
    int index = 0;
    for (const THandlerRow& row : rows) {
        SCOPED_TRACE(row.callback);
        index++;
        const int requestId = 0x10000 + index;
        TFrontPackage package = MakePackage(row.tid, static_cast<DWORD>(requestId));
        package.sequence = 0xfffffff0u;  // passed on widened, never sign-extended
        if (row.record != nullptr) {
            // A decoy of the neighbouring record identifier and the same length comes first.
            package.Field(static_cast<WORD>(row.record->GetFieldID() + 1),
                          PatternBytes(*row.record, 7));
        }
        package.Field(CMOXRspInfoField::kFid, RspInfo(index));
        // Two records with seeds 1 and 2 show both the delivery order and which call, if any,
        // carries the is-last flag.
        if (row.record != nullptr)
            package.Field(row.record->GetFieldID(), PatternBytes(*row.record, 1))
                .Field(row.record->GetFieldID(), PatternBytes(*row.record, 2));

        spi.Clear();
        Dispatch(package);
        std::vector<TCall> calls = spi.Calls();
        std::string info = "info " + std::to_string(index);
        std::string id = " id " + std::to_string(requestId);
        std::vector<std::string> expected;
        std::string name = row.callback;
        // Reply: both records, with information and request id, and last set only on the second.
        // Error return: information, but id 0 and never last. Return and depth: no information.
        // Sequenced return: the package sequence 0xfffffff0, printed unsigned as 4294967280.
        // Error: a single recordless call marked last. Verify: no call at all.
        switch (row.form) {
            case optable::kReply:
                expected = {name + " p1 " + info + id + " last 0 seq 0",
                            name + " p2 " + info + id + " last 1 seq 0"};
                break;
            case optable::kErrReturn:
                expected = {name + " p1 " + info + " id 0 last 0 seq 0",
                            name + " p2 " + info + " id 0 last 0 seq 0"};
                break;
            case optable::kReturn:
            case optable::kDepth:
                expected = {name + " p1 info null id 0 last 0 seq 0",
                            name + " p2 info null id 0 last 0 seq 0"};
                break;
            case optable::kSeqReturn:
                expected = {name + " p1 info null id 0 last 0 seq 4294967280",
                            name + " p2 info null id 0 last 0 seq 4294967280"};
                break;
            case optable::kError:
                expected = {name + " null " + info + id + " last 1 seq 0"};
                break;
            case optable::kVerify:
                break;
        }
        std::vector<std::string> lines;
        // Besides the line, every call must carry the row's own TID.
        for (const TCall& call : calls) {
            lines.push_back(Line(call, row.record));
            EXPECT_EQ(row.tid, call.tid);
        }
        EXPECT_EQ(expected, lines);
    }
}

// The documented exceptions of the reply pairing and of the shared TIDs: which callback a package
// of the TID reaches ("" for none).
TEST_F(DispatchTest, RepliesAtAnotherTidAndSharedTidsReachTheDocumentedCallback) {
    struct TCase {
        DWORD tid;
        const char* callback;
    } cases[] = {
        {0x401f, "OnRspRemoveParkedOrder"},
        {0x401e, ""},
        {0x8070, "OnRspQryErrOrder"},
        {0x806a, ""},
        {0x60a0, "OnRspDelPositionProfitAlgorithm"},
        {0x609f, ""},
        {0x60f0, "OnRspInsInvestorWithdrawAlgorithm"},
        {0x60e0, ""},
        {0x628a, "OnRspUpdInstrumentMarginRateUL"},
        {0x6281, ""},
        {0x8108, "OnRspQryParkedOrderAction"},
        {0x8109, "OnRspQryTradingNotice"},
        {0x3028, ""},
        {0x3026, ""},
        {0x301a, ""},
        {0x631d, ""},
        {0x18605, ""},
        {0x18663, ""},
        {0x4000, ""},
    };
    // Each TID gets a package with response information but no record. Only the TIDs paired with a
    // callback name may produce a call.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.tid);
        // A reply-form or error-return handler answers a package without its record once.
        std::vector<std::string> lines =
            LinesOf(MakePackage(c.tid, 5).Field(CMOXRspInfoField::kFid, RspInfo(0)), nullptr);
        std::vector<std::string> expected;
        // An empty callback name leaves expected empty, so any call at all fails the case.
        if (*c.callback != '\0')
            expected.push_back(std::string(c.callback) + " null info 0 id 5 last 1 seq 0");
        EXPECT_EQ(expected, lines);
    }
    // 0x18038 is also the TID of a transfer notification: its RspTransfer record reaches nothing.
    EXPECT_TRUE(
        LinesOf(MakePackage(0x18038).Field(CMOXRspTransferField::m_Describe.GetFieldID(),
                                           PatternBytes(CMOXRspTransferField::m_Describe, 1)),
                nullptr)
            .empty());
}

// One representative per form: (reply) OnRspOrderInsert 0x4001, (error return)
// OnErrRtnOrderInsert 0xf003, (return) OnRtnOrder 0xf001, (sequenced return) OnRtnInsIpAddrParam
// 0x6316.
TEST_F(DispatchTest, EachFormAtItsEdges) {
    const CFieldDescribe& input = CMOXInputOrderField::m_Describe;
    const CFieldDescribe& order = CMOXOrderField::m_Describe;
    const CFieldDescribe& ipAddr = CMOXIpAddrParamField::m_Describe;
    // Builds a package with request id 9, the given chain mark and sequence 3. The response
    // informations are added in order, followed by records with seeds 1 to records.
    auto with = [](DWORD tid, unsigned char chain, const CFieldDescribe& d, int records,
                   std::vector<int> infos) {
        TFrontPackage package = MakePackage(tid, 9);
        package.chain = chain;
        package.sequence = 3;
        for (int info : infos) package.Field(CMOXRspInfoField::kFid, RspInfo(info));
        for (int i = 1; i <= records; i++)
            package.Field(d.GetFieldID(), PatternBytes(d, static_cast<unsigned>(i)));
        return package;
    };
    // The cases show the following. Under chain 'C' no record is marked last, but a reply without
    // records still gives one call marked last. Only the first response information is passed,
    // even with ErrorID 0. An error return without a record still calls once, while return forms
    // without a record call nothing. Sequence 3 reaches only the sequenced form.
    struct TCase {
        const char* what;
        TFrontPackage package;
        const CFieldDescribe* describe;
        std::vector<std::string> expected;
    } cases[] = {
        {"reply: three records",
         with(kTidRspOrderInsert, 'L', input, 3, {4}),
         &input,
         {"OnRspOrderInsert p1 info 4 id 9 last 0 seq 0",
          "OnRspOrderInsert p2 info 4 id 9 last 0 seq 0",
          "OnRspOrderInsert p3 info 4 id 9 last 1 seq 0"}},
        {"reply: chain C, two records",
         with(kTidRspOrderInsert, 'C', input, 2, {4}),
         &input,
         {"OnRspOrderInsert p1 info 4 id 9 last 0 seq 0",
          "OnRspOrderInsert p2 info 4 id 9 last 0 seq 0"}},
        {"reply: chain C, no record",
         with(kTidRspOrderInsert, 'C', input, 0, {4}),
         &input,
         {"OnRspOrderInsert null info 4 id 9 last 1 seq 0"}},
        {"reply: no response information",
         with(kTidRspOrderInsert, 'L', input, 1, {}),
         &input,
         {"OnRspOrderInsert p1 info null id 9 last 1 seq 0"}},
        {"reply: ErrorID 0 still passed",
         with(kTidRspOrderInsert, 'L', input, 1, {0}),
         &input,
         {"OnRspOrderInsert p1 info 0 id 9 last 1 seq 0"}},
        {"reply: the first of two response informations",
         with(kTidRspOrderInsert, 'L', input, 1, {6, 8}),
         &input,
         {"OnRspOrderInsert p1 info 6 id 9 last 1 seq 0"}},
        {"error return: no record",
         with(kTidErrRtnOrderInsert, 'L', input, 0, {31}),
         &input,
         {"OnErrRtnOrderInsert null info 31 id 0 last 0 seq 0"}},
        {"error return: no record, no information",
         with(kTidErrRtnOrderInsert, 'L', input, 0, {}),
         &input,
         {"OnErrRtnOrderInsert null info null id 0 last 0 seq 0"}},
        {"return: no record", with(kTidRtnOrder, 'L', order, 0, {1}), &order, {}},
        {"return: chain C, three records",
         with(kTidRtnOrder, 'C', order, 3, {1}),
         &order,
         {"OnRtnOrder p1 info null id 0 last 0 seq 0", "OnRtnOrder p2 info null id 0 last 0 seq 0",
          "OnRtnOrder p3 info null id 0 last 0 seq 0"}},
        {"sequenced return: no record",
         with(kTidRtnInsIpAddrParam, 'L', ipAddr, 0, {}),
         &ipAddr,
         {}},
        {"sequenced return: two records",
         with(kTidRtnInsIpAddrParam, 'L', ipAddr, 2, {}),
         &ipAddr,
         {"OnRtnInsIpAddrParam p1 info null id 0 last 0 seq 3",
          "OnRtnInsIpAddrParam p2 info null id 0 last 0 seq 3"}},
        {"error: no information",
         with(kTidRspError, 'C', input, 0, {}),
         nullptr,
         {"OnRspError null info null id 9 last 1 seq 0"}},
        {"verify: nothing called", with(kTidRspVerifyApiKey, 'L', input, 0, {0}), nullptr, {}},
    };
    // The what text names the failing case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, LinesOf(c.package, c.describe));
    }
}

TEST_F(DispatchTest, ShortFieldsEndInZerosAndLongFieldsAreCut) {
    const CFieldDescribe& d = CMOXInputOrderField::m_Describe;
    TBytes whole = PatternBytes(d, 1);
    // Cut at the start of the middle member: it and every member behind it read as zero.
    const int cut = d.GetMemberDesc(d.GetMemberCount() / 2).nStreamOffset;
    // The expected record is the first cut bytes of the pattern, zero-padded to the full record
    // length.
    TBytes expected(whole.begin(), whole.begin() + cut);
    expected.resize(whole.size(), 0);
    spi.Clear();
    // The field holds only the first cut bytes of the seed-1 pattern.
    Dispatch(MakePackage(kTidRspOrderInsert)
                 .Field(d.GetFieldID(), TBytes(whole.begin(), whole.begin() + cut)));
    TBytes longer = whole;
    // Twelve 0x7e bytes past the record's end must be dropped, leaving exactly the full pattern.
    longer.insert(longer.end(), 12, 0x7e);
    Dispatch(MakePackage(kTidRspOrderInsert).Field(d.GetFieldID(), longer));
    std::vector<TCall> calls = spi.Calls();
    // Both packages go through the same SPI with no Clear between them, so calls[0] comes from the
    // short field and calls[1] from the long one.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(expected, calls[0].record);
    EXPECT_EQ(whole, calls[1].record);
}

TEST_F(DispatchTest, TidsNobodyServesReachNoCallback) {
    std::set<DWORD> dispatched;
// QOMET_DISPATCHED_TIDS applies the macro to each dispatched TID, collecting them into the set.
// The count is of distinct TIDs.
#define DISPATCHED(Tid) dispatched.insert(Tid);
    QOMET_DISPATCHED_TIDS(DISPATCHED)
#undef DISPATCHED
    EXPECT_EQ(499u, dispatched.size());
    // A package that any handler would take: response information and a record.
    intaketest::CReceived received(MakePackage(0, 1)
                                       .Field(CMOXRspInfoField::kFid, RspInfo(1))
                                       .Field(CMOXInputOrderField::m_Describe.GetFieldID(),
                                              PatternBytes(CMOXInputOrderField::m_Describe, 1)));
    // Every TID up to past the highest dispatched one, and some with high bits set.
    std::vector<DWORD> tids = {0x7fffffffu, 0x80000000u, 0x80004001u, 0xffffffffu};
    // Covers 0 through 0x200FF, added after the four high-bit values.
    for (DWORD tid = 0; tid < 0x20100; tid++) tids.push_back(tid);
    int tried = 0;
    for (DWORD tid : tids) {
        // Dispatched TIDs are skipped, so only TIDs with no handler are tried.
        if (dispatched.count(tid) != 0) continue;
        // One received package is reused for every try, with only its TransactionId rewritten each
        // time.
        received->TransactionId = tid;
        engine->HandleResponse(received.get(), 0);
        tried++;
    }
    // At least the whole range below 0x20000 minus the dispatched TIDs must have been tried.
    EXPECT_GT(tried, 0x20000 - 499);
    // No Clear ran in this test, so a zero count means no callback fired for any tried TID.
    EXPECT_EQ(0u, spi.Count());
}

TEST_F(DispatchTest, EveryEncoderRefusesWithoutASession) {
    std::vector<optable::TEncoderRow> rows = optable::EncoderRows();
    ASSERT_EQ(419u, rows.size());
    // Indexed by row.road. The three checked counts sum to 419, the row count, so every row falls
    // on one of these roads.
    int roads[3] = {};
    for (optable::TEncoderRow& row : rows) {
        std::vector<optable::TRecordBuffer> records;
        // Each request record is given its own buffer, filled with the seed-1 pattern.
        for (const CFieldDescribe* d : row.records) {
            records.emplace_back(*d);
            testfront::FillPattern(*d, records.back().get(), 1);
        }
        // With the engine never started there is no session, so every encoder called with request
        // id 1 must return -1.
        EXPECT_EQ(-1, row.call(api, records, 1)) << row.name;
        roads[row.road]++;
    }
    EXPECT_EQ(278, roads[optable::kDialog]);
    EXPECT_EQ(139, roads[optable::kQuery]);
    EXPECT_EQ(2, roads[optable::kQueryFree]);
}

// Each step adds one with 32-bit wraparound. -1 goes to 0, and INT_MAX goes to INT_MIN rather than
// stopping or overflowing into undefined behaviour.
TEST(SessionRequestCounterTest, WrapsAt32Bits) {
    EXPECT_EQ(1, NextSessionReqSeq(0));
    EXPECT_EQ(0, NextSessionReqSeq(-1));
    EXPECT_EQ(INT_MAX, NextSessionReqSeq(INT_MAX - 1));
    EXPECT_EQ(INT_MIN, NextSessionReqSeq(INT_MAX));
}

}  // namespace
