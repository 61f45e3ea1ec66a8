// The depth-market-data cache: the zero rule at its bounds, the whole-record merge, the twelve
// increment groups (repeated, unknown instrument, no update-time group), emptying. Packages are
// written with the test front's record helpers and read back by the engine's own package type.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FrontConversation.h"
#include "FrontPackage.h"
#include "MoxData.h"
#include "userapi_ka/QometDepthMarketDataCache.h"

namespace {

using testfront::AddRecord;
using testfront::MakePackage;
using testfront::TFrontPackage;

// Delivered records, copied during the call.
class CDepthSpi : public CQometMoxlUserSpi {
public:
    // Copies the record during the call, so the test keeps the values without holding the passed
    // pointer.
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        records.push_back(*record);
    }
    std::vector<CQometMoxlDepthMarketDataField> records;
};

// A stack package holding the front package's bytes, for MergeIncrement.
class CPackageHolder {
public:
    explicit CPackageHolder(const TFrontPackage& from) {
        // The package needs storage before WritePackage can fill it; a write failure fails the
        // test through EXPECT_TRUE but still builds the holder.
        m_package.ConstructAllocate(8000, 100);
        EXPECT_TRUE(testfront::WritePackage(from, &m_package));
    }
    CMOXLPackage* Get() { return &m_package; }

private:
    CMOXLPackage m_package;
};

// Zero-initialized, so every member not set here is 0 or empty text, the old identifiers included.
// PreSettlementPrice 100.5 and BandingLowerPrice 90 are the values later checks expect to survive.
CQometMoxlDepthMarketDataField Whole(const char* instrument, double last) {
    CQometMoxlDepthMarketDataField r = {};
    std::strcpy(r.InstrumentID, instrument);
    std::strcpy(r.ExchangeInstID, instrument);
    std::strcpy(r.ExchangeID, "XEX");
    std::strcpy(r.TradingDay, "20261214");
    std::strcpy(r.UpdateTime, "09:30:00");
    r.LastPrice = last;
    r.PreSettlementPrice = 100.5;
    r.Volume = 7;
    r.BidPrice1 = 99.5;
    r.BidVolume1 = 3;
    r.AskPrice5 = 101.25;
    r.AskVolume5 = 9;
    r.BandingLowerPrice = 90;
    return r;
}

CMOXMarketDataUpdateTimeField UpdateTime(const char* instrument, const char* time, int ms) {
    CMOXMarketDataUpdateTimeField t = {};
    std::strcpy(t.InstrumentID, instrument);
    // Filled so the checks can show that the group's OldInstrumentID never reaches the delivered
    // record.
    std::strcpy(t.OldInstrumentID, "IGNORED");
    std::strcpy(t.UpdateTime, time);
    std::strcpy(t.ActionDay, "20261215");
    t.UpdateMillisec = ms;
    return t;
}

// Magnitudes below 1e-9 are cached as 0, and 1e-9 itself is kept. nextafter(1e-9, 0.0), the double
// just below it, becomes 0, and DBL_MAX passes unchanged.
TEST(DepthMarketDataCacheTest, ZeroRuleAtItsBounds) {
    const double kMax = DBL_MAX;
    struct Case {
        double in;
        double cached;
    } cases[] = {
        {5e-10, 0.0}, {-5e-10, 0.0}, {1e-9, 1e-9}, {-1e-9, -1e-9},
        {0.0, 0.0},   {kMax, kMax},  {-3e-10, 0},  {nextafter(1e-9, 0.0), 0.0},
    };
    for (const Case& c : cases) {
        CQometDepthMarketDataCache cache;
        cache.Merge(Whole("IF2612", c.in));
        // Find's result is read under the cache's lock, and the guard lives until the end of the
        // loop body.
        CMutexGuard1 guard(cache.GetLock());
        ASSERT_NE(nullptr, cache.Find("IF2612"));
        EXPECT_EQ(c.cached, cache.Find("IF2612")->LastPrice) << c.in;
    }
    // NaN is checked apart from the table because EXPECT_EQ on NaN always fails; the NaN has to
    // come through as NaN, not 0.
    CQometDepthMarketDataCache cache;
    cache.Merge(Whole("IF2612", std::numeric_limits<double>::quiet_NaN()));
    CMutexGuard1 guard(cache.GetLock());
    EXPECT_TRUE(std::isnan(cache.Find("IF2612")->LastPrice));
}

// The second merge of IF2612 replaces the first's values (last 2.0, AskVolume5 11), and IH2612
// adds a second entry, so the count is 2.
TEST(DepthMarketDataCacheTest, WholeRecordsMergeIntoOneRecordPerInstrument) {
    CQometDepthMarketDataCache cache;
    CQometMoxlDepthMarketDataField first = Whole("IF2612", 1.0);
    std::strcpy(first.OldInstrumentID, "OLD");
    std::strcpy(first.OldExchangeInstID, "OLDX");
    cache.Merge(first);
    CQometMoxlDepthMarketDataField second = Whole("IF2612", 2.0);
    second.AskVolume5 = 11;
    cache.Merge(second);
    cache.Merge(Whole("IH2612", 3.0));
    EXPECT_EQ(2, cache.GetCount());
    CMutexGuard1 guard(cache.GetLock());
    const CQometTopicDepthMarketDataField* c = cache.Find("IF2612");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2.0, c->LastPrice);
    EXPECT_EQ(11, c->AskVolume5);
    EXPECT_EQ(90, c->BandingLowerPrice);
    EXPECT_STREQ("IF2612", c->ExchangeInstID);
    // The first record's OLD and OLDX don't survive in the cache, and SequenceSeries stays 0.
    EXPECT_STREQ("", c->OldInstrumentID);
    EXPECT_STREQ("", c->OldExchangeInstID);
    EXPECT_EQ(0, c->SequenceSeries);
    EXPECT_EQ(nullptr, cache.Find("IC2612"));
}

// Past the lookup table's first sizes: every instrument stays findable, before and after
// emptying.
TEST(DepthMarketDataCacheTest, ManyInstrumentsStayFindable) {
    CQometDepthMarketDataCache cache;
    // The second round re-merges the same 300 names after Clear, to check that the table still
    // works once it has been emptied.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 300; i++)
            cache.Merge(Whole(("I" + std::to_string(i)).c_str(), i + 0.5));
        EXPECT_EQ(300, cache.GetCount());
        {
            CMutexGuard1 guard(cache.GetLock());
            for (int i = 0; i < 300; i++) {
                const CQometTopicDepthMarketDataField* c =
                    cache.Find(("I" + std::to_string(i)).c_str());
                ASSERT_NE(nullptr, c) << i;
                EXPECT_EQ(i + 0.5, c->LastPrice);
            }
            // I300 was never merged; the names run from I0 to I299.
            EXPECT_EQ(nullptr, cache.Find("I300"));
        }
        cache.Clear();
        CMutexGuard1 guard(cache.GetLock());
        EXPECT_EQ(nullptr, cache.Find("I1"));
    }
}

TEST(DepthMarketDataCacheTest, UnterminatedTextIsCutAndTerminated) {
    CQometDepthMarketDataCache cache;
    CQometMoxlDepthMarketDataField r = Whole("IF2612", 1.0);
    // Fills every byte with no terminator; the cached copy keeps the first eight characters and is
    // terminated.
    std::memset(r.ExchangeID, 'E', sizeof(r.ExchangeID));
    std::memset(r.UpdateTime, '9', sizeof(r.UpdateTime));
    cache.Merge(r);
    CMutexGuard1 guard(cache.GetLock());
    const CQometTopicDepthMarketDataField* c = cache.Find("IF2612");
    EXPECT_EQ(std::string(8, 'E'), c->ExchangeID);
    EXPECT_EQ(std::string(8, '9'), c->UpdateTime);
}

// Every group's members reach their cached namesakes; members no group carries keep the whole
// record's values.
TEST(DepthMarketDataCacheTest, IncrementCarriesEveryGroupOverTheWholeRecord) {
    CQometDepthMarketDataCache cache;
    CQometMoxlDepthMarketDataField whole = Whole("IF2612", 1.0);
    std::strcpy(whole.OldInstrumentID, "OLD");
    cache.Merge(whole);

    // One package with each of the twelve groups once, the update-time group fourth. The values 1
    // to 39 are all distinct, so a member landing in the wrong field shows up.
    TFrontPackage p = MakePackage(kTidIntlRtnDepthMarketData);
    CMOXMarketDataBaseField base = {};
    std::strcpy(base.TradingDay, "20261215");
    base.PreSettlementPrice = 1;
    base.PreClosePrice = 2;
    base.PreOpenInterest = 3;
    base.PreDelta = 4;
    // Aggregate initialization fills members in declaration order, so 5 to 12 go to OpenPrice
    // through CurrDelta, as the checks below expect.
    CMOXMarketDataStaticField stat = {5, 6, 7, 8, 9, 10, 11, 12};
    CMOXMarketDataLastMatchField match = {13, 14, 15, 16};
    CMOXMarketDataBestPriceField best = {17, 18, 19, 20};
    CMOXMarketDataBid23Field bid23 = {21, 22, 23, 24};
    CMOXMarketDataAsk23Field ask23 = {25, 26, 27, 28};
    CMOXMarketDataBid45Field bid45 = {29, 30, 31, 32};
    CMOXMarketDataAsk45Field ask45 = {33, 34, 35, 36};
    CMOXMarketDataBandingPriceField banding = {37, 38};
    CMOXMarketDataExchangeField exchange = {};
    std::strcpy(exchange.ExchangeID, "NEWX");
    CMOXMarketDataAveragePriceField average = {39};
    AddRecord(p, base);
    AddRecord(p, stat);
    AddRecord(p, match);
    AddRecord(p, UpdateTime("IF2612", "10:00:01", 500));
    AddRecord(p, best);
    AddRecord(p, bid23);
    AddRecord(p, ask23);
    AddRecord(p, bid45);
    AddRecord(p, ask45);
    AddRecord(p, banding);
    AddRecord(p, exchange);
    AddRecord(p, average);
    CPackageHolder package(p);
    CDepthSpi spi;
    // A package with an update-time group returns true and delivers exactly one record.
    ASSERT_TRUE(cache.MergeIncrement(package.Get(), &spi));
    ASSERT_EQ(1u, spi.records.size());
    const CQometMoxlDepthMarketDataField& d = spi.records[0];
    EXPECT_STREQ("20261215", d.TradingDay);
    EXPECT_EQ(1, d.PreSettlementPrice);
    EXPECT_EQ(2, d.PreClosePrice);
    EXPECT_EQ(3, d.PreOpenInterest);
    EXPECT_EQ(4, d.PreDelta);
    EXPECT_EQ(5, d.OpenPrice);
    EXPECT_EQ(6, d.HighestPrice);
    EXPECT_EQ(7, d.LowestPrice);
    EXPECT_EQ(8, d.ClosePrice);
    EXPECT_EQ(9, d.UpperLimitPrice);
    EXPECT_EQ(10, d.LowerLimitPrice);
    EXPECT_EQ(11, d.SettlementPrice);
    EXPECT_EQ(12, d.CurrDelta);
    EXPECT_EQ(13, d.LastPrice);
    EXPECT_EQ(14, d.Volume);
    EXPECT_EQ(15, d.Turnover);
    EXPECT_EQ(16, d.OpenInterest);
    EXPECT_EQ(17, d.BidPrice1);
    EXPECT_EQ(18, d.BidVolume1);
    EXPECT_EQ(19, d.AskPrice1);
    EXPECT_EQ(20, d.AskVolume1);
    EXPECT_EQ(21, d.BidPrice2);
    EXPECT_EQ(22, d.BidVolume2);
    EXPECT_EQ(23, d.BidPrice3);
    EXPECT_EQ(24, d.BidVolume3);
    EXPECT_EQ(25, d.AskPrice2);
    EXPECT_EQ(26, d.AskVolume2);
    EXPECT_EQ(27, d.AskPrice3);
    EXPECT_EQ(28, d.AskVolume3);
    EXPECT_EQ(29, d.BidPrice4);
    EXPECT_EQ(30, d.BidVolume4);
    EXPECT_EQ(31, d.BidPrice5);
    EXPECT_EQ(32, d.BidVolume5);
    EXPECT_EQ(33, d.AskPrice4);
    EXPECT_EQ(34, d.AskVolume4);
    EXPECT_EQ(35, d.AskPrice5);
    EXPECT_EQ(36, d.AskVolume5);
    EXPECT_EQ(37, d.BandingUpperPrice);
    EXPECT_EQ(38, d.BandingLowerPrice);
    EXPECT_STREQ("NEWX", d.ExchangeID);
    EXPECT_EQ(39, d.AveragePrice);
    EXPECT_STREQ("10:00:01", d.UpdateTime);
    EXPECT_EQ(500, d.UpdateMillisec);
    EXPECT_STREQ("20261215", d.ActionDay);
    // Carried by no group: the whole record's values, and no old identifiers.
    EXPECT_STREQ("IF2612", d.ExchangeInstID);
    // Neither the whole record's OLD nor the group's IGNORED shows up.
    EXPECT_STREQ("", d.OldInstrumentID);
    EXPECT_STREQ("", d.OldExchangeInstID);
}

TEST(DepthMarketDataCacheTest, IncrementCases) {
    struct Case {
        const char* name;
        bool wholeFirst;
        std::vector<TFrontPackage> increments;  // merged in turn
        bool delivered;
        double last;
        double preSettlement;
        const char* exchangeInstId;
    };
    CMOXMarketDataLastMatchField match = {42.5, 8, 1000, 2000};
    // -3e-10 is below the zero bound, so the cached LastPrice becomes 0.
    CMOXMarketDataLastMatchField tiny = {-3e-10, 8, 1000, 2000};
    CMOXMarketDataBaseField base1 = {};
    base1.PreSettlementPrice = 1;
    CMOXMarketDataBaseField base2 = {};
    base2.PreSettlementPrice = 2;
    TFrontPackage lastMatch = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(lastMatch, UpdateTime("IF2612", "10:00:00", 1));
    AddRecord(lastMatch, match);
    TFrontPackage tinyPrice = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(tinyPrice, UpdateTime("IF2612", "10:00:00", 1));
    AddRecord(tinyPrice, tiny);
    // The base group appears twice, and base2's PreSettlementPrice 2 wins. With no last-match
    // group, LastPrice stays at the whole record's 1.0.
    TFrontPackage twice = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(twice, base1);
    AddRecord(twice, UpdateTime("IF2612", "10:00:00", 1));
    AddRecord(twice, base2);
    // With no update-time group, MergeIncrement returns false, nothing is delivered, and the
    // cached record keeps the whole record's values.
    TFrontPackage noTime = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(noTime, match);
    TFrontPackage decoy = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(decoy, UpdateTime("IF2612", "10:00:00", 1));
    // An InstrumentStatus field with eight 0xff bytes sits between the groups; merging skips it
    // and still applies match.
    decoy.Field(CMOXInstrumentStatusField::kFid, testfront::TBytes(8, 0xff));
    AddRecord(decoy, match);
    // In "unknown instrument" no whole record comes first, so PreSettlementPrice is 0 and
    // ExchangeInstID is empty. In "increments pile up", LastPrice 42.5 from the first package and
    // PreSettlementPrice 2 from the second both remain, with two callbacks.
    Case cases[] = {
        {"last match over a whole record", true, {lastMatch}, true, 42.5, 100.5, "IF2612"},
        {"unknown instrument: a new record", false, {lastMatch}, true, 42.5, 0, ""},
        {"price below the bound merges as 0", true, {tinyPrice}, true, 0, 100.5, "IF2612"},
        {"a repeated group: the second wins", true, {twice}, true, 1.0, 2, "IF2612"},
        {"no update-time group: no callback", true, {noTime}, false, 1.0, 100.5, "IF2612"},
        {"other fields are skipped", true, {decoy}, true, 42.5, 100.5, "IF2612"},
        {"increments pile up", false, {lastMatch, twice}, true, 42.5, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQometDepthMarketDataCache cache;
        if (c.wholeFirst) cache.Merge(Whole("IF2612", 1.0));
        CDepthSpi spi;
        bool merged = false;
        for (const TFrontPackage& increment : c.increments) {
            CPackageHolder package(increment);
            // merged keeps only the last package's result; the callback count checks the earlier
            // ones.
            merged = cache.MergeIncrement(package.Get(), &spi);
        }
        EXPECT_EQ(c.delivered, merged);
        EXPECT_EQ(c.delivered ? c.increments.size() : 0u, spi.records.size());
        CMutexGuard1 guard(cache.GetLock());
        const CQometTopicDepthMarketDataField* cached = cache.Find("IF2612");
        ASSERT_NE(nullptr, cached);
        EXPECT_EQ(c.last, cached->LastPrice);
        EXPECT_EQ(c.preSettlement, cached->PreSettlementPrice);
        EXPECT_STREQ(c.exchangeInstId, cached->ExchangeInstID);
        if (!spi.records.empty()) {
            // The last delivered record must equal the cached one byte for byte, over the size of
            // the delivered record type.
            EXPECT_EQ(0, std::memcmp(&spi.records.back(), cached, sizeof(spi.records.back())));
        }
    }
}

TEST(DepthMarketDataCacheTest, ClearEmptiesAndIncrementsStartAfresh) {
    CQometDepthMarketDataCache cache;
    cache.Merge(Whole("IF2612", 1.0));
    cache.Merge(Whole("IH2612", 1.0));
    cache.Clear();
    // The count reads 0 after Clear.
    EXPECT_EQ(0, cache.GetCount());
    TFrontPackage p = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(p, UpdateTime("IF2612", "10:00:00", 1));
    CPackageHolder package(p);
    // No callback object: the cache is still updated.
    EXPECT_TRUE(cache.MergeIncrement(package.Get(), nullptr));
    CMutexGuard1 guard(cache.GetLock());
    const CQometTopicDepthMarketDataField* c = cache.Find("IF2612");
    ASSERT_NE(nullptr, c);
    // Only the update-time group was sent, so the new record's prices are 0 and IH2612 is gone.
    EXPECT_EQ(0, c->LastPrice);
    EXPECT_EQ(0, c->PreSettlementPrice);
    EXPECT_STREQ("10:00:00", c->UpdateTime);
    EXPECT_EQ(nullptr, cache.Find("IH2612"));
}

}  // namespace
