/*
 * Tests the text records of the UDP market-data package. Login, depth-market-data and for-quote
 * records are built by the package's make methods and read back by its get methods, and both are
 * compared with golden strings. As the expectations show, depth and login records begin with a
 * backquote and for-quote records with '#'. Fields end with '^', a record ends with '~', and a
 * lone 0xFF byte stands for "no value". CRecordView lays fixed bytes under a package for the
 * readers, while NewPackage gives a writable package. Malformed, cut-off and overlong input must
 * give refusals or empty members, never reads or writes past the window.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "MoxData.h"
#include "udpmdprotocol/UdpMDPackage.h"

namespace {

// A package whose window is the given bytes (kept alive by the fixture's string).
class CRecordView {
public:
    // The package points into m_bytes, the view's own copy, so the window lives exactly as long as
    // the view. For an empty string, &m_bytes[0] is still a valid pointer, to the terminator, and
    // the length is 0.
    explicit CRecordView(const std::string& bytes) : m_bytes(bytes) {
        m_package.SetData(&m_bytes[0], static_cast<int>(m_bytes.size()));
    }
    CUdpMDPackage* operator->() { return &m_package; }
    CUdpMDPackage& Get() { return m_package; }

private:
    std::string m_bytes;
    CUdpMDPackage m_package;
};

// Only the record itself is returned. The writers also put a zero byte just past Length, which
// several tests check separately.
std::string Window(CUdpMDPackage* package) {
    return std::string(package->Address(), static_cast<size_t>(package->Length()));
}

// Packages from CreatePackage are handed back through Release rather than delete.
struct PackageDeleter {
    void operator()(CUdpMDPackage* p) const { p->Release(); }
};
using TPackagePtr = std::unique_ptr<CUdpMDPackage, PackageDeleter>;

// A package held this way is released even when an ASSERT returns from the test early.
TPackagePtr NewPackage() {
    return TPackagePtr(CUdpMDPackage::CreatePackage(0));
}

// The "no value" byte, held as a char so it can be concatenated into std::string goldens.
const char kFF = static_cast<char>(0xFF);

// The depth record of the golden text below, written field by field from the record layout.
CMOXDepthMarketDataField GoldenDepth() {
    CMOXDepthMarketDataField r;
    // Zeroing the whole struct first leaves every member the test does not set as 0 or an empty
    // string, TradingDay among them.
    std::memset(&r, 0, sizeof(r));
    std::strcpy(r.InstrumentID, "ag2512");
    r.LastPrice = 1234.5;
    // Written as the no-value marker; the golden shows kFF in this field's place.
    r.PreSettlementPrice = DBL_MAX;
    r.PreClosePrice = 0;
    r.PreOpenInterest = 10;
    r.OpenPrice = 1;
    r.HighestPrice = 2.25;
    r.LowestPrice = -3.125;
    r.Volume = 100;
    r.Turnover = 1e6;
    r.OpenInterest = 5;
    // NaN is also written as the marker, and the reader returns DBL_MAX for it rather than NaN.
    r.ClosePrice = std::numeric_limits<double>::quiet_NaN();
    r.SettlementPrice = 0;
    std::strcpy(r.UpdateTime, "09:30:01");
    r.UpdateMillisec = 500;
    r.BidPrice1 = 1234;
    r.BidVolume1 = 3;
    r.AskPrice1 = 1235;
    r.AskVolume1 = -4;
    std::strcpy(r.ExchangeID, "SHFE");
    r.UpperLimitPrice = 1300;
    r.LowerLimitPrice = 1100;
    r.PreDelta = 0;
    r.CurrDelta = 0;
    std::strcpy(r.ActionDay, "20261214");
    return r;
}

// The fields follow the backquote and the sequence number 7, in the members' order. Doubles get
// three decimals and integers none. TradingDay is not carried.
const std::string kGoldenDepth = std::string("`7^ag2512^1234.500^") + kFF +
                                 "^0.000^10.000^1.000^2.250^-3.125^100^1000000.000^5.000^" + kFF +
                                 "^0.000^09:30:01^500^1234.000^3^1235.000^-4^SHFE^1300.000^"
                                 "1100.000^0.000^0.000^20261214^~";

TEST(UdpMDPackageTest, LoginRecordsAreThePrefixTheSignedIdentifierAndTheTilde) {
    TPackagePtr package = NewPackage();
    // 13 bytes: the backquote, the 10-character TID text, the single digit 5 and the tilde. A zero
    // byte follows the record.
    EXPECT_EQ(13, package->makeUserLogin(5));
    EXPECT_EQ("`0x000030005~", Window(package.get()));
    EXPECT_EQ(UDPMD_TID_LOGIN, package->GetTID());
    EXPECT_EQ(5u, package->GetTCPSessionID());
    EXPECT_EQ('\0', package->Address()[13]);

    package->makeUserLogin(0x80000001u);
    // The identifier is printed as a signed 32-bit value, so 0x80000001 becomes -2147483647. It
    // reads back as the same unsigned value.
    EXPECT_EQ("`0x00003000-2147483647~", Window(package.get()));
    EXPECT_EQ(0x80000001u, package->GetTCPSessionID());

    // 15 = 1 + 10 + 3 ("123") + 1. For the response, GetTCPSessionID gives 0 rather than 123.
    EXPECT_EQ(15, package->makeRspUserLogin(123));
    EXPECT_EQ("`0x00003001123~", Window(package.get()));
    EXPECT_EQ(UDPMD_TID_LOGIN_RSP, package->GetTID());
    EXPECT_EQ(0u, package->GetTCPSessionID());
}

// A backquote record is a login or login response only when the whole TID prefix is present. The
// 10-byte prefix missing its last digit falls back to depth data. Any other first byte, or an
// empty window, gives 0.
TEST(UdpMDPackageTest, RecordKindsByTheirFirstBytes) {
    struct Case {
        std::string bytes;
        DWORD tid;
    } cases[] = {
        {"`0x00003001777~", UDPMD_TID_LOGIN_RSP},
        {"`0x00003000777~", UDPMD_TID_LOGIN},
        {"`0x0000300", UDPMD_TID_DEPTH_MARKET_DATA},  // 10 bytes: never a login
        {"`12^", UDPMD_TID_DEPTH_MARKET_DATA},
        {"#x^", UDPMD_TID_FOR_QUOTE_RSP},
        {"$12^", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        CRecordView view(c.bytes);
        EXPECT_EQ(c.tid, view->GetTID()) << c.bytes;
    }
}

TEST(UdpMDPackageTest, DepthRecordIsWrittenInTheRecordLayout) {
    TPackagePtr package = NewPackage();
    CMOXDepthMarketDataField record = GoldenDepth();
    // The 7 is the sequence number that follows the backquote in the golden.
    int length = package->makeMarketData(7, &record);
    EXPECT_EQ(static_cast<int>(kGoldenDepth.size()), length);
    EXPECT_EQ(kGoldenDepth, Window(package.get()));
    EXPECT_EQ('\0', package->Address()[length]);
}

TEST(UdpMDPackageTest, DepthRecordIsReadIntoTheCarriedMembers) {
    CRecordView view(kGoldenDepth);
    CMOXDepthMarketDataField r;
    std::memset(&r, 0, sizeof(r));
    // TradingDay is not in the record, so "keep" surviving shows that the reader leaves uncarried
    // members untouched.
    std::strcpy(r.TradingDay, "keep");
    DWORD sequence = 0;
    EXPECT_EQ(0, view->getMarketData(sequence, &r));
    EXPECT_EQ(7u, sequence);
    EXPECT_STREQ("ag2512", r.InstrumentID);
    EXPECT_EQ(1234.5, r.LastPrice);
    EXPECT_EQ(DBL_MAX, r.PreSettlementPrice);
    EXPECT_EQ(-3.125, r.LowestPrice);
    EXPECT_EQ(100, r.Volume);
    EXPECT_EQ(1e6, r.Turnover);
    EXPECT_EQ(DBL_MAX, r.ClosePrice);
    EXPECT_STREQ("09:30:01", r.UpdateTime);
    EXPECT_EQ(500, r.UpdateMillisec);
    EXPECT_EQ(-4, r.AskVolume1);
    EXPECT_STREQ("SHFE", r.ExchangeID);
    EXPECT_EQ(1100.0, r.LowerLimitPrice);
    EXPECT_STREQ("20261214", r.ActionDay);
    EXPECT_STREQ("keep", r.TradingDay);  // not carried, not touched
}

TEST(UdpMDPackageTest, DoubleFieldsUseTheMarkerForNoValueAndThreeDecimals) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::string text;  // empty: refused
    } cases[] = {
        {1234.5, "1234.500^"},
        {0.0004, "0.000^"},
        {-0.0004, "-0.000^"},
        {std::numeric_limits<double>::quiet_NaN(), std::string(1, kFF) + "^"},
        {inf, std::string(1, kFF) + "^"},
        {DBL_MAX, std::string(1, kFF) + "^"},
        {-inf, "-inf^"},
        {1e50, "100000000000000007629769841091887003294964970946560.000^"},
        {1e70, ""},  // longer than any reader takes: refused, not overrun
        {-DBL_MAX, ""},
    };
    // Values below 0.0005 in size print as 0.000 with their sign. NaN, +inf and DBL_MAX all become
    // the marker, while -inf prints as "-inf". 1e50 prints in full, but 1e70 and -DBL_MAX are
    // refused with -1 and leave the window empty.
    for (const Case& c : cases) {
        TPackagePtr package = NewPackage();
        package->SetData(package->GetPackageBuffer()->Data(), 0);
        int result = package->setDoubleField(c.value);
        EXPECT_EQ(c.text.empty() ? -1 : 0, result) << c.value;
        EXPECT_EQ(c.text, Window(package.get())) << c.value;
    }
}

TEST(UdpMDPackageTest, ReadDoublesNearZeroBecomeZeroAndTheMarkerTheLargestDouble) {
    struct Case {
        std::string field;
        double value;
    } cases[] = {
        {"0.000", 0.0},          {"-0.0000000001", 0.0}, {"0.000000001", 1e-9},
        {"-0.000000001", -1e-9}, {"abc", 0.0},           {std::string(1, kFF), DBL_MAX},
    };
    for (const Case& c : cases) {
        // The record carries sequence 1, instrument "X", and the case's text as LastPrice. The
        // cases show -1e-10 read as 0 while ±1e-9 survive, non-numeric text read as 0, and the
        // marker read as DBL_MAX.
        CRecordView view("`1^X^" + c.field + "^~");
        CMOXDepthMarketDataField r;
        std::memset(&r, 0, sizeof(r));
        DWORD sequence;
        EXPECT_EQ(0, view->getMarketData(sequence, &r));
        EXPECT_EQ(c.value, r.LastPrice) << c.field;
    }
}

TEST(UdpMDPackageTest, MarkerInAnIntegerFieldIsMinusOne) {
    CRecordView view(std::string("`") + kFF + "^X^");
    // pos starts at 1 to skip the backquote, and getFieldAsLong leaves it just past the field's
    // '^', at 3. LLONG_MAX truncated to a 32-bit DWORD keeps all ones, hence 0xFFFFFFFF.
    int pos = 1;
    EXPECT_EQ(LLONG_MAX, view->getFieldAsLong(pos));
    EXPECT_EQ(3, pos);
    CMOXDepthMarketDataField r;
    std::memset(&r, 0, sizeof(r));
    DWORD sequence;
    view->getMarketData(sequence, &r);
    EXPECT_EQ(0xFFFFFFFFu, sequence);
}

TEST(UdpMDPackageTest, ARecordEndingEarlyLeavesTheLaterMembersEmpty) {
    // The '~' after PreOpenInterest ends reading, so OpenPrice, Volume and the later texts keep
    // their memset zeros.
    CRecordView view("`9^IF2601^1.5^2.5^3.5^4.5^~");
    CMOXDepthMarketDataField r;
    std::memset(&r, 0, sizeof(r));
    DWORD sequence;
    EXPECT_EQ(0, view->getMarketData(sequence, &r));
    EXPECT_EQ(9u, sequence);
    EXPECT_STREQ("IF2601", r.InstrumentID);
    EXPECT_EQ(4.5, r.PreOpenInterest);
    EXPECT_EQ(0.0, r.OpenPrice);
    EXPECT_EQ(0, r.Volume);
    EXPECT_STREQ("", r.UpdateTime);
    EXPECT_STREQ("", r.ActionDay);
}

TEST(UdpMDPackageTest, AFieldWithoutItsEndMarkReadsEmptyAndStopsThere) {
    CRecordView view("`12^abc");
    int pos = 1;
    // "12" reads and pos moves to 4. "abc" has no '^', so it reads empty, pos goes to 7 (the
    // window's length), and every later read gives 0 or "" without moving.
    EXPECT_EQ(12, view->getFieldAsLong(pos));
    // The cut-off "abc" is dropped; pos rests on the datagram's end, so later fields are empty.
    EXPECT_STREQ("", view->getFieldAsString(pos));
    EXPECT_EQ(7, pos);
    EXPECT_EQ(0, view->getFieldAsLong(pos));
    EXPECT_EQ(7, pos);
    // A '~' before any '^' also ends the field. pos rests on the '~' at index 7, so the next read
    // stops there too.
    CRecordView tilde("`12^abc~def^");
    pos = 4;
    EXPECT_STREQ("", tilde->getFieldAsString(pos));
    EXPECT_EQ(7, pos);
    EXPECT_STREQ("", tilde->getFieldAsString(pos));
    CRecordView empty("`^^");
    pos = 1;
    // An empty field between two '^' reads as "" and moves pos one step, past the separator.
    EXPECT_STREQ("", empty->getFieldAsString(pos));
    EXPECT_EQ(2, pos);
}

TEST(UdpMDPackageTest, ATextLongerThanItsMemberIsCut) {
    std::string id(100, 'i');
    CRecordView view("`1^" + id + "^~");
    CMOXDepthMarketDataField r;
    // Filling with 0x55 leaves no zero in the member, so the zero at index 80 must come from the
    // reader itself after it cuts 100 characters down to 80.
    std::memset(&r, 0x55, sizeof(r));
    DWORD sequence;
    EXPECT_EQ(0, view->getMarketData(sequence, &r));
    EXPECT_EQ(std::string(80, 'i'), std::string(r.InstrumentID));
    EXPECT_EQ('\0', r.InstrumentID[80]);
}

TEST(UdpMDPackageTest, AnOverlongFieldMakesTheRecordMalformed) {
    struct Case {
        const char* what;
        std::string record;
    } cases[] = {
        {"number of 64 digits", "`" + std::string(64, '1') + "^X^~"},
        {"price of 100 digits", "`1^X^" + std::string(100, '9') + "^~"},
        {"text of 512 characters", "`1^" + std::string(512, 't') + "^~"},
        {"text of 1900 characters", "`1^" + std::string(1900, 't') + "^~"},
        {"unterminated text of 2000", "`1^" + std::string(2000, 't')},
    };
    // Each case both returns -1 and marks the view malformed: a 64-digit number, a 100-digit
    // price, text of 512 or more characters, with or without its '^'.
    for (const Case& c : cases) {
        CRecordView view(c.record);
        CMOXDepthMarketDataField r;
        std::memset(&r, 0, sizeof(r));
        DWORD sequence;
        EXPECT_EQ(-1, view->getMarketData(sequence, &r)) << c.what;
        EXPECT_TRUE(view->IsMalformed()) << c.what;
    }
    // At the bounds themselves the record is sound.
    CRecordView bound("`" + std::string(63, '1').replace(0, 1, "0") + "^" + std::string(511, 't') +
                      "^~");
    // One below each limit, a 63-digit number and 511 characters of text, the record reads with 0.
    CMOXDepthMarketDataField r;
    std::memset(&r, 0, sizeof(r));
    DWORD sequence;
    EXPECT_EQ(0, bound->getMarketData(sequence, &r));
}

TEST(UdpMDPackageTest, EveryTruncationOfARecordDecodesCleanly) {
    // Every prefix of the golden record, from the empty window up to the whole, reads with 0, and
    // GetTID is called on each of them as well.
    for (size_t cut = 0; cut <= kGoldenDepth.size(); cut++) {
        std::string bytes = kGoldenDepth.substr(0, cut);
        CRecordView view(bytes);
        CMOXDepthMarketDataField r;
        std::memset(&r, 0, sizeof(r));
        DWORD sequence;
        EXPECT_EQ(0, view->getMarketData(sequence, &r)) << cut;
        view->GetTID();
    }
}

TEST(UdpMDPackageTest, ForQuoteRecordCarriesItsSixTexts) {
    CMOXForQuoteRspField record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.TradingDay, "20261214");
    std::strcpy(record.OldInstrumentID, "old");
    std::strcpy(record.InstrumentID, "m2605-C-3000");
    std::strcpy(record.ForQuoteSysID, "FQ0001");
    std::strcpy(record.ForQuoteTime, "10:15:00");
    std::strcpy(record.ActionDay, "20261213");
    std::strcpy(record.ExchangeID, "DCE");
    const std::string golden = "#20261214^m2605-C-3000^FQ0001^10:15:00^20261213^DCE^~";

    TPackagePtr package = NewPackage();
    // Six texts are written; OldInstrumentID is left out, which is why it reads back empty below.
    EXPECT_EQ(static_cast<int>(golden.size()), package->makeForQuoteRsp(&record));
    EXPECT_EQ(golden, Window(package.get()));

    CRecordView view(golden);
    CMOXForQuoteRspField read;
    std::memset(&read, 0, sizeof(read));
    EXPECT_EQ(UDPMD_TID_FOR_QUOTE_RSP, view->GetTID());
    EXPECT_EQ(0, view->getForQuoteRsp(&read));
    EXPECT_STREQ("20261214", read.TradingDay);
    EXPECT_STREQ("m2605-C-3000", read.InstrumentID);
    EXPECT_STREQ("FQ0001", read.ForQuoteSysID);
    EXPECT_STREQ("10:15:00", read.ForQuoteTime);
    EXPECT_STREQ("20261213", read.ActionDay);
    EXPECT_STREQ("DCE", read.ExchangeID);
    EXPECT_STREQ("", read.OldInstrumentID);
}

TEST(UdpMDPackageTest, WriterRefusesWhatTheFormatCannotCarryOrTheBufferCannotHold) {
    CMOXDepthMarketDataField record = GoldenDepth();
    // A '^' or '~' inside a text would end a field or a record early, so the writer refuses such
    // text with -1.
    std::strcpy(record.InstrumentID, "a^b");
    TPackagePtr package = NewPackage();
    EXPECT_EQ(-1, package->makeMarketData(1, &record));
    std::strcpy(record.InstrumentID, "a~b");
    EXPECT_EQ(-1, package->makeMarketData(1, &record));
    record = GoldenDepth();
    // Too long to print, like 1e70 in the double-field test, so the whole record is refused.
    record.LastPrice = 1e300;
    EXPECT_EQ(-1, package->makeMarketData(1, &record));

    // A member without its terminating zero is written up to the member's end only.
    record = GoldenDepth();
    // With no zero inside the member, the window shows eight 9s between separators, the member's
    // text read no further than its end.
    std::memset(record.UpdateTime, '9', sizeof(record.UpdateTime));
    ASSERT_GT(package->makeMarketData(1, &record), 0);
    EXPECT_NE(std::string::npos, Window(package.get()).find("^99999999^"));

    // A buffer too small for the record: refused, nothing written past it.
    CUdpMDPackage small;
    // A 40-byte buffer cannot hold a record like the golden one, which runs to about 200 bytes.
    small.ConstructAllocate(40, 0);
    EXPECT_EQ(-1, small.makeMarketData(1, &record));
}

}  // namespace
