/*
 * Checks the package definition table MOXPackageDefines and its lookup map g_MOXLPackageDefineMap.
 * For a TID the map returns one row, whose field-use list gives, in order, each record's FID,
 * describe and occurrence bounds. UsesOf flattens such a list into TUse values that gtest can
 * compare and print. The tests cover chosen TIDs, TIDs without a row, the five TIDs defined by two
 * rows where the later row is found, and counts and consistency rules over the whole table.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/MoxPackageDesc.h"

namespace {

// A field use as plain comparable values; the class name comes from the describe, so a wrong
// describe shows up as a wrong name.
struct TUse {
    int fid;
    std::string className;
    int minOccur;
    int maxOccur;
    bool operator==(const TUse& o) const {
        return fid == o.fid && className == o.className && minOccur == o.minOccur &&
               maxOccur == o.maxOccur;
    }
};

// gtest uses this PrintTo in failure messages: FIDs in hex, bounds as min..max.
void PrintTo(const TUse& u, std::ostream* os) {
    *os << "{0x" << std::hex << u.fid << std::dec << " " << u.className << " " << u.minOccur << ".."
        << u.maxOccur << "}";
}

// Copies the first nFieldUseCount entries of pFieldUse in list order, so the comparisons also
// check the order of records.
std::vector<TUse> UsesOf(const TPackageDefine* define) {
    std::vector<TUse> uses;
    for (int i = 0; i < define->nFieldUseCount; i++) {
        const TFieldUse& u = define->pFieldUse[i];
        uses.push_back({u.FID, u.pDescribe->GetFieldName(), u.nMinOccur, u.nMaxOccur});
    }
    return uses;
}

const int kMany = kFieldUseMany;

// Expected lists are in table order, not FID order: in the 0xf103 row, 0x2481 stands between
// 0x2439 and 0x2440, and only the update-time record has a lower bound of 1.
TEST(PackageTableTest, LookupFindsTheRecordListOfKnownPackages) {
    struct {
        unsigned int tid;
        std::vector<TUse> uses;
    } cases[] = {
        {0x1, {{0x0000, "CMOXRspInfoField", 1, 1}}},
        {0x3000, {{0x1002, "CMOXReqUserLoginField", 1, 1}}},
        {0x3001, {{0x1003, "CMOXRspUserLoginField", 1, 1}, {0x0000, "CMOXRspInfoField", 1, 1}}},
        {0x301e,
         {{0x4026, "CMOXRspGenUserCaptchaField", 0, 1}, {0x0000, "CMOXRspInfoField", 1, 1}}},
        {0x4015,
         {{0x1006, "CMOXTransferHeaderField", 1, 1},
          {0x1007, "CMOXTransferBankToFutureReqField", 1, 1}}},
        {0x401c,
         {{0x100e, "CMOXTransferQryDetailRspField", 1, kMany}, {0x0000, "CMOXRspInfoField", 1, 1}}},
        {0x4401, {{0x2441, "CMOXSpecificInstrumentField", 1, kMany}}},
        // A reply two TIDs after its request.
        {0x60a0,
         {{0x2445, "CMOXPositionProfitAlgorithmField", 1, 1}, {0x0000, "CMOXRspInfoField", 1, 1}}},
        // The two record types of FID 0x4022, each in its own package.
        {0x3024, {{0x4022, "CMOXUserSystemInfoField", 1, 1}}},
        {0x80a9, {{0x4022, "CMOXQrySecAgentTradeInfoField", 1, 1}}},
        // TIDs with two rows: the later row is found.
        {0x8108, {{0x2486, "CMOXQryTradingNoticeField", 1, 1}}},
        {0x8109, {{0x2494, "CMOXQryBrokerTradingParamsField", 1, 1}}},
        {0x18038, {{0x3013, "CMOXOpenAccountField", 1, kMany}}},
        {0x18039, {{0x3014, "CMOXCancelAccountField", 1, kMany}}},
        {0x1803a, {{0x3015, "CMOXChangeAccountField", 1, kMany}}},
        {0xf103,
         {{0x2431, "CMOXMarketDataBaseField", 0, 1},
          {0x2432, "CMOXMarketDataStaticField", 0, 1},
          {0x2433, "CMOXMarketDataLastMatchField", 0, 1},
          {0x2434, "CMOXMarketDataBestPriceField", 0, 1},
          {0x2435, "CMOXMarketDataBid23Field", 0, 1},
          {0x2436, "CMOXMarketDataAsk23Field", 0, 1},
          {0x2437, "CMOXMarketDataBid45Field", 0, 1},
          {0x2438, "CMOXMarketDataAsk45Field", 0, 1},
          {0x2439, "CMOXMarketDataUpdateTimeField", 1, 1},
          {0x2481, "CMOXMarketDataAveragePriceField", 0, 1},
          {0x2440, "CMOXMarketDataExchangeField", 0, 1},
          {0x243a, "CMOXMarketDataBandingPriceField", 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TID 0x" << std::hex << c.tid);
        // The found row must carry the TID asked for, not merely be non-null.
        const TPackageDefine* define = g_MOXLPackageDefineMap.FindDefine(c.tid);
        ASSERT_NE(nullptr, define);
        EXPECT_EQ(c.tid, define->TID);
        EXPECT_EQ(c.uses, UsesOf(define));
    }
}

TEST(PackageTableTest, LookupOfATidWithoutRowFindsNothing) {
    // Gaps left by irregular reply TIDs, the TID after a request without reply, and the extremes.
    for (unsigned int tid :
         {0x0u, 0x2u, 0x609fu, 0x60e0u, 0x60efu, 0x6281u, 0x6289u, 0x1854bu, 0xffffffffu}) {
        EXPECT_EQ(nullptr, g_MOXLPackageDefineMap.FindDefine(tid)) << std::hex << tid;
    }
}

TEST(PackageTableTest, TidsWithTwoRowsKeepBothRowsAndTheLaterOneWins) {
    std::map<unsigned int, std::vector<const TPackageDefine*>> rowsByTid;
    // Rows are collected per TID in table order, so entry.second[0] is the earlier row and
    // entry.second[1] the later one.
    for (int i = 0; i < MOXPackageDefineCount; i++) {
        rowsByTid[MOXPackageDefines[i].TID].push_back(&MOXPackageDefines[i]);
    }
    std::set<unsigned int> shared;
    for (const auto& entry : rowsByTid) {
        // The checks below only tell an earlier row from a later one, so a third row for any TID
        // fails here.
        ASSERT_LE(entry.second.size(), 2u);
        if (entry.second.size() == 2) {
            shared.insert(entry.first);
            // Pointer comparison: the map must return the later row itself, not an equal copy.
            EXPECT_EQ(entry.second[1], g_MOXLPackageDefineMap.FindDefine(entry.first));
        }
    }
    EXPECT_EQ((std::set<unsigned int>{0x8108, 0x8109, 0x18038, 0x18039, 0x1803a}), shared);
    // The earlier rows: the two query replies and the three transfer notifications.
    EXPECT_EQ((std::vector<TUse>{{0x2474, "CMOXParkedOrderActionField", 0, kMany},
                                 {0x0000, "CMOXRspInfoField", 1, 1}}),
              UsesOf(rowsByTid[0x8108][0]));
    EXPECT_EQ((std::vector<TUse>{{0x2485, "CMOXTradingNoticeField", 0, kMany},
                                 {0x0000, "CMOXRspInfoField", 1, 1}}),
              UsesOf(rowsByTid[0x8109][0]));
    EXPECT_EQ((std::vector<TUse>{{0x2808, "CMOXRspTransferField", 1, 1}}),
              UsesOf(rowsByTid[0x18038][0]));
    EXPECT_EQ((std::vector<TUse>{{0x2808, "CMOXRspTransferField", 1, 1}}),
              UsesOf(rowsByTid[0x18039][0]));
    EXPECT_EQ((std::vector<TUse>{{0x2810, "CMOXRspRepealField", 1, 1}}),
              UsesOf(rowsByTid[0x1803a][0]));
}

TEST(PackageTableTest, TableHoldsEveryPackageWithConsistentRows) {
    // The map counts 1017 as well, although the five shared TIDs leave only 1017 - 5 = 1012
    // distinct TIDs.
    EXPECT_EQ(1017, MOXPackageDefineCount);
    EXPECT_EQ(1017, g_MOXLPackageDefineMap.GetCount());
    EXPECT_EQ(53, g_MOXLPackageDefineMap.GetBucketCount());

    int rows = 0;
    std::map<std::pair<int, int>, int> byBounds;
    std::map<int, int> byListLength;
    for (int i = 0; i < MOXPackageDefineCount; i++) {
        const TPackageDefine& define = MOXPackageDefines[i];
        SCOPED_TRACE(testing::Message() << "TID 0x" << std::hex << define.TID);
        byListLength[define.nFieldUseCount]++;
        std::set<int> fids;
        for (int j = 0; j < define.nFieldUseCount; j++) {
            const TFieldUse& use = define.pFieldUse[j];
            rows++;
            byBounds[{use.nMinOccur, use.nMaxOccur}]++;
            // Each use's FID must match the FID its describe reports, and no FID may repeat within
            // one package.
            EXPECT_EQ(use.FID, use.pDescribe->GetFieldID());
            EXPECT_TRUE(fids.insert(use.FID).second) << "FID listed twice";
            // RspInfo, FID 0x0000, may only be the last record of a package.
            if (use.FID == 0x0000) {
                EXPECT_EQ(define.nFieldUseCount - 1, j) << "RspInfo is not the last record";
            }
        }
    }
    // The totals agree: 555 one-record rows, 461 two-record rows and one 12-record row give 555 +
    // 922 + 12 = 1489 uses and 555 + 461 + 1 = 1017 rows, and the four bound pairs also sum to
    // 1259 + 139 + 78 + 13 = 1489.
    EXPECT_EQ(1489, rows);
    EXPECT_EQ((std::map<std::pair<int, int>, int>{
                  {{1, 1}, 1259}, {{0, kMany}, 139}, {{1, kMany}, 78}, {{0, 1}, 13}}),
              byBounds);
    EXPECT_EQ((std::map<int, int>{{1, 555}, {2, 461}, {12, 1}}), byListLength);
}

}  // namespace
