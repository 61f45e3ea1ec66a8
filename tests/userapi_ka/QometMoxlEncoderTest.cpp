// Every generated request encoder end to end against the local test front on loopback: the
// engine logs in through the front's conversation, each operation's package is checked as the
// front received it, and the front's table answer comes back through the dispatcher to the
// operation's reply callback. Spot checks take their expected TIDs, record identifiers and lengths
// from the documented wire conversation rather than from the table, so that a wrong table row
// fails them; the session request counter is checked across a reconnection. The binary counts the
// heap allocations each thread makes, to show that requests and dispatch make none per message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "ExternalProgram.h"
#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "IntakeTestSupport.h"
#include "LoopbackService.h"
#include "OperationTableSupport.h"
#include "Sanitizers.h"
#include "TestFront.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"
#include "userapi_ka/QometMoxlUserDialogFlow.h"

// The thread sanitizer's runtime defines the allocation functions itself; there the allocation
// tests are skipped.
#ifdef QOMET_TEST_UNDER_TSAN
#define QOMET_COUNTS_ALLOCATIONS 0
#else
#define QOMET_COUNTS_ALLOCATIONS 1
#endif

#if QOMET_COUNTS_ALLOCATIONS
// The counting operator new: t_allocations counts the heap allocations of the current thread.
#include "CountingAllocator.h"
#else
namespace {
thread_local long long t_allocations = 0;
}  // namespace
#endif

namespace {

using optable::CTableSpi;
using optable::TCall;
using testfront::PatternBytes;
using testfront::StreamOf;
using testfront::TBytes;
using testfront::TFrontPackage;
using testsupport::WaitFor;

// Waits, bounded, until the condition holds, checking it again whenever more has arrived:
// arrived() counts what came so far and waitForMore(seen, ms) returns once more than seen came.
// A test that makes hundreds of loopback round trips one after another thus waits for each as
// long as it takes, not for the next tick of a poll.
bool WaitAsArrived(const std::function<bool()>& condition,
                   const std::function<long long()>& arrived,
                   const std::function<bool(long long, int)>& waitForMore) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kPatienceMs);
    for (;;) {
        const long long seen = arrived();  // before the check, so that no arrival is missed
        if (condition()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitForMore(seen, static_cast<int>(left.count())))
            return condition();
    }
}

// The calls that carry the request id, once the last of the reply has come.
std::vector<TCall> CallsOf(CTableSpi& spi, int requestId) {
    std::vector<TCall> calls;
    WaitAsArrived(
        [&] {
            calls.clear();
            for (const TCall& call : spi.Calls())
                if (call.requestId == requestId) calls.push_back(call);
            return !calls.empty() && calls.back().last;
        },
        [&] { return static_cast<long long>(spi.Count()); },
        [&](long long seen, int ms) { return spi.WaitForMore(static_cast<size_t>(seen), ms); });
    return calls;
}

// A front speaking the session conversation (query frequency high enough never to refuse) and
// answering every other request from the table, and an engine logged in to it. The engine's
// reactor runs on the stepped clock: nothing here waits for its timers but a reconnection.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testfront::TConversationSettings settings;
        settings.queryFreq = 1000000;
        ASSERT_NO_FATAL_FAILURE(enginetest::Converse(front, keys, settings, conversation));
        front.SetScript([this](int, const TFrontPackage& request) {
            if (request.tid == held.load()) return std::vector<TFrontPackage>();
            return testfront::TableAnswer(request);
        });
        ASSERT_TRUE(front.Start());
        api = enginetest::NewEngineOnClock(flows.Path(), &reactorClock);
        enginetest::StartOnLoopback(api, &spi, front.GetPort());
        ASSERT_TRUE(WaitForCallback("OnFrontConnected", 1));
        ASSERT_TRUE(enginetest::LogIn(api, 1, "", [&] { return CountOf("OnRspUserLogin") >= 1; }));
    }
    void TearDown() override {
        if (api != nullptr) api->Release();
        front.Stop();
    }

    bool WaitForCallback(const std::string& name, size_t count) {
        return WaitFor([&] { return CountOf(name) >= count; });
    }
    size_t CountOf(const std::string& callback) {
        size_t seen = 0;
        for (const TCall& call : spi.Calls()) seen += call.callback == callback;
        return seen;
    }
    std::vector<TCall> ReplyOf(int requestId) { return CallsOf(spi, requestId); }
    // The package of the TID and request id as the front received it; tid 0 when none came.
    TFrontPackage Received(DWORD tid, int requestId) {
        TFrontPackage found;
        found.tid = 0;
        WaitAsArrived(
            [&] {
                for (const TFrontPackage& package : front.Received())
                    if (package.tid == tid && package.requestId == static_cast<DWORD>(requestId)) {
                        found = package;
                        return true;
                    }
                return false;
            },
            [&] { return front.ReceivedCount(); },
            [&](long long seen, int ms) { return front.WaitForReceived(seen + 1, ms); });
        return found;
    }

    CTempFolder flows;
    CFrontKeys keys;
    std::unique_ptr<testfront::CFrontConversation> conversation;
    testfront::CTestFront front;
    fakes::CFakeClock reactorClock;
    CTableSpi spi;
    CQometMoxlUserApi* api = nullptr;
    // Requests of this TID go unanswered.
    std::atomic<DWORD> held{0};
};

// Records filled with the pattern of seeds first, first + 1, ...
std::vector<optable::TRecordBuffer> Filled(const optable::TEncoderRow& row, unsigned first) {
    std::vector<optable::TRecordBuffer> records;
    for (const CFieldDescribe* d : row.records) {
        records.emplace_back(*d);
        testfront::FillPattern(*d, records.back().get(), first++);
    }
    return records;
}

TEST_F(EncoderTest, EveryEncoderSendsItsRecordsOnItsQueueAndGetsTheTableAnswer) {
    std::vector<optable::TEncoderRow> rows = optable::EncoderRows();

    // While a limited query is unanswered every limited query is refused and the two unlimited
    // ones go out.
    held = kTidReqQryOrder;
    CQometMoxlQryOrderField first = {};
    ASSERT_EQ(0, api->ReqQryOrder(&first, 77));
    TFrontPackage heldRequest = Received(kTidReqQryOrder, 77);
    ASSERT_EQ(kTidReqQryOrder, heldRequest.tid);
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].road == optable::kDialog) continue;
        std::vector<optable::TRecordBuffer> records = Filled(rows[i], 1);
        int requestId = 500 + static_cast<int>(i);
        bool limited = rows[i].road == optable::kQuery;
        EXPECT_EQ(limited ? -2 : 0, rows[i].call(api, records, requestId)) << rows[i].name;
        if (!limited) {
            EXPECT_EQ(2u, ReplyOf(requestId).size()) << rows[i].name;
        }
    }
    held = 0;
    std::vector<TFrontPackage> answer = testfront::TableAnswer(heldRequest);
    ASSERT_EQ(1u, answer.size());
    ASSERT_TRUE(front.SendNumbered(0, answer[0]));
    ASSERT_EQ(2u, ReplyOf(77).size());

    int sequence = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const optable::TEncoderRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const int requestId = 1000 + static_cast<int>(i);
        std::vector<optable::TRecordBuffer> records = Filled(row, 3 * static_cast<unsigned>(i));
        std::vector<TBytes> expected;
        for (optable::TRecordBuffer& record : records)
            expected.push_back(StreamOf(*record.describe, record.get()));
        ASSERT_EQ(0, row.call(api, records, requestId));
        for (size_t k = 0; k < records.size(); k++)  // the caller's records are left alone
            EXPECT_EQ(expected[k], StreamOf(*records[k].describe, records[k].get()));
        if (row.stamped) {
            std::vector<char> copy(static_cast<size_t>(row.records[0]->GetStructSize()));
            std::memcpy(copy.data(), records[0].get(), copy.size());
            row.stamp(copy.data(), ++sequence);
            expected[0] = StreamOf(*row.records[0], copy.data());
        }

        TFrontPackage sent = Received(row.tid, requestId);
        ASSERT_EQ(row.tid, sent.tid);
        EXPECT_EQ('L', sent.chain);
        EXPECT_EQ(0x34, sent.version);
        EXPECT_EQ(row.road == optable::kDialog ? 1 : 4, sent.series);
        ASSERT_EQ(records.size(), sent.fields.size());
        for (size_t k = 0; k < records.size(); k++) {
            EXPECT_EQ(row.records[k]->GetFieldID(), sent.fields[k].fid);
            EXPECT_EQ(expected[k], sent.fields[k].bytes);
        }

        if (row.replyTid == 0) continue;
        const CFieldDescribe* replyRecord = nullptr;
        DWORD replyTid = 0;
        ASSERT_TRUE(testfront::ReplyOf(row.tid, &replyTid, &replyRecord));
        std::vector<TCall> calls = ReplyOf(requestId);
        ASSERT_EQ(2u, calls.size());
        for (size_t k = 0; k < calls.size(); k++) {
            EXPECT_EQ(row.replyTid, calls[k].tid);
            EXPECT_EQ(PatternBytes(*replyRecord, static_cast<unsigned>(requestId * 2 + k)),
                      calls[k].record);
            EXPECT_TRUE(calls[k].hasInfo);
            EXPECT_EQ(k == 1, calls[k].last);
        }
    }
}

// Expected values as the wire conversation documents them.
TEST_F(EncoderTest, DocumentedPackagesOfSomeOperations) {
    CQometMoxlTransferHeaderField header = {};
    CQometMoxlTransferQryDetailReqField detail = {};
    CQometMoxlQryInvestorPositionField position = {};
    std::strcpy(position.InstrumentID, "rb2605");
    CQometMoxlQryTradingAccountField account = {};
    std::strcpy(account.InvestorID, "007");
    CQometMoxlQryMaxOrderVolumeField volume = {};
    CQometMoxlQryMaxOrderVolumeWithPriceField volumePrice = {};
    CQometMoxlQryHisOrderField hisOrder = {};
    CQometMoxlQueryBrokerDepositField deposit = {};
    CQometMoxlQueryCFMMCTradingAccountTokenField token = {};
    CQometMoxlForceUserLogoutField force = {};
    CQometMoxlSettlementRefField settlement = {};
    CQometMoxlLoadSettlementInfoField load = {};
    CQometMoxlLogoutAllField logoutAll = {};
    CQometMoxlReqUserLoginSMField loginSM = {};
    struct TCase {
        const char* what;
        std::function<int(int)> call;
        DWORD tid;
        WORD series;
        std::vector<std::pair<WORD, size_t>> fields;  // FID, length (0: not checked)
        bool answered;
    } cases[] = {
        {"ReqTransferQryDetail",
         [&](int id) { return api->ReqTransferQryDetail(&header, &detail, id); },
         0x401b,
         1,
         {{0x1006, 93}, {0x100d, 13}},
         true},
        {"ReqQryInvestorPosition",
         [&](int id) { return api->ReqQryInvestorPosition(&position, id); },
         0x8004,
         4,
         {{0x0702, 0}},
         true},
        {"ReqQryForceClosePosition",
         [&](int id) { return api->ReqQryForceClosePosition(&position, id); },
         0x8046,
         4,
         {{0x0702, 0}},
         true},
        {"ReqQryTradingAccount",
         [&](int id) { return api->ReqQryTradingAccount(&account, id); },
         0x8006,
         4,
         {{0x0703, 0}},
         true},
        {"ReqQrySecAgentTradingAccount",
         [&](int id) { return api->ReqQrySecAgentTradingAccount(&account, id); },
         0x80a3,
         4,
         {{0x0703, 0}},
         true},
        {"ReqQryMaxOrderVolume",
         [&](int id) { return api->ReqQryMaxOrderVolume(&volume, id); },
         0x4011,
         4,
         {{0x040e, 0}},
         true},
        {"ReqQryMaxOrderVolumeWithPrice",
         [&](int id) { return api->ReqQryMaxOrderVolumeWithPrice(&volumePrice, id); },
         0x4024,
         4,
         {{0x2493, 0}},
         true},
        {"ReqHisQryOrder",
         [&](int id) { return api->ReqHisQryOrder(&hisOrder, id); },
         0x8100,
         1,
         {{0x0800, 0}},
         true},
        {"ReqQueryBrokerDeposit",
         [&](int id) { return api->ReqQueryBrokerDeposit(&deposit, id); },
         0x810d,
         1,
         {{0x2498, 0}},
         true},
        {"ReqQueryCFMMCTradingAccountToken",
         [&](int id) { return api->ReqQueryCFMMCTradingAccountToken(&token, id); },
         0x811b,
         1,
         {{0x250f, 0}},
         true},
        {"ReqForceUserLogout",
         [&](int id) { return api->ReqForceUserLogout(&force, id); },
         0x3008,
         1,
         {{0x1005, 0}},
         true},
        {"ReqForceUserExit",
         [&](int id) { return api->ReqForceUserExit(&force, id); },
         0x300c,
         1,
         {{0x1005, 0}},
         true},
        {"ReqDataDump",
         [&](int id) { return api->ReqDataDump(&settlement, id); },
         0x100a,
         1,
         {{0x0100, 0}},
         true},
        {"ReqLoadSettlementInfo",
         [&](int id) { return api->ReqLoadSettlementInfo(&load, id); },
         0x100c,
         1,
         {{0x2459, 0}},
         true},
        {"ReqLogoutAll",
         [&](int id) { return api->ReqLogoutAll(&logoutAll, id); },
         0x3004,
         1,
         {{0x0302, 0}},
         true},
        {"ReqUserLoginSM",
         [&](int id) { return api->ReqUserLoginSM(&loginSM, id); },
         0x1854a,
         1,
         {{0, 0}},
         false},
    };
    std::vector<TFrontPackage> sent;
    int requestId = -3;  // any value goes into the header unchanged, negative ones too
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, c.call(requestId));
        TFrontPackage package = Received(c.tid, requestId);
        ASSERT_EQ(c.tid, package.tid);
        EXPECT_EQ(c.series, package.series);
        ASSERT_EQ(c.fields.size(), package.fields.size());
        for (size_t k = 0; k < c.fields.size(); k++) {
            if (c.fields[k].first != 0) {
                EXPECT_EQ(c.fields[k].first, package.fields[k].fid);
            }
            if (c.fields[k].second != 0) {
                EXPECT_EQ(c.fields[k].second, package.fields[k].bytes.size());
            }
        }
        // A query's reply must be in before the next limited query may go.
        if (c.answered) {
            EXPECT_FALSE(ReplyOf(requestId).empty());
        }
        sent.push_back(package);
        requestId--;
    }
    // The queries that carry another query's record send the same body as their namesake.
    EXPECT_EQ(sent[1].fields, sent[2].fields);
    EXPECT_EQ(sent[3].fields, sent[4].fields);
    EXPECT_EQ(sent[10].fields, sent[11].fields);
}

// The operations the engine implements itself send their package on the road the operation
// table gives them: at once (no sequence series) or on the dialog queue (series 1).
TEST_F(EncoderTest, EngineOperationsTakeTheirTableRoads) {
    char instrument[] = "IF2406";
    char* instruments[] = {instrument};
    CQometMoxlExchangeField exchange = {};
    std::strcpy(exchange.ExchangeID, "CFFEX");
    CQometMoxlUserSystemInfoField info = {};
    std::strcpy(info.BrokerID, "9999");
    info.ClientSystemInfoLen = 1;
    CQometMoxlReqAuthenticateField authenticate = {};
    CQometMoxlReqUserLoginField login = {};
    std::strcpy(login.BrokerID, "9999");
    CQometMoxlUserPasswordUpdateField password = {};
    CQometMoxlTradingAccountPasswordUpdateField accountPassword = {};
    CQometMoxlReqTransferField transfer = {};
    CQometMoxlReqQueryAccountField queryAccount = {};
    // Each operation, called with request id 7; the request id its package carries.
    const std::map<std::string, std::pair<std::function<int()>, DWORD>> calls = {
        {"SubscribeMarketData", {[&] { return api->SubscribeMarketData(instruments, 1); }, 0}},
        {"UnSubscribeMarketData", {[&] { return api->UnSubscribeMarketData(instruments, 1); }, 0}},
        {"SubscribeForQuoteRsp", {[&] { return api->SubscribeForQuoteRsp(instruments, 1); }, 0}},
        {"UnSubscribeForQuoteRsp",
         {[&] { return api->UnSubscribeForQuoteRsp(instruments, 1); }, 0}},
        {"SubscribeMarketDataByExchange",
         {[&] { return api->SubscribeMarketDataByExchange(&exchange, 1); }, 0}},
        {"UnSubscribeMarketDataByExchange",
         {[&] { return api->UnSubscribeMarketDataByExchange(&exchange, 1); }, 0}},
        {"SubmitUserSystemInfo", {[&] { return api->SubmitUserSystemInfo(&info); }, 1000}},
        {"ReqAuthenticate", {[&] { return api->ReqAuthenticate(&authenticate, 7); }, 7}},
        {"ReqUserLogin", {[&] { return api->ReqUserLogin(&login, 7); }, 7}},
        {"ReqUserPasswordUpdate", {[&] { return api->ReqUserPasswordUpdate(&password, 7); }, 7}},
        {"ReqTradingAccountPasswordUpdate",
         {[&] { return api->ReqTradingAccountPasswordUpdate(&accountPassword, 7); }, 7}},
        {"ReqFromBankToFutureByFuture",
         {[&] { return api->ReqFromBankToFutureByFuture(&transfer, 7); }, 7}},
        {"ReqFromFutureToBankByFuture",
         {[&] { return api->ReqFromFutureToBankByFuture(&transfer, 7); }, 7}},
        {"ReqQueryBankAccountMoneyByFuture",
         {[&] { return api->ReqQueryBankAccountMoneyByFuture(&queryAccount, 7); }, 7}},
    };
    struct TRow {
        const char* name;
        DWORD tid;
        WORD series;
    };
    const WORD kDirect = QOMET_SERIES_NONE, kDialog = QOMET_SERIES_DIALOG,
               kQuery = QOMET_SERIES_QUERY, kQueryFree = QOMET_SERIES_QUERY;
    const std::vector<TRow> rows = {
#define ENGINE_ROW(Name, Tid, ReplyTid, Road) {#Name, Tid, k##Road},
        QOMET_ENGINE_REQUESTS(ENGINE_ROW)
#undef ENGINE_ROW
    };
    (void)kQuery;
    (void)kQueryFree;
    EXPECT_EQ(calls.size(), rows.size());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = calls.find(row.name);
        ASSERT_NE(calls.end(), call) << "no call for the table's row";
        ASSERT_EQ(0, call->second.first());
        TFrontPackage sent = Received(row.tid, static_cast<int>(call->second.second));
        ASSERT_EQ(row.tid, sent.tid);
        EXPECT_EQ(row.series, sent.series);
    }
}

TEST_F(EncoderTest, OrderAndQuoteRequestsCountPerSession) {
    CQometMoxlInputOrderField order = {};
    order.SessionReqSeq = 77;
    CQometMoxlInputQuoteActionField quoteAction = {};
    quoteAction.SessionReqSeq = 55;
    CQometMoxlParkedOrderField parked = {};
    testfront::FillPattern(CMOXParkedOrderField::m_Describe, &parked, 4);
    ASSERT_EQ(0, api->ReqOrderInsert(&order, 11));
    ASSERT_EQ(0, api->ReqOrderInsert(&order, 12));
    ASSERT_EQ(0, api->ReqQuoteAction(&quoteAction, 13));
    ASSERT_EQ(0, api->ReqParkedOrderInsert(&parked, 14));
    EXPECT_EQ(77, order.SessionReqSeq);  // the caller's record is not written
    auto stamp = [](const TFrontPackage& package) {
        std::vector<CMOXInputOrderField> orders =
            testfront::RecordsOf<CMOXInputOrderField>(package);
        return orders.size() == 1 ? orders[0].SessionReqSeq : -100;
    };
    EXPECT_EQ(1, stamp(Received(kTidReqOrderInsert, 11)));
    EXPECT_EQ(2, stamp(Received(kTidReqOrderInsert, 12)));
    std::vector<CMOXInputQuoteActionField> quotes =
        testfront::RecordsOf<CMOXInputQuoteActionField>(Received(kTidReqQuoteAction, 13));
    ASSERT_EQ(1u, quotes.size());
    EXPECT_EQ(3, quotes[0].SessionReqSeq);
    TFrontPackage parkedSent = Received(kTidReqParkedOrderInsert, 14);
    ASSERT_EQ(1u, parkedSent.fields.size());
    EXPECT_EQ(PatternBytes(CMOXParkedOrderField::m_Describe, 4), parkedSent.fields[0].bytes);

    // A new session counts from 1 again; it follows the connect cycle after the old one's end.
    ASSERT_TRUE(front.Close(0));
    ASSERT_TRUE(reactorClock.StepUntil([&] { return CountOf("OnFrontConnected") >= 2; }));
    CQometMoxlInputOrderActionField action = {};
    ASSERT_EQ(0, api->ReqOrderAction(&action, 15));
    std::vector<CMOXInputOrderActionField> actions =
        testfront::RecordsOf<CMOXInputOrderActionField>(Received(kTidReqOrderAction, 15));
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(1, actions[0].SessionReqSeq);
}

// The queues keep their bytes in blocks of QOMET_DIALOG_FLOW_BLOCK_SIZE, so a run of requests
// allocates a block now and then, as the bytes fill them, never once per request: 2,000 requests
// of about 450 bytes take about 100 blocks.
TEST_F(EncoderTest, RequestsAllocateNothingPerRequest) {
    if (!QOMET_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    CQometMoxlInputOrderField order = {};
    CQometMoxlParkedOrderField parked = {};
    for (int i = 0; i < 50; i++) ASSERT_EQ(0, api->ReqOrderInsert(&order, 2000 + i));
    const int pairs = 1000;
    long long before = t_allocations;
    for (int i = 0; i < pairs; i++) {
        ASSERT_EQ(0, api->ReqOrderInsert(&order, 3000 + i));
        ASSERT_EQ(0, api->ReqParkedOrderInsert(&parked, 3000 + i));
    }
    long long allocations = t_allocations - before;
    long long bytes = pairs * (2 * (20 + 4) + CMOXInputOrderField::m_Describe.GetStreamSize() +
                               CMOXParkedOrderField::m_Describe.GetStreamSize());
    // A block is two allocations (its header and its bytes) and leaves unused at most the room of
    // one record (under 1,000 bytes) at its end.
    long long blocks = bytes / (QOMET_DIALOG_FLOW_BLOCK_SIZE - 1000) + 2;
    EXPECT_LE(allocations, 2 * blocks + 8) << bytes << " bytes";
}

TEST(DispatchAllocationTest, DispatchAllocatesNothing) {
    if (!QOMET_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted here";
    class CQuietSpi : public CQometMoxlUserSpi {
    } spi;
    CTempFolder flows;
    CQometMoxlUserApi* api = CQometMoxlUserApiImpl::Create(flows.Path().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    api->RegisterSpi(&spi);
    std::vector<std::unique_ptr<intaketest::CReceived>> packages;
    for (const optable::THandlerRow& row : optable::HandlerRows()) {
        TFrontPackage package = testfront::MakePackage(row.tid, 1);
        package.Field(CMOXRspInfoField::kFid,
                      testfront::RecordBytes(testfront::MakeRspInfo(1, "info")));
        for (int k = 0; row.record != nullptr && k < 3; k++)
            package.Field(row.record->GetFieldID(), PatternBytes(*row.record, 1));
        packages.emplace_back(new intaketest::CReceived(package));
    }
    auto* engine = static_cast<CQometMoxlUserApiImpl*>(api);
    // The first pass may give the depth-market-data cache its entry for the instrument.
    for (auto& package : packages) engine->HandleResponse(package->get(), 0);
    long long before = t_allocations;
    for (auto& package : packages) engine->HandleResponse(package->get(), 0);
    EXPECT_EQ(0, t_allocations - before);
    api->Release();
}

// The standalone front, and an engine logged in to it that takes the private topic's new
// records.
class FrontProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartFront({}));
        ASSERT_NO_FATAL_FAILURE(LogIn(QOMET_RESUME_ONLY_NEW));
    }
    void TearDown() override {
        if (api != nullptr) api->Release();
    }

    void StartFront(const std::vector<std::string>& options) {
        program.Stop();
        std::vector<std::string> argv = {QOMET_TESTFRONT_SERVER, "--port", "0", "--query-freq",
                                         "1000"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(program.Start(argv));
        port = program.WaitForListeningPort();
        ASSERT_NE(0, port) << program.Log();
    }
    // A new engine on the same counter files, logged in with the topics resumed so.
    void LogIn(QOMET_TE_RESUME_TYPE topics) {
        if (api != nullptr) api->Release();
        spi.Clear();
        api = CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
        ASSERT_NE(nullptr, api);
        api->SubscribePrivateTopic(topics);
        api->SubscribePublicTopic(topics);
        enginetest::StartOnLoopback(api, &spi, port);
        ASSERT_TRUE(WaitFor([&] { return spi.Count() > 0; })) << program.Log();
        CQometMoxlReqUserLoginField login = enginetest::LoginRequest("");
        ASSERT_EQ(0, api->ReqUserLogin(&login, 1));
        ASSERT_FALSE(CallsOf(spi, 1).empty());
    }

    // The record a call passed, decoded.
    template <class R>
    static R RecordOf(const TCall& call) {
        R record = R();
        R::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record),
                                     reinterpret_cast<const char*>(call.record.data()),
                                     static_cast<int>(call.record.size()));
        return record;
    }

    testfront::CExternalProgram program;
    int port = 0;
    CTempFolder flows;
    CTableSpi spi;
    CQometMoxlUserApi* api = nullptr;
};

// The standalone front answers from the same table: a sample of requests through the engine.
TEST_F(FrontProgramTest, AnswersRequestsFromTheTable) {
    CQometMoxlInputOrderActionField action = {};
    CQometMoxlQryInstrumentField instrument = {};
    CQometMoxlRemoveParkedOrderField remove = {};
    CQometMoxlTransferHeaderField header = {};
    CQometMoxlTransferQryBankReqField bank = {};
    struct TCase {
        std::function<int(int)> call;
        DWORD replyTid;
        const CFieldDescribe* reply;
    } cases[] = {
        {[&](int id) { return api->ReqOrderAction(&action, id); }, kTidRspOrderAction,
         &CMOXInputOrderActionField::m_Describe},
        {[&](int id) { return api->ReqQryInstrument(&instrument, id); }, kTidRspQryInstrument,
         &CMOXInstrumentField::m_Describe},
        {[&](int id) { return api->ReqRemoveParkedOrder(&remove, id); }, kTidRspRemoveParkedOrder,
         &CMOXRemoveParkedOrderField::m_Describe},
        {[&](int id) { return api->ReqTransferQryBank(&header, &bank, id); },
         kTidRspTransferQryBank, &CMOXTransferQryBankRspField::m_Describe},
    };
    int requestId = 40;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.replyTid);
        ASSERT_EQ(0, c.call(requestId));
        std::vector<TCall> calls = CallsOf(spi, requestId);
        ASSERT_EQ(2u, calls.size());
        for (size_t k = 0; k < calls.size(); k++) {
            EXPECT_EQ(c.replyTid, calls[k].tid);
            EXPECT_EQ(PatternBytes(*c.reply, static_cast<unsigned>(requestId * 2 + k)),
                      calls[k].record);
        }
        requestId++;
    }
}

// The standalone front answers an application's first requests as a front does: the order with
// its return on the private topic, the position in its instrument, the logout once.
TEST_F(FrontProgramTest, AnswersTheFirstRequestsAsAFront) {
    CQometMoxlInputOrderField order = {};
    std::strcpy(order.BrokerID, "9999");
    std::strcpy(order.InvestorID, "u1");
    std::strcpy(order.InstrumentID, "rb2701");
    std::strcpy(order.OrderRef, "17");
    order.Direction = '0';
    order.LimitPrice = 3500.5;
    order.VolumeTotalOriginal = 2;
    ASSERT_EQ(0, api->ReqOrderInsert(&order, 2));
    std::vector<TCall> reply = CallsOf(spi, 2);
    ASSERT_EQ(1u, reply.size());
    EXPECT_EQ("OnRspOrderInsert", reply[0].callback);
    EXPECT_EQ(0, reply[0].errorId);
    CMOXInputOrderField echoed = RecordOf<CMOXInputOrderField>(reply[0]);
    EXPECT_STREQ("rb2701", echoed.InstrumentID);
    EXPECT_EQ(3500.5, echoed.LimitPrice);
    EXPECT_EQ(2, echoed.VolumeTotalOriginal);
    TCall rtn;
    ASSERT_TRUE(WaitFor([&] {
        for (const TCall& call : spi.Calls())
            if (call.callback == "OnRtnOrder") rtn = call;
        return !rtn.callback.empty();
    })) << program.Log();
    CMOXOrderField returned = RecordOf<CMOXOrderField>(rtn);
    EXPECT_STREQ("17", returned.OrderRef);
    EXPECT_STREQ("rb2701", returned.InstrumentID);
    EXPECT_EQ(2, returned.VolumeTotal);

    CQometMoxlQryInvestorPositionField query = {};
    std::strcpy(query.InstrumentID, "rb2701");
    ASSERT_EQ(0, api->ReqQryInvestorPosition(&query, 3));
    std::vector<TCall> positions = CallsOf(spi, 3);
    ASSERT_EQ(1u, positions.size());
    CMOXInvestorPositionField position = RecordOf<CMOXInvestorPositionField>(positions[0]);
    EXPECT_STREQ("rb2701", position.InstrumentID);
    EXPECT_EQ(2, position.LongFrozen);

    CQometMoxlUserLogoutField logout = {};
    ASSERT_EQ(0, api->ReqUserLogout(&logout, 4));
    EXPECT_EQ(1u, CallsOf(spi, 4).size());
    // The front's log names the requests.
    EXPECT_NE(std::string::npos, program.Log().find("request ReqOrderInsert (0x4000)"))
        << program.Log();
}

// The front publishes numbered records on both topics at its rate; an application that restarts
// resumes them after the last one it took in, without a gap or a repeat, and one that asks for
// new records only gets them from a front that started again.
TEST_F(FrontProgramTest, PublishesNumberedTopicRecordsToResumeAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(StartFront({"--private-rate", "100", "--public-rate", "100"}));
    ASSERT_NO_FATAL_FAILURE(LogIn(QOMET_RESUME_FROM_START));
    // The record numbers each callback saw, in order.
    auto numbers = [&](const std::string& callback) {
        std::vector<int> seen;
        for (const TCall& call : spi.Calls()) {
            if (call.callback != callback) continue;
            seen.push_back(callback == "OnRtnTradingNotice"
                               ? RecordOf<CMOXTradingNoticeInfoField>(call).SequenceNo
                               : RecordOf<CMOXBulletinField>(call).SequenceNo);
        }
        return seen;
    };
    auto consecutive = [](const std::vector<int>& seen, int first) {
        for (size_t i = 0; i < seen.size(); i++)
            if (seen[i] != first + static_cast<int>(i)) return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] {
        return numbers("OnRtnTradingNotice").size() >= 20 && numbers("OnRtnBulletin").size() >= 20;
    })) << program.Log();
    api->Release();
    api = nullptr;
    std::vector<int> before = numbers("OnRtnTradingNotice");
    std::vector<int> beforePublic = numbers("OnRtnBulletin");
    EXPECT_TRUE(consecutive(before, 1));
    EXPECT_TRUE(consecutive(beforePublic, 1));

    ASSERT_NO_FATAL_FAILURE(LogIn(QOMET_RESUME_AFTER_RECEIVED));
    ASSERT_TRUE(WaitFor([&] {
        return numbers("OnRtnTradingNotice").size() >= 20 && numbers("OnRtnBulletin").size() >= 20;
    })) << program.Log();
    EXPECT_TRUE(consecutive(numbers("OnRtnTradingNotice"), before.back() + 1));
    EXPECT_TRUE(consecutive(numbers("OnRtnBulletin"), beforePublic.back() + 1));
    const int counted = numbers("OnRtnTradingNotice").back();

    // A front started again numbers its topics from 1; an application asking for new records
    // only is moved there from the count its files hold (at least 40), and takes in the records
    // published after its login at once, not from the number above its old count (twenty
    // seconds of records later).
    ASSERT_NO_FATAL_FAILURE(StartFront({"--private-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(LogIn(QOMET_RESUME_ONLY_NEW));
    ASSERT_TRUE(WaitFor([&] { return numbers("OnRtnTradingNotice").size() >= 2; }))
        << program.Log();
    std::vector<int> fresh = numbers("OnRtnTradingNotice");
    EXPECT_LE(fresh[0], counted);
    EXPECT_TRUE(consecutive(fresh, fresh[0]));
}

}  // namespace
