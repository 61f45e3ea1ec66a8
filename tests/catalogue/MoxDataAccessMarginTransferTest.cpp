// The access-control, risk-settlement, margin-model and bank-futures transfer records: identity,
// sizes and member tables of their descriptors, the members masked in dumps, and the stream form
// of records whose layout has gaps in memory or shares a record identifier with another record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MoxData.h"
#include "datastruct/FieldDescribe.h"

namespace {

// Holds the expected identity and sizes of one record descriptor. The struct size counts alignment
// padding and the stream size does not. UserRightsAssign, for example, is 11 + 16 text bytes,
// padding up to 28 and an int: 32 bytes in memory but 31 on the stream.
struct RecordRow {
    const CFieldDescribe* describe;
    const char* className;
    // Distinct records may share a FID, as UserSystemInfo and QrySecAgentTradeInfo do at 0x4022,
    // so a row is identified by its descriptor pointer and not by this value.
    WORD fid;
    // The number of described members; the stream is these members laid back to back.
    int members;
    int structSize;
    // The encoded size, equal to the in-memory size only for records whose layout has no padding,
    // such as ReturnResult at 136 and 136.
    int streamSize;
};

// The stem is both pasted into the class name and stringized, so the descriptor and the expected
// name come from the same token: ROW(CombLeg, ...) gives &CMOXCombLegField::m_Describe and
// "CMOXCombLegField".
#define ROW(stem, fid, members, structSize, streamSize) \
    { &CMOX##stem##Field::m_Describe, "CMOX" #stem "Field", fid, members, structSize, streamSize }

// Every record of the FID groups 0x28xx, 0x30xx, 0x40xx, 0x41xx, 0x45xx and 0x46xx with its
// member count, in-memory size and encoded size.
const RecordRow kRecords[] = {
    ROW(ReqOpenAccount, 0x2801, 45, 956, 947),
    ROW(ReqCancelAccount, 0x2803, 45, 956, 947),
    ROW(ReqChangeAccount, 0x2805, 41, 960, 950),
    ROW(ReqTransfer, 0x2807, 44, 864, 842),
    ROW(RspTransfer, 0x2808, 46, 952, 927),
    ROW(ReqRepeal, 0x280f, 51, 904, 873),
    ROW(RspRepeal, 0x2810, 53, 992, 958),
    ROW(ReqQueryAccount, 0x2819, 37, 688, 679),
    ROW(RspQueryAccount, 0x281a, 39, 712, 695),
    ROW(FutureSignIO, 0x2823, 21, 236, 228),
    ROW(RspFutureSignIn, 0x2824, 25, 580, 571),
    ROW(ReqFutureSignOut, 0x2825, 21, 236, 228),
    ROW(RspFutureSignOut, 0x2826, 23, 324, 313),
    ROW(ReqQueryTradeResultBySerial, 0x2827, 27, 608, 597),
    ROW(RspQueryTradeResultBySerial, 0x2828, 26, 568, 553),
    ROW(ReqDayEndFileReady, 0x282b, 14, 152, 144),
    ROW(ReturnResult, 0x3001, 2, 136, 136),
    ROW(VerifyFuturePassword, 0x3002, 19, 260, 255),
    ROW(VerifyCustInfo, 0x3003, 5, 265, 265),
    ROW(VerifyFuturePasswordAndCustInfo, 0x3004, 8, 323, 323),
    ROW(DepositResultInform, 0x3005, 7, 192, 187),
    ROW(ReqSyncKey, 0x3008, 20, 324, 317),
    ROW(RspSyncKey, 0x300a, 22, 412, 402),
    ROW(NotifyQueryAccount, 0x300b, 41, 792, 780),
    ROW(TransferSerial, 0x300c, 28, 416, 403),
    ROW(QryTransferSerial, 0x300d, 4, 32, 32),
    ROW(NotifyFutureSignIn, 0x300e, 25, 580, 571),
    ROW(NotifyFutureSignOut, 0x300f, 23, 324, 313),
    ROW(NotifySyncKey, 0x3010, 22, 412, 402),
    ROW(QryAccountregister, 0x3011, 5, 37, 37),
    ROW(Accountregister, 0x3012, 18, 408, 407),
    ROW(OpenAccount, 0x3013, 47, 1040, 1032),
    ROW(CancelAccount, 0x3014, 47, 1040, 1032),
    ROW(ChangeAccount, 0x3015, 43, 1044, 1035),
    ROW(SecAgentACIDMap, 0x3016, 5, 57, 57),
    ROW(QrySecAgentACIDMap, 0x3017, 4, 44, 44),
    ROW(UserRightsAssign, 0x4010, 3, 32, 31),
    ROW(BrokerUserRightAssign, 0x4011, 3, 20, 19),
    ROW(DRTransfer, 0x4012, 4, 32, 30),
    ROW(UlkaUserInfo, 0x4013, 3, 28, 28),
    ROW(CurrTransferIdentity, 0x4014, 1, 4, 4),
    ROW(LoginForbiddenUser, 0x4015, 4, 76, 76),
    ROW(QryLoginForbiddenUser, 0x4016, 2, 27, 27),
    ROW(MulticastGroupInfo, 0x4017, 3, 36, 36),
    ROW(TradingAccountReserve, 0x4018, 4, 40, 36),
    ROW(QryLoginForbiddenIP, 0x4019, 2, 49, 49),
    ROW(QryIPList, 0x401a, 2, 49, 49),
    ROW(ReserveOpenAccount, 0x401b, 37, 860, 847),
    ROW(AccountProperty, 0x401c, 14, 384, 381),
    ROW(ReserveOpenAccountConfirm, 0x401d, 41, 976, 963),
    ROW(QryUserRightsAssign, 0x401e, 2, 27, 27),
    ROW(QryCurrDRIdentity, 0x401f, 1, 4, 4),
    ROW(CurrDRIdentity, 0x4020, 1, 4, 4),
    ROW(QrySecAgentCheckMode, 0x4021, 2, 24, 24),
    ROW(UserSystemInfo, 0x4022, 10, 556, 550),
    ROW(QrySecAgentTradeInfo, 0x4022, 2, 24, 24),
    ROW(ReqUserAuthMethod, 0x4023, 3, 36, 36),
    ROW(RspUserAuthMethod, 0x4024, 1, 4, 4),
    ROW(ReqGenUserCaptcha, 0x4025, 3, 36, 36),
    ROW(RspGenUserCaptcha, 0x4026, 4, 2596, 2592),
    ROW(ReqGenUserText, 0x4027, 3, 36, 36),
    ROW(RspGenUserText, 0x4028, 1, 4, 4),
    ROW(ReqUserLoginWithCaptcha, 0x4029, 13, 264, 261),
    ROW(ReqUserLoginWithText, 0x4030, 13, 264, 261),
    ROW(ReqUserLoginWithOTP, 0x4031, 13, 264, 261),
    ROW(ReqApiHandshake, 0x4032, 1, 31, 31),
    ROW(RspApiHandshake, 0x4033, 3, 312, 309),
    ROW(ReqVerifyApiKey, 0x4034, 2, 308, 305),
    ROW(DepartmentUser, 0x4035, 4, 41, 41),
    ROW(QueryFreq, 0x4036, 2, 8, 8),
    ROW(AuthForbiddenIP, 0x4037, 1, 33, 33),
    ROW(QryAuthForbiddenIP, 0x4038, 1, 33, 33),
    ROW(SyncDelaySwapFrozen, 0x4039, 6, 64, 55),
    ROW(AuthUserID, 0x4050, 4, 61, 61),
    ROW(AuthIP, 0x4051, 3, 77, 77),
    ROW(QryClassifiedInstrument, 0x4052, 6, 254, 254),
    ROW(QryCombPromotionParam, 0x4053, 2, 90, 90),
    ROW(CombPromotionParam, 0x4054, 4, 104, 103),
    ROW(ReqUserLoginSM, 0x4055, 17, 436, 433),
    ROW(QryRiskSettleInvstPosition, 0x4100, 3, 105, 105),
    ROW(QryRiskSettleProductStatus, 0x4101, 1, 81, 81),
    ROW(RiskSettleInvstPosition, 0x4102, 49, 432, 403),
    ROW(RiskSettleProductStatus, 0x4103, 3, 91, 91),
    ROW(SyncDeltaInfo, 0x4500, 4, 268, 266),
    ROW(SyncDeltaProductStatus, 0x4501, 4, 96, 95),
    ROW(SyncDeltaInvstPosDtl, 0x4502, 30, 376, 355),
    ROW(SyncDeltaInvstPosCombDtl, 0x4503, 21, 248, 233),
    ROW(SyncDeltaTradingAccount, 0x4504, 49, 400, 389),
    ROW(SyncDeltaInitInvstMargin, 0x4505, 15, 128, 124),
    ROW(SyncDeltaDceCombInstrument, 0x4506, 11, 280, 272),
    ROW(SyncDeltaInvstMarginRate, 0x4507, 12, 160, 148),
    ROW(SyncDeltaExchMarginRate, 0x4508, 9, 136, 130),
    ROW(SyncDeltaOptExchMargin, 0x4509, 12, 168, 161),
    ROW(SyncDeltaOptInvstMargin, 0x450a, 15, 192, 179),
    ROW(SyncDeltaInvstMarginRateUL, 0x450b, 11, 152, 144),
    ROW(SyncDeltaOptInvstCommRate, 0x450c, 14, 184, 175),
    ROW(SyncDeltaInvstCommRate, 0x450d, 12, 168, 159),
    ROW(SyncDeltaProductExchRate, 0x450e, 5, 104, 98),
    ROW(SyncDeltaDepthMarketData, 0x450f, 48, 536, 475),
    ROW(SyncDeltaIndexPrice, 0x4510, 5, 112, 105),
    ROW(SyncDeltaEWarrantOffset, 0x4511, 10, 140, 134),
    ROW(SPBMFutureParameter, 0x4512, 11, 232, 225),
    ROW(SPBMOptionParameter, 0x4513, 9, 216, 216),
    ROW(SPBMIntraParameter, 0x4514, 5, 120, 115),
    ROW(SPBMInterParameter, 0x4515, 6, 200, 192),
    ROW(SyncSPBMParameterEnd, 0x4516, 1, 9, 9),
    ROW(QrySPBMFutureParameter, 0x4517, 3, 171, 171),
    ROW(QrySPBMOptionParameter, 0x4518, 3, 171, 171),
    ROW(QrySPBMIntraParameter, 0x4519, 2, 90, 90),
    ROW(QrySPBMInterParameter, 0x451a, 3, 171, 171),
    ROW(SPBMPortfDefinition, 0x451b, 4, 104, 98),
    ROW(SPBMInvestorPortfDef, 0x451c, 4, 40, 37),
    ROW(InvestorPortfMarginRatio, 0x451d, 6, 96, 83),
    ROW(QrySPBMPortfDefinition, 0x451e, 3, 100, 94),
    ROW(QrySPBMInvestorPortfDef, 0x451f, 3, 33, 33),
    ROW(QryInvestorPortfMarginRatio, 0x4520, 4, 74, 74),
    ROW(InvestorProdSPBMDetail, 0x4521, 21, 256, 250),
    ROW(QryInvestorProdSPBMDetail, 0x4522, 4, 114, 114),
    ROW(PortfTradeParamSetting, 0x4523, 6, 44, 42),
    ROW(InvestorTradingRight, 0x4524, 3, 25, 25),
    ROW(MortgageParam, 0x4525, 4, 40, 36),
    ROW(WithDrawParam, 0x4526, 4, 66, 66),
    ROW(QometUserFunction, 0x4527, 3, 32, 31),
    ROW(QryQometUserFunction, 0x4528, 2, 27, 27),
    ROW(SPBMAddOnInterParameter, 0x4529, 6, 200, 192),
    ROW(QrySPBMAddOnInterParameter, 0x452a, 3, 171, 171),
    ROW(QryInvestorCommoditySPMMMargin, 0x4540, 3, 65, 65),
    ROW(QryInvestorCommodityGroupSPMMMargin, 0x4541, 3, 65, 65),
    ROW(QrySPMMInstParam, 0x4542, 1, 81, 81),
    ROW(QrySPMMProductParam, 0x4543, 1, 41, 41),
    ROW(InvestorCommoditySPMMMargin, 0x4544, 23, 232, 226),
    ROW(InvestorCommodityGroupSPMMMargin, 0x4545, 21, 216, 210),
    ROW(SPMMInstParam, 0x4546, 5, 173, 173),
    ROW(SPMMProductParam, 0x4547, 4, 132, 132),
    ROW(QryTraderAssign, 0x4548, 1, 21, 21),
    ROW(TraderAssign, 0x4549, 5, 56, 56),
    ROW(InvestorInfoCntSetting, 0x454a, 7, 88, 86),
    ROW(RCAMSCombProductInfo, 0x4550, 5, 141, 141),
    ROW(RCAMSInstrParameter, 0x4551, 4, 72, 67),
    ROW(RCAMSIntraParameter, 0x4552, 4, 72, 67),
    ROW(RCAMSInterParameter, 0x4553, 7, 160, 153),
    ROW(RCAMSShortOptAdjustParam, 0x4554, 5, 72, 68),
    ROW(RCAMSInvestorCombPosition, 0x4555, 12, 312, 302),
    ROW(InvestorProdRCAMSMargin, 0x4556, 27, 288, 284),
    ROW(QryRCAMSCombProductInfo, 0x4557, 3, 123, 123),
    ROW(QryRCAMSInstrParameter, 0x4558, 1, 41, 41),
    ROW(QryRCAMSIntraParameter, 0x4559, 1, 41, 41),
    ROW(QryRCAMSInterParameter, 0x455a, 3, 123, 123),
    ROW(QryRCAMSShortOptAdjustParam, 0x455b, 1, 41, 41),
    ROW(QryRCAMSInvestorCombPosition, 0x455c, 4, 186, 186),
    ROW(QryInvestorProdRCAMSMargin, 0x455d, 4, 106, 106),
    ROW(RULEInstrParameter, 0x4560, 12, 240, 233),
    ROW(RULEIntraParameter, 0x4561, 7, 208, 204),
    ROW(RULEInterParameter, 0x4562, 10, 232, 225),
    ROW(QryRULEInstrParameter, 0x4563, 2, 90, 90),
    ROW(QryRULEIntraParameter, 0x4564, 2, 90, 90),
    ROW(QryRULEInterParameter, 0x4565, 4, 176, 175),
    ROW(InvestorProdRULEMargin, 0x4566, 27, 288, 287),
    ROW(QryInvestorProdRULEMargin, 0x4567, 5, 120, 118),
    ROW(SyncDeltaSPBMPortfDefinition, 0x4570, 6, 112, 103),
    ROW(SyncDeltaSPBMInvstPortfDef, 0x4571, 6, 48, 42),
    ROW(SyncDeltaSPBMFutureParameter, 0x4572, 13, 240, 230),
    ROW(SyncDeltaSPBMOptionParameter, 0x4573, 11, 224, 221),
    ROW(SyncDeltaSPBMIntraParameter, 0x4574, 7, 128, 120),
    ROW(SyncDeltaSPBMInterParameter, 0x4575, 8, 200, 197),
    ROW(SyncDeltaSPBMAddOnInterParam, 0x4576, 8, 200, 197),
    ROW(SyncDeltaSPMMInstParam, 0x4577, 7, 180, 178),
    ROW(SyncDeltaSPMMProductParam, 0x4578, 6, 140, 137),
    ROW(SyncDeltaInvestorSPMMModel, 0x4579, 6, 72, 71),
    ROW(SyncDeltaSPMMModelParam, 0x457a, 9, 128, 120),
    ROW(SyncDeltaRCAMSCombProdInfo, 0x457b, 7, 148, 146),
    ROW(SyncDeltaRCAMSInstrParameter, 0x457c, 6, 80, 72),
    ROW(SyncDeltaRCAMSIntraParameter, 0x457d, 6, 80, 72),
    ROW(SyncDeltaRCAMSInterParameter, 0x457e, 9, 160, 158),
    ROW(SyncDeltaRCAMSSOptAdjParam, 0x457f, 7, 80, 73),
    ROW(SyncDeltaRCAMSCombRuleDtl, 0x4580, 14, 312, 299),
    ROW(SyncDeltaRCAMSInvstCombPos, 0x4581, 14, 320, 307),
    ROW(SyncDeltaRULEInstrParameter, 0x4582, 14, 248, 238),
    ROW(SyncDeltaRULEIntraParameter, 0x4583, 9, 216, 209),
    ROW(SyncDeltaRULEInterParameter, 0x4584, 12, 240, 230),
    ROW(IpAddrParam, 0x4590, 11, 456, 449),
    ROW(QryIpAddrParam, 0x4591, 1, 11, 11),
    ROW(HBIpAddrParam, 0x4592, 12, 472, 465),
    ROW(QryHBIpAddrParam, 0x4593, 2, 27, 27),
    ROW(HBSessionQryStatus, 0x4594, 2, 8, 5),
    ROW(LocalAddrConfig, 0x4595, 5, 408, 402),
    ROW(QryLocalAddrConfig, 0x4596, 1, 11, 11),
    ROW(ReqQueryBankAccountBySec, 0x4597, 39, 696, 687),
    ROW(RspQueryBankAccountBySec, 0x4598, 41, 720, 703),
    ROW(ReqTransferBySec, 0x4599, 46, 872, 850),
    ROW(RspTransferBySec, 0x459a, 48, 960, 935),
    ROW(NotifyQueryFutureAccountBySec, 0x459b, 43, 800, 788),
    ROW(ExitEmergency, 0x4600, 1, 11, 11),
    ROW(InvestorPortfMarginModel, 0x4601, 3, 37, 37),
    ROW(InvestorPortfSetting, 0x4603, 5, 40, 38),
    ROW(QryInvestorPortfSetting, 0x4604, 3, 33, 33),
    ROW(UserPasswordUpdateFromSec, 0x4605, 5, 116, 113),
    ROW(SettlementInfoConfirmFromSec, 0x4606, 5, 48, 46),
    ROW(TradingAccountPasswordUpdateFromSec, 0x4607, 6, 116, 114),
    ROW(RiskForbiddenRight, 0x4608, 4, 121, 121),
    ROW(InvestorInfoCommRec, 0x4609, 11, 192, 183),
    ROW(QryInvestorInfoCommRec, 0x460a, 3, 105, 105),
    ROW(CombLeg, 0x460b, 6, 180, 175),
    ROW(QryCombLeg, 0x460c, 1, 81, 81),
};

#undef ROW

// Scans the members linearly for an exact, case-sensitive name and returns the first match. It
// returns nullptr when the record has no such member, which each caller turns into a failed
// ASSERT.
const TMemberDesc* FindMember(const CFieldDescribe& describe, const char* name) {
    for (int i = 0; i < describe.GetMemberCount(); ++i) {
        if (std::strcmp(describe.GetMemberDesc(i).szName, name) == 0)
            return &describe.GetMemberDesc(i);
    }
    return nullptr;
}

TEST(MoxDataAccessMarginTransfer, DescriptorsHaveTheirIdentityAndSizes) {
    // SCOPED_TRACE tags every failure inside this loop with the class name, since the checks
    // themselves print only numbers.
    for (const RecordRow& row : kRecords) {
        SCOPED_TRACE(row.className);
        const CFieldDescribe& d = *row.describe;
        EXPECT_EQ(d.GetFieldID(), row.fid);
        EXPECT_STREQ(d.GetFieldName(), row.className);
        EXPECT_EQ(d.GetMemberCount(), row.members);
        EXPECT_EQ(d.GetStructSize(), row.structSize);
        EXPECT_EQ(d.GetStreamSize(), row.streamSize);
        // A running sum of member sizes: each member must start on the stream exactly where the
        // previous one ended, so no padding appears between encoded members. For UserRightsAssign
        // the offsets run 0, 11, 27.
        int streamOffset = 0;
        for (int i = 0; i < d.GetMemberCount(); ++i) {
            const TMemberDesc& m = d.GetMemberDesc(i);
            EXPECT_EQ(m.nStreamOffset, streamOffset) << m.szName;
            // In-memory offsets are only bounded by the struct size and need not be contiguous,
            // since alignment padding sits between members in memory.
            EXPECT_LE(m.nStructOffset + m.nSize, d.GetStructSize()) << m.szName;
            // No member of a record in these groups may be of type FT_WORD or FT_FLOAT.
            EXPECT_NE(m.nType, FT_WORD) << m.szName;
            EXPECT_NE(m.nType, FT_FLOAT) << m.szName;
            streamOffset += m.nSize;
        }
    }
}

// The table above is complete: the catalogue's records of these FID groups, counted from the
// catalogue itself, are exactly the table's rows, with these record and member counts per group.
TEST(MoxDataAccessMarginTransfer, GroupTotals) {
    // A record's group is the high byte of its FID; for example, 0x4022 >> 8 is 0x40.
    const std::set<int> groups = {0x28, 0x30, 0x40, 0x41, 0x45, 0x46};
    std::set<const CFieldDescribe*> listed;
    // insert().second is false on a repeat, so each row must name a different descriptor. Keying
    // on the FID instead would collide at 0x4022.
    for (const RecordRow& row : kRecords) EXPECT_TRUE(listed.insert(row.describe).second);

    std::map<int, int> records;
    std::map<int, int> members;
    size_t inGroups = 0;
    // The whole catalogue is walked; descriptors outside the six groups are skipped, and the rest
    // are counted per group.
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        const int group = d->GetFieldID() >> 8;
        if (groups.count(group) == 0) continue;
        ++inGroups;
        records[group]++;
        members[group] += d->GetMemberCount();
        // Each catalogue record in these groups must appear in the table, and the message names
        // any that does not.
        EXPECT_EQ(1u, listed.count(d)) << d->GetFieldName() << " is missing from the table";
    }
    // Every catalogue record of the groups is in the table, and the table's rows are distinct.
    // Equal counts therefore leave no room for a table row outside the catalogue's groups,
    // provided the catalogue names each descriptor once.
    EXPECT_EQ(inGroups, listed.size());
    // These counts sum to 16 + 20 + 43 + 4 + 109 + 12 = 204, which is therefore also the number of
    // rows kRecords must hold.
    EXPECT_EQ(records,
              (std::map<int, int>{
                  {0x28, 16}, {0x30, 20}, {0x40, 43}, {0x41, 4}, {0x45, 109}, {0x46, 12}}));
    // Summed from the table, group 0x28 contributes 558 members and 0x30 contributes 395, which
    // makes 953. The other four groups are checked together in the next line.
    EXPECT_EQ(members[0x28] + members[0x30], 953);
    EXPECT_EQ(members[0x40] + members[0x41] + members[0x45] + members[0x46], 1430);
}

// Spot checks at places where the memory and stream offsets part. ReqTransferBySec's two ints sit
// at stream offsets 842 and 846, directly after the 842 bytes of the plain ReqTransfer stream, and
// end at its stream size of 850.
TEST(MoxDataAccessMarginTransfer, MemberPlaces) {
    struct Place {
        const CFieldDescribe* describe;
        const char* member;
        int type;
        // A value of -1 leaves the in-memory offset unchecked. The type, stream offset and size
        // are compared for every entry.
        int structOffset;  // -1: not checked
        int streamOffset;
        int size;
    };
    // Gaps accumulate along a record. In UserRightsAssign, DRIdentityID is at 28 in memory but 27
    // on the stream. In RiskSettleInvstPosition the stream lags memory by 4 bytes at
    // LongFrozenAmount (128 vs 124) and by 29 at TasPositionCost (424 vs 395), and 395 + 8 = 403
    // is that record's stream size.
    const Place places[] = {
        {&CMOXUserRightsAssignField::m_Describe, "BrokerID", FT_CHAR_ARRAY, 0, 0, 11},
        {&CMOXUserRightsAssignField::m_Describe, "UserID", FT_CHAR_ARRAY, 11, 11, 16},
        {&CMOXUserRightsAssignField::m_Describe, "DRIdentityID", FT_INT, 28, 27, 4},
        {&CMOXDRTransferField::m_Describe, "OrigDRIdentityID", FT_INT, 0, 0, 4},
        {&CMOXDRTransferField::m_Describe, "DestBrokerID", FT_CHAR_ARRAY, 19, 19, 11},
        {&CMOXUlkaUserInfoField::m_Describe, "LoginMode", FT_CHAR_ARRAY, 27, 27, 1},
        {&CMOXRiskSettleInvstPositionField::m_Describe, "LongFrozenAmount", FT_DOUBLE, 128, 124, 8},
        {&CMOXRiskSettleInvstPositionField::m_Describe, "TasPositionCost", FT_DOUBLE, 424, 395, 8},
        {&CMOXIpAddrParamField::m_Describe, "AddrNo", FT_INT, 212, 211, 4},
        {&CMOXHBIpAddrParamField::m_Describe, "AddrNo", FT_INT, 228, 227, 4},
        {&CMOXHBSessionQryStatusField::m_Describe, "QryStatus", FT_CHAR_ARRAY, 4, 4, 1},
        {&CMOXReserveOpenAccountConfirmField::m_Describe, "PlateSerial", FT_INT, 100, 98, 4},
        {&CMOXReserveOpenAccountConfirmField::m_Describe, "ErrorMsg", FT_CHAR_ARRAY, 892, 882, 81},
        {&CMOXReserveOpenAccountField::m_Describe, "CustomerName", FT_CHAR_ARRAY, -1, 107, 161},
        {&CMOXSyncDelaySwapFrozenField::m_Describe, "FromRemainSwap", FT_DOUBLE, 48, 43, 8},
        {&CMOXCombPromotionParamField::m_Describe, "CombHedgeFlag", FT_CHAR_ARRAY, -1, 90, 5},
        {&CMOXCombPromotionParamField::m_Describe, "Xparameter", FT_DOUBLE, 96, 95, 8},
        {&CMOXSPBMFutureParameterField::m_Describe, "Cvf", FT_INT, -1, 180, 4},
        {&CMOXSPBMFutureParameterField::m_Describe, "TimeRange", FT_CHAR_ARRAY, -1, 184, 1},
        {&CMOXSPBMFutureParameterField::m_Describe, "MarginRate", FT_DOUBLE, -1, 185, 8},
        {&CMOXQometUserFunctionField::m_Describe, "QometFunctionCode", FT_INT, 28, 27, 4},
        {&CMOXInvestorProdRULEMarginField::m_Describe, "InstrumentClass", FT_CHAR_ARRAY, -1, 114,
         1},
        {&CMOXInvestorProdRULEMarginField::m_Describe, "CommodityGroupID", FT_INT, -1, 115, 4},
        {&CMOXInvestorProdRULEMarginField::m_Describe, "BStdPosition", FT_DOUBLE, -1, 119, 8},
        {&CMOXSPMMInstParamField::m_Describe, "CommodityGroupID", FT_CHAR_ARRAY, -1, 132, 41},
        {&CMOXInvestorProdRCAMSMarginField::m_Describe, "HedgeFlag", FT_CHAR_ARRAY, -1, 74, 1},
        {&CMOXInvestorProdRCAMSMarginField::m_Describe, "ProductGroupID", FT_CHAR_ARRAY, -1, 75,
         41},
        {&CMOXQryRULEInterParameterField::m_Describe, "CommodityGroupID", FT_INT, 172, 171, 4},
        {&CMOXSyncDeltaDceCombInstrumentField::m_Describe, "CombHedgeFlag", FT_CHAR_ARRAY, -1, 175,
         1},
        {&CMOXSyncDeltaInfoField::m_Describe, "SyncDeltaSequenceNo", FT_INT, 0, 0, 4},
        {&CMOXSyncDeltaTradingAccountField::m_Describe, "SyncDeltaSequenceNo", FT_INT, -1, 385, 4},
        {&CMOXSyncDeltaSPBMFutureParameterField::m_Describe, "ActionDirection", FT_CHAR_ARRAY, -1,
         225, 1},
        {&CMOXReqTransferField::m_Describe, "TradeAmount", FT_DOUBLE, -1, 376, 8},
        {&CMOXReqTransferField::m_Describe, "LongCustomerName", FT_CHAR_ARRAY, -1, 681, 161},
        {&CMOXReqRepealField::m_Describe, "BankRepealSerial", FT_CHAR_ARRAY, -1, 14, 13},
        {&CMOXReqRepealField::m_Describe, "FutureRepealSerial", FT_INT, -1, 27, 4},
        {&CMOXReqRepealField::m_Describe, "TradeCode", FT_CHAR_ARRAY, -1, 31, 7},
        {&CMOXRspTransferField::m_Describe, "LongCustomerName", FT_CHAR_ARRAY, -1, 766, 161},
        {&CMOXRspQueryTradeResultBySerialField::m_Describe, "ErrorID", FT_INT, -1, 107, 4},
        {&CMOXReqDayEndFileReadyField::m_Describe, "FileBusinessCode", FT_CHAR_ARRAY, -1, 107, 1},
        {&CMOXVerifyFuturePasswordField::m_Describe, "PlateSerial", FT_INT, -1, 98, 4},
        {&CMOXDepositResultInformField::m_Describe, "Deposit", FT_DOUBLE, -1, 39, 8},
        {&CMOXTransferSerialField::m_Describe, "TradeCode", FT_CHAR_ARRAY, -1, 31, 7},
        {&CMOXTransferSerialField::m_Describe, "TradeAmount", FT_DOUBLE, -1, 235, 8},
        {&CMOXNotifyFutureSignInField::m_Describe, "PinKey", FT_CHAR_ARRAY, -1, 313, 129},
        {&CMOXAccountregisterField::m_Describe, "TID", FT_INT, -1, 240, 4},
        {&CMOXOpenAccountField::m_Describe, "ErrorID", FT_INT, -1, 786, 4},
        {&CMOXChangeAccountField::m_Describe, "NewBankAccount", FT_CHAR_ARRAY, -1, 568, 41},
        {&CMOXReqTransferBySecField::m_Describe, "DRIdentityID", FT_INT, -1, 842, 4},
        {&CMOXReqTransferBySecField::m_Describe, "SecFutureSerial", FT_INT, -1, 846, 4},
    };
    // Each entry is traced as record.member. ASSERT_NE on a missing member returns from the whole
    // test, so later entries go unchecked until that name is found.
    for (const Place& p : places) {
        SCOPED_TRACE(std::string(p.describe->GetFieldName()) + "." + p.member);
        const TMemberDesc* m = FindMember(*p.describe, p.member);
        ASSERT_NE(m, nullptr);
        // The type is compared as the FT_ constant of the descriptor, not inferred from the struct
        // member.
        EXPECT_EQ(m->nType, p.type);
        if (p.structOffset >= 0) {
            EXPECT_EQ(m->nStructOffset, p.structOffset);
        }
        EXPECT_EQ(m->nStreamOffset, p.streamOffset);
        EXPECT_EQ(m->nSize, p.size);
    }
}

// Passwords, PINs, keys, one-time and captcha codes, handshake data and terminal information are
// masked in dumps; flags about them and ordinary text of the same records are not.
TEST(MoxDataAccessMarginTransfer, SecretMembers) {
    struct Case {
        const CFieldDescribe* describe;
        const char* member;
        bool secret;
    };
    // Masked members are paired with unmasked ones of similar name or purpose, such as
    // BankPassWord with BankPwdFlag and ClientSystemInfo with ClientSystemInfoLen, so bSecret is
    // checked in both directions. The same member name can also differ by record: Message is
    // masked in ReqSyncKey and NotifySyncKey but not in ReqTransfer.
    const Case cases[] = {
        {&CMOXReqTransferField::m_Describe, "Password", true},
        {&CMOXReqTransferField::m_Describe, "BankPassWord", true},
        {&CMOXReqTransferField::m_Describe, "BankPwdFlag", false},
        {&CMOXReqTransferField::m_Describe, "Message", false},
        {&CMOXReqTransferField::m_Describe, "Digest", false},
        {&CMOXReqChangeAccountField::m_Describe, "NewBankPassWord", true},
        {&CMOXReqChangeAccountField::m_Describe, "NewBankAccount", false},
        {&CMOXReserveOpenAccountConfirmField::m_Describe, "BookPsw", true},
        {&CMOXReqSyncKeyField::m_Describe, "Message", true},
        {&CMOXNotifySyncKeyField::m_Describe, "Message", true},
        {&CMOXNotifyFutureSignInField::m_Describe, "PinKey", true},
        {&CMOXNotifyFutureSignInField::m_Describe, "MacKey", true},
        {&CMOXUserSystemInfoField::m_Describe, "ClientSystemInfo", true},
        {&CMOXUserSystemInfoField::m_Describe, "ClientSystemInfoLen", false},
        {&CMOXReqUserLoginWithCaptchaField::m_Describe, "Captcha", true},
        {&CMOXReqUserLoginWithTextField::m_Describe, "Text", true},
        {&CMOXReqUserLoginWithOTPField::m_Describe, "OTPPassword", true},
        {&CMOXReqUserLoginSMField::m_Describe, "OneTimePassword", true},
        {&CMOXReqUserLoginSMField::m_Describe, "AuthCode", true},
        {&CMOXReqUserLoginSMField::m_Describe, "PIN", true},
        {&CMOXReqUserLoginSMField::m_Describe, "AppID", false},
        {&CMOXRspApiHandshakeField::m_Describe, "FrontHandshakeData", true},
        {&CMOXReqVerifyApiKeyField::m_Describe, "ApiHandshakeData", true},
        {&CMOXTradingAccountPasswordUpdateFromSecField::m_Describe, "OldPassword", true},
        {&CMOXUserPasswordUpdateFromSecField::m_Describe, "NewPassword", true},
        {&CMOXReqTransferBySecField::m_Describe, "BankPassWord", true},
        {&CMOXSPBMFutureParameterField::m_Describe, "TradingDay", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.describe->GetFieldName()) + "." + c.member);
        // As in MemberPlaces, a missing member ends the test at its ASSERT.
        const TMemberDesc* m = FindMember(*c.describe, c.member);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->bSecret, c.secret);
    }
}

// The expected comments are written as escaped byte strings and compared byte for byte with STREQ,
// so the check does not depend on the encoding this source file is saved in.
TEST(MoxDataAccessMarginTransfer, DescriptionsAreStoredAsGbk) {
    EXPECT_STREQ(CMOXUserRightsAssignField::m_Describe.GetComment(),
                 "\xd4\xd6\xb1\xb8\xd6\xd0\xd0\xc4\xbd\xbb\xd2\xd7\xc8\xa8\xcf\xde");
    // A comment may mix plain ASCII with encoded bytes; the ASCII part is compared as it stands.
    EXPECT_STREQ(CMOXUlkaUserInfoField::m_Describe.GetComment(),
                 "Ulka\xd3\xc3\xbb\xa7\xd0\xc5\xcf\xa2");
    // One blank between the two parts of the text.
    EXPECT_STREQ(CMOXNotifyQueryFutureAccountBySecField::m_Describe.GetComment(),
                 "\xb2\xe9\xd1\xaf\xd2\xf8\xd0\xd0\xd7\xca\xbd\xf0\xd5\xca\xbb\xa7\xd0\xc5\xcf\xa2"
                 "\xcd\xa8\xd6\xaa\x20\xd2\xaa\xb7\xa2\xcd\xf9\xb4\xce\xcf\xaf");
}

// 0x4022 names two different records; only the package tells which one a field holds.
TEST(MoxDataAccessMarginTransfer, SharedFieldIdKeepsTwoDescriptors) {
    const CFieldDescribe& query = CMOXQrySecAgentTradeInfoField::m_Describe;
    const CFieldDescribe& system = CMOXUserSystemInfoField::m_Describe;
    // The two records are separate descriptor objects despite sharing 0x4022. Their stream sizes,
    // 24 and 550, differ, so the FID alone does not give a length.
    EXPECT_NE(&query, &system);
    EXPECT_EQ(query.GetFieldID(), 0x4022);
    EXPECT_EQ(system.GetFieldID(), 0x4022);
    EXPECT_EQ(query.GetStreamSize(), 24);
    EXPECT_EQ(system.GetStreamSize(), 550);
}

// Golden stream of a record with an unaligned int: 11 + 16 text bytes, then the int big-endian.
TEST(MoxDataAccessMarginTransfer, EncodesUserRightsAssign) {
    // The record is zeroed first so that the bytes after each string's terminator are zero,
    // because whole text members, unused tail included, go onto the stream.
    CMOXUserRightsAssignField record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.BrokerID, "9999");
    std::strcpy(record.UserID, "u1");
    record.DRIdentityID = 0x01020304;
    // 31 bytes is the record's stream size: 11 + 16 + 4.
    std::vector<char> stream(31);
    CMOXUserRightsAssignField::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                                         stream.data());
    // The int 0x01020304 comes out as 01 02 03 04, most significant byte first, whatever the
    // host's byte order. It sits directly after the 27 text bytes, although memory holds it at 28.
    const std::string expected = std::string("9999\0\0\0\0\0\0\0", 11) +
                                 std::string("u1\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16) +
                                 std::string("\x01\x02\x03\x04", 4);
    EXPECT_EQ(std::string(stream.data(), stream.size()), expected);

    CMOXUserRightsAssignField decoded;
    // Filling with 0x55 makes any member that StreamToStruct does not write show up as a wrong
    // value rather than a lucky zero.
    std::memset(&decoded, 0x55, sizeof(decoded));
    // The third argument is the number of stream bytes available, here the full 31.
    CMOXUserRightsAssignField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&decoded),
                                                         stream.data(), 31);
    EXPECT_STREQ(decoded.BrokerID, "9999");
    EXPECT_STREQ(decoded.UserID, "u1");
    EXPECT_EQ(decoded.DRIdentityID, 0x01020304);
}

// The flag follows the int directly in the stream although the record is 8 bytes in memory.
TEST(MoxDataAccessMarginTransfer, EncodesHBSessionQryStatusWithoutGap) {
    // HBSessionQryStatus is an int followed by a one-byte flag: 4 + 1 = 5 stream bytes, padded to
    // 8 in memory.
    CMOXHBSessionQryStatusField record;
    std::memset(&record, 0, sizeof(record));
    record.LastQryFreq = 7;
    record.QryStatus = '1';
    char stream[5];
    CMOXHBSessionQryStatusField::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                                           stream);
    // 7 becomes 00 00 00 07, and '1' is byte 0x31 at stream offset 4, directly after the int.
    EXPECT_EQ(std::string(stream, 5), std::string("\x00\x00\x00\x07\x31", 5));
    EXPECT_EQ(sizeof(CMOXHBSessionQryStatusField), 8u);
}

// A secondary-centre transfer is the plain transfer record with two ints behind it; a peer that
// sends only the plain part leaves both zero.
TEST(MoxDataAccessMarginTransfer, SecondaryCentreTransferTail) {
    // The record is zeroed first, so unset members encode as zero bytes.
    CMOXReqTransferBySecField record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.TradeCode, "202001");
    record.TradeAmount = 1.5;
    record.DRIdentityID = 2;
    record.SecFutureSerial = -2;
    std::strcpy(record.LongCustomerName, "name");
    const CFieldDescribe& d = CMOXReqTransferBySecField::m_Describe;
    // The buffer below is sized to this value, so the test stops here if the stream size differs.
    ASSERT_EQ(d.GetStreamSize(), 850);
    std::vector<char> stream(850);
    d.StructToStream(reinterpret_cast<const char*>(&record), stream.data());
    EXPECT_EQ(std::string(stream.data(), 7), std::string("202001\0", 7));
    // 1.5 as an IEEE double is 0x3FF8000000000000, written most significant byte first at offset
    // 376. That is the same offset TradeAmount has in the plain ReqTransfer record.
    EXPECT_EQ(std::string(stream.data() + 376, 8), std::string("\x3f\xf8\0\0\0\0\0\0", 8));
    // LongCustomerName at 681 likewise matches the plain record, so the plain part keeps its
    // layout inside the longer one.
    EXPECT_EQ(std::string(stream.data() + 681, 5), std::string("name\0", 5));
    // The tail ints follow at 842 and 846: 2 as 00 00 00 02, and -2 in two's complement as ff ff
    // ff fe.
    EXPECT_EQ(std::string(stream.data() + 842, 8), std::string("\0\0\0\x02\xff\xff\xff\xfe", 8));

    CMOXReqTransferBySecField decoded;
    std::memset(&decoded, 0x55, sizeof(decoded));
    // Only 842 bytes are offered, the plain ReqTransfer stream size. The expectations below then
    // require both tail ints to come out 0 rather than the 0x55 fill.
    d.StreamToStruct(reinterpret_cast<char*>(&decoded), stream.data(), 842);
    EXPECT_STREQ(decoded.TradeCode, "202001");
    EXPECT_EQ(decoded.TradeAmount, 1.5);
    EXPECT_STREQ(decoded.LongCustomerName, "name");
    EXPECT_EQ(decoded.DRIdentityID, 0);
    EXPECT_EQ(decoded.SecFutureSerial, 0);
}

}  // namespace
