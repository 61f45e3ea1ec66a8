// The record catalogue as a whole: its totals, the consistency of every descriptor's member table
// with its record type, the members masked in dumps, and the stream form of records whose bytes
// and offsets are known from the wire layouts.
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

using Bytes = std::vector<uint8_t>;

// Linear search by name that returns the first member with that name, or nullptr when none has it;
// callers assert on the result before using it.
const TMemberDesc* FindMember(const CFieldDescribe& d, const char* name) {
    for (int i = 0; i < d.GetMemberCount(); i++) {
        if (std::strcmp(d.GetMemberDesc(i).szName, name) == 0) {
            return &d.GetMemberDesc(i);
        }
    }
    return nullptr;
}

template <typename T>
Bytes Encode(const T& record) {
    // Prefilled with 0xCC, not zero, so a stream byte the codec leaves unwritten differs from the
    // zero padding the tests expect and shows up as a mismatch.
    Bytes stream(T::m_Describe.GetStreamSize(), 0xCC);
    T::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                 reinterpret_cast<char*>(stream.data()));
    return stream;
}

// Decodes the first length bytes into a record prefilled with fill, so a test can tell the bytes
// the codec wrote; a length below the stream size stands for a short record.
template <typename T>
T Decode(const Bytes& stream, int length, uint8_t fill = 0) {
    T record;
    std::memset(&record, fill, sizeof record);
    T::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record),
                                 reinterpret_cast<const char*>(stream.data()), length);
    return record;
}

template <size_t N>
void SetText(char (&member)[N], const char* text) {
    const size_t length = std::strlen(text);
    // Leaves room for the terminator: a 9-byte array takes at most 8 characters.
    ASSERT_LT(length, N);
    // The whole array is zeroed because the codec copies every byte of a char array, so bytes left
    // after the text would reach the stream.
    std::memset(member, 0, N);
    std::memcpy(member, text, length);
}

// Expected stream bytes of a text member: the text, then zeros up to size, as SetText leaves it;
// Text("ab2409", 81) is six letters and 75 zeros.
Bytes Text(const char* text, size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), text, std::strlen(text));
    return b;
}

struct Expected {
    const char* member;
    int streamOffset;  // as the wire layout states it
    Bytes bytes;
};

// Checks that each member lies at its stated stream offset in the descriptor and that the
// encoded stream carries the expected bytes there.
void ExpectStream(const CFieldDescribe& d, const Bytes& stream,
                  const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.member);
        const TMemberDesc* m = FindMember(d, e.member);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->nStreamOffset, e.streamOffset);
        ASSERT_LE(e.streamOffset + e.bytes.size(), stream.size());
        EXPECT_EQ(Bytes(stream.begin() + e.streamOffset,
                        stream.begin() + e.streamOffset + e.bytes.size()),
                  e.bytes);
    }
}

TEST(CatalogueTest, TotalsAndTheOneSharedFid) {
    EXPECT_EQ(kMoxRecordCount, 491);
    EXPECT_EQ(kMoxPublicTwinCount, 392);

    int members = 0;
    std::set<const CFieldDescribe*> distinct;
    std::map<int, std::set<std::string>> namesByFid;
    // Visits every descriptor, totalling member counts, collecting distinct pointers and grouping
    // record names by field id. The distinct count of 491 shows that the list holds 491 different
    // descriptors.
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        ASSERT_NE(d, nullptr);
        distinct.insert(d);
        members += d->GetMemberCount();
        namesByFid[d->GetFieldID()].insert(d->GetFieldName());
    }
    EXPECT_EQ(distinct.size(), 491u);
    EXPECT_EQ(members, 5354);

    // Field ids that carry more than one record name; exactly one such id, with its two names, is
    // allowed.
    std::map<int, std::set<std::string>> shared;
    for (const auto& [fid, names] : namesByFid) {
        if (names.size() > 1) {
            shared[fid] = names;
        }
    }
    const std::map<int, std::set<std::string>> expected = {
        {0x4022, {"CMOXQrySecAgentTradeInfoField", "CMOXUserSystemInfoField"}}};
    EXPECT_EQ(shared, expected);
}

// Every descriptor against its own record type: members packed back to back in the stream, each
// inside the structure without overlapping the one before, sizes that match their type codes.
TEST(CatalogueTest, EveryMemberTableFitsItsRecord) {
    std::set<std::string> classNames;
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        const std::string name = d->GetFieldName();
        SCOPED_TRACE(name);
        // Record names must be unique, begin with CMOX and end with Field. A size above 9, the
        // length of those two parts together, demands something between them.
        EXPECT_TRUE(classNames.insert(name).second);
        EXPECT_EQ(name.rfind("CMOX", 0), 0u);
        EXPECT_TRUE(name.size() > 9 && name.compare(name.size() - 5, 5, "Field") == 0);
        ASSERT_GE(d->GetMemberCount(), 1);
        ASSERT_LE(d->GetMemberCount(), kMaxFieldMembers);

        // stream is the sum of the sizes of the members so far; structEnd is where the previous
        // member ends in the structure.
        int stream = 0;
        int structEnd = 0;
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc& m = d->GetMemberDesc(i);
            SCOPED_TRACE(m.szName);
            // Stream offsets are packed with no gaps, so members of sizes 9 and 8 sit at stream
            // offsets 0 and 9. Structure offsets may leave gaps but never start inside the
            // previous member.
            EXPECT_EQ(m.nStreamOffset, stream);
            EXPECT_GE(m.nStructOffset, structEnd);
            // Each numeric type code has one fixed size; a char array may have any size of at
            // least one byte. An unknown code fails the check, but the loop goes on.
            switch (m.nType) {
                case FT_CHAR_ARRAY:
                    EXPECT_GE(m.nSize, 1);
                    break;
                case FT_WORD:
                    EXPECT_EQ(m.nSize, 2);
                    break;
                case FT_INT:
                    EXPECT_EQ(m.nSize, 4);
                    break;
                case FT_DOUBLE:
                    EXPECT_EQ(m.nSize, 8);
                    break;
                default:
                    ADD_FAILURE() << "type code " << m.nType;
            }
            stream += m.nSize;
            structEnd = m.nStructOffset + m.nSize;
        }
        // The stream is exactly the packed members; the structure holds the last member and is
        // never smaller than the stream.
        EXPECT_EQ(d->GetStreamSize(), stream);
        EXPECT_LE(structEnd, d->GetStructSize());
        EXPECT_LE(d->GetStreamSize(), d->GetStructSize());
    }
}

// Whole records go through each record's generated straight-line codec; it must produce exactly
// what the member table says, in both directions, for every record of the catalogue.
TEST(CatalogueTest, CompiledCodecAgreesWithTheMemberTable) {
    // A fixed-seed linear congruential generator, so every run fills the records with the same
    // bytes and a failure reproduces; each call yields bits 16 to 23 of the new seed.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        SCOPED_TRACE(d->GetFieldName());
        std::vector<char> record(d->GetStructSize());
        for (char& c : record) c = next();
        // The stream form as the member table defines it.
        std::vector<char> expected(d->GetStreamSize());
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc& m = d->GetMemberDesc(i);
            for (int b = 0; b < m.nSize; b++) {
                // Char arrays keep their byte order and every numeric member is reversed, so on a
                // little-endian host it travels big-endian. For a 2-byte word, stream byte 0 comes
                // from structure byte 1 and stream byte 1 from byte 0.
                int from = m.nType == FT_CHAR_ARRAY ? b : m.nSize - 1 - b;
                expected[m.nStreamOffset + b] = record[m.nStructOffset + from];
            }
        }
        std::vector<char> stream(d->GetStreamSize(), 0);
        d->StructToStream(record.data(), stream.data());
        ASSERT_EQ(expected, stream);

        // Only member bytes are compared, since the padding in record is random while back starts
        // at zero.
        std::vector<char> back(d->GetStructSize(), 0);
        d->StreamToStruct(back.data(), stream.data(), d->GetStreamSize());
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc& m = d->GetMemberDesc(i);
            ASSERT_EQ(0, std::memcmp(&back[m.nStructOffset], &record[m.nStructOffset], m.nSize))
                << m.szName;
        }
    }
}

// A record received short keeps the members it covers and is zero from the first missing member
// to the end of the structure: cut at every member boundary and inside every wider member.
TEST(CatalogueTest, EveryRecordDecodesEveryCutAtAMember) {
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        SCOPED_TRACE(d->GetFieldName());
        // Every stream byte is 0x5A, so received bytes are recognizable. The record starts as
        // 0xEE, so a byte the decoder leaves alone is recognizable too.
        const std::vector<char> stream(d->GetStreamSize(), 0x5A);
        // k is the first member that the cut leaves incomplete; k equal to the member count stands
        // for the full stream.
        for (int k = 0; k <= d->GetMemberCount(); k++) {
            std::vector<int> cuts;
            if (k == d->GetMemberCount()) {
                cuts = {d->GetStreamSize()};
            } else {
                const TMemberDesc& m = d->GetMemberDesc(k);
                cuts = {m.nStreamOffset};
                // A member wider than a byte is also cut before its last byte: an int at stream
                // offset 20 gives cuts 20 and 23. A partly received member must come out as zero.
                if (m.nSize > 1) {
                    cuts.push_back(m.nStreamOffset + m.nSize - 1);
                }
            }
            for (int cut : cuts) {
                std::vector<char> record(d->GetStructSize(), '\xEE');
                d->StreamToStruct(record.data(), stream.data(), cut);
                for (int j = 0; j < k; j++) {
                    const TMemberDesc& m = d->GetMemberDesc(j);
                    for (int b = 0; b < m.nSize; b++) {
                        ASSERT_EQ(record[m.nStructOffset + b], 0x5A) << m.szName << " cut " << cut;
                    }
                }
                // From member k's structure offset to the end of the structure, padding and later
                // members included, every byte must be zero.
                if (k < d->GetMemberCount()) {
                    const int from = d->GetMemberDesc(k).nStructOffset;
                    for (int b = from; b < d->GetStructSize(); b++) {
                        ASSERT_EQ(record[b], 0) << "byte " << b << " cut " << cut;
                    }
                }
            }
        }
    }
}

TEST(CatalogueTest, DescriptionsAreGbkText) {
    // "响应信息" and "登录信息" in GBK; two records share the second text.
    EXPECT_STREQ(CMOXRspInfoField::m_Describe.GetComment(), "\xCF\xEC\xD3\xA6\xD0\xC5\xCF\xA2");
    EXPECT_STREQ(CMOXLoginInfoField::m_Describe.GetComment(), "\xB5\xC7\xC2\xBC\xD0\xC5\xCF\xA2");
    EXPECT_STREQ(CMOXLogoutAllField::m_Describe.GetComment(), "\xB5\xC7\xC2\xBC\xD0\xC5\xCF\xA2");
    // "期权合约delta值": GBK text around ASCII letters.
    EXPECT_STREQ(CMOXOptionInstrDeltaField::m_Describe.GetComment(),
                 "\xC6\xDA\xC8\xA8\xBA\xCF\xD4\xBC"
                 "delta"
                 "\xD6\xB5");
    EXPECT_STREQ(CMOXMulticastInstrumentField::m_Describe.GetComment(), "MulticastInstrument");
}

TEST(CatalogueTest, CredentialsAreMaskedAndIdentifiersAreNot) {
    const struct {
        const CFieldDescribe* describe;
        const char* member;
        bool secret;
    } cases[] = {
        {&CMOXReqUserLoginField::m_Describe, "Password", true},
        {&CMOXReqUserLoginField::m_Describe, "OneTimePassword", true},
        {&CMOXReqUserLoginField::m_Describe, "UserID", false},
        {&CMOXUserPasswordUpdateField::m_Describe, "OldPassword", true},
        {&CMOXUserPasswordUpdateField::m_Describe, "NewPassword", true},
        {&CMOXReqAuthenticateField::m_Describe, "AuthCode", true},
        {&CMOXReqAuthenticateField::m_Describe, "AppID", false},
        {&CMOXTransferQryBankReqField::m_Describe, "FutureAccPwd", true},
        {&CMOXTransferQryBankReqField::m_Describe, "FuturePwdFlag", false},
        {&CMOXBrokerUserOTPParamField::m_Describe, "AuthKey", true},
        {&CMOXBrokerUserOTPParamField::m_Describe, "SerialNumber", false},
        {&CMOXCFMMCTradingAccountTokenField::m_Describe, "Token", true},
        {&CMOXCFMMCTradingAccountTokenField::m_Describe, "KeyID", false},
        {&CMOXUserSystemInfoField::m_Describe, "ClientSystemInfo", true},
        {&CMOXUserSystemInfoField::m_Describe, "ClientSystemInfoLen", false},
    };
    // Each named member must exist and carry exactly the stated secret flag, so the identifiers
    // beside the secrets stay readable.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.describe->GetFieldName()) + "." + c.member);
        const TMemberDesc* m = FindMember(*c.describe, c.member);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->bSecret, c.secret);
    }
    // Whatever its record, a member named as a password is masked.
    for (const CFieldDescribe* d : g_AllMoxDescribes) {
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc& m = d->GetMemberDesc(i);
            const std::string name = m.szName;
            // Only these two spellings are swept; FutureAccPwd is held to its flag by the table
            // above alone.
            if (name.find("Password") != std::string::npos ||
                name.find("PassWord") != std::string::npos) {
                EXPECT_TRUE(m.bSecret) << d->GetFieldName() << "." << name;
            }
        }
    }
}

TEST(CatalogueTest, ResponseInformationEncodesTo85Bytes) {
    CMOXRspInfoField info{};
    // -3 travels as FF FF FF FD. ErrorMsg follows at offset 4 and fills the remaining 81 of the 85
    // bytes, all zero after "bad" because the record is value-initialized and SetText zero-pads.
    info.ErrorID = -3;
    SetText(info.ErrorMsg, "bad");
    const Bytes stream = Encode(info);
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFD, 'b', 'a', 'd'};
    expected.resize(85, 0);
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(CMOXRspInfoField::m_Describe.GetFieldID(), 0x0000);
    EXPECT_EQ(FindMember(CMOXRspInfoField::m_Describe, "ErrorMsg")->nStreamOffset, 4);
}

TEST(CatalogueTest, DisseminationIsSixBytesInBigEndian) {
    CMOXDisseminationField d{};
    // SequenceSeries is a 2-byte word, 00 02, and SequenceNo a 4-byte int, -1 as FF FF FF FF. The
    // structure is larger than these six stream bytes, so its padding never reaches the stream.
    d.SequenceSeries = 2;
    d.SequenceNo = -1;
    EXPECT_EQ(Encode(d), (Bytes{0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_GT(CMOXDisseminationField::m_Describe.GetStructSize(), 6);

    // Decoding reverses it: 00 03 gives 3 and FF FF FF FE gives -2.
    const CMOXDisseminationField back =
        Decode<CMOXDisseminationField>(Bytes{0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFE}, 6);
    EXPECT_EQ(back.SequenceSeries, 3);
    EXPECT_EQ(back.SequenceNo, -2);
}

TEST(CatalogueTest, SingleMemberRecordCarriesItsWholeArray) {
    // The 13 bytes are copied whole, past the first zero and up to the final 0x7F, so char arrays
    // are not treated as strings; these 13 bytes are the entire stream.
    CMOXTransferQryDetailReqField req;
    const char account[13] = {'8', '8', '0', '0', '1', 0, 'x', 'y', 0, 0, 0, 0, 0x7F};
    std::memcpy(req.FutureAccount, account, sizeof account);
    EXPECT_EQ(Encode(req), Bytes(account, account + 13));
}

TEST(CatalogueTest, DepthMarketDataMembersAtTheirStreamOffsets) {
    CMOXDepthMarketDataField md{};
    SetText(md.TradingDay, "20240105");
    // Doubles travel as big-endian IEEE 754 bits: 1.5 is 3F F8, -2.25 is C0 02 and 100.0 is 40 59,
    // each followed by six zero bytes.
    md.LastPrice = 1.5;
    md.Volume = 0x01020304;
    SetText(md.UpdateTime, "09:30:01");
    // 500 is 0x1F4, so UpdateMillisec reads 00 00 01 F4; Volume's 01 02 03 04 shows the byte order
    // directly.
    md.UpdateMillisec = 500;
    md.BidVolume5 = -2;
    md.AveragePrice = -2.25;
    SetText(md.InstrumentID, "ab2409");
    SetText(md.ExchangeInstID, "x");
    md.BandingLowerPrice = 100.0;
    const Bytes stream = Encode(md);
    // 532 is BandingLowerPrice's offset 524 plus its 8 bytes.
    ASSERT_EQ(stream.size(), 532u);
    ExpectStream(CMOXDepthMarketDataField::m_Describe, stream,
                 {
                     {"TradingDay", 0, Text("20240105", 9)},
                     {"LastPrice", 80, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
                     {"Volume", 136, {0x01, 0x02, 0x03, 0x04}},
                     {"UpdateTime", 204, Text("09:30:01", 9)},
                     {"UpdateMillisec", 213, {0x00, 0x00, 0x01, 0xF4}},
                     {"BidVolume5", 321, {0xFF, 0xFF, 0xFF, 0xFE}},
                     {"AveragePrice", 337, {0xC0, 0x02, 0, 0, 0, 0, 0, 0}},
                     {"InstrumentID", 354, Text("ab2409", 81)},
                     {"ExchangeInstID", 435, Text("x", 81)},
                     {"BandingLowerPrice", 524, {0x40, 0x59, 0, 0, 0, 0, 0, 0}},
                 });
    const CMOXDepthMarketDataField back = Decode<CMOXDepthMarketDataField>(stream, 532);
    EXPECT_EQ(std::memcmp(&back, &md, sizeof md), 0);
}

TEST(CatalogueTest, OrderMembersAtTheirStreamOffsets) {
    CMOXOrderField order{};
    order.LimitPrice = 0.5;
    order.VolumeTotalOriginal = 7;
    order.IsAutoSuspend = 1;
    // INT_MAX reads 7F FF FF FF; 0.5 is 3F E0 and 258 is 0x102, giving 00 00 01 02.
    order.RequestID = 0x7FFFFFFF;
    SetText(order.StatusMsg, "ok");
    SetText(order.InstrumentID, "cu2412");
    SetText(order.IPAddress, "::1");
    SetText(order.OrderMemo, "m");
    order.SessionReqSeq = 258;
    const Bytes stream = Encode(order);
    ASSERT_EQ(stream.size(), 847u);
    ExpectStream(CMOXOrderField::m_Describe, stream,
                 {
                     {"LimitPrice", 96, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}},
                     {"VolumeTotalOriginal", 104, {0, 0, 0, 7}},
                     {"IsAutoSuspend", 133, {0, 0, 0, 1}},
                     {"RequestID", 158, {0x7F, 0xFF, 0xFF, 0xFF}},
                     {"StatusMsg", 421, Text("ok", 81)},
                     {"InstrumentID", 635, Text("cu2412", 81)},
                     {"IPAddress", 797, Text("::1", 33)},
                     {"OrderMemo", 830, Text("m", 13)},
                     {"SessionReqSeq", 843, {0, 0, 0x01, 0x02}},
                 });
    const CMOXOrderField back = Decode<CMOXOrderField>(stream, 847);
    EXPECT_EQ(std::memcmp(&back, &order, sizeof order), 0);
}

TEST(CatalogueTest, InputOrderMembersAtTheirStreamOffsets) {
    CMOXInputOrderField input{};
    // As big-endian doubles, 3.0 is 40 08 and 1.25 is 3F F4. SessionReqSeq's -1 fills its four
    // bytes with FF, ending the 392-byte stream at 388 plus 4.
    input.LimitPrice = 3.0;
    input.MinVolume = 1;
    input.StopPrice = 1.25;
    input.RequestID = 42;
    input.IsSwapOrder = 1;
    SetText(input.InstrumentID, "IF2503");
    input.SessionReqSeq = -1;
    const Bytes stream = Encode(input);
    ASSERT_EQ(stream.size(), 392u);
    ExpectStream(CMOXInputOrderField::m_Describe, stream,
                 {
                     {"LimitPrice", 96, {0x40, 0x08, 0, 0, 0, 0, 0, 0}},
                     {"MinVolume", 119, {0, 0, 0, 1}},
                     {"StopPrice", 124, {0x3F, 0xF4, 0, 0, 0, 0, 0, 0}},
                     {"RequestID", 158, {0, 0, 0, 42}},
                     {"IsSwapOrder", 166, {0, 0, 0, 1}},
                     {"InstrumentID", 261, Text("IF2503", 81)},
                     {"SessionReqSeq", 388, {0xFF, 0xFF, 0xFF, 0xFF}},
                 });
}

// A peer with an older member list sends an order that ends after ExchangeInstID: the members it
// carries arrive, IPAddress, OrderMemo and SessionReqSeq are zero, and so is everything behind.
TEST(CatalogueTest, ShortOrderIsZeroFromTheFirstMissingMember) {
    CMOXOrderField order;
    // 0x41 in every byte gives each member a known non-zero value. StatusMsg holds no terminator
    // and is therefore compared with memcmp.
    std::memset(&order, 0x41, sizeof order);
    order.SessionID = 9;
    SetText(order.ExchangeInstID, "sc2501");
    const Bytes stream = Encode(order);

    // 797 is IPAddress's stream offset, so the stream ends right after ExchangeInstID. The 0xEE
    // fill makes any byte the decoder leaves alone fail the zero checks.
    const CMOXOrderField back = Decode<CMOXOrderField>(stream, 797, 0xEE);
    EXPECT_EQ(back.SessionID, 9);
    EXPECT_STREQ(back.ExchangeInstID, "sc2501");
    EXPECT_EQ(std::memcmp(back.StatusMsg, order.StatusMsg, sizeof order.StatusMsg), 0);
    EXPECT_EQ(back.SessionReqSeq, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&back);
    // Runs from IPAddress to the end of the structure, covering the three missing members and any
    // padding among them.
    for (size_t b = offsetof(CMOXOrderField, IPAddress); b < sizeof back; b++) {
        ASSERT_EQ(bytes[b], 0) << "byte " << b;
    }
}

}  // namespace
