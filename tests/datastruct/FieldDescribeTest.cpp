/*
 * Checks CFieldDescribe, the member table that packs a C structure into a gap-free big-endian
 * stream in member order and unpacks it again. Each test record carries a static describe.
 * StructToStream and StreamToStruct are compared byte by byte with hand-written streams, and short
 * streams are shown to zero the record from the first member not wholly received. An unknown type
 * code is skipped both ways. FIELD_DEBUG's log text and secret masking are checked, as are the
 * design errors raised by malformed member tables, each run in a child process.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "TestRecords.h"
#include "datastruct/FieldDescribe.h"
#include "utility/Logger.h"

namespace {

// Turns byte values into a string, each cut to char, so 0xFF becomes the byte FF; streams are
// spelled out with it.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A record with a member of a type code the codec does not know (7), between two integers.
struct CTestOddField {
    int A;
    int Skip;
    // B's stream offset is 8, behind the four stream bytes Skip occupies.
    int B;

    // Members are added in stream order; the stream offsets follow from this order and the sizes,
    // not from the structure offsets.
    static void DescribeMembers() {
        m_Describe.SetupMember(FT_INT, offsetof(CTestOddField, A), 4, "A");
        m_Describe.SetupMember(7, offsetof(CTestOddField, Skip), 4, "Skip");
        m_Describe.SetupMember(FT_INT, offsetof(CTestOddField, B), 4, "B");
    }
    static CFieldDescribe m_Describe;
};
// The describe gets the field ID 0x3003, the structure size, the name, the comment and the member
// setup function.
CFieldDescribe CTestOddField::m_Describe(0x3003, sizeof(CTestOddField), "CTestOddField", "odd",
                                         &CTestOddField::DescribeMembers);

// Zeroing first makes padding and the unused tail of Password zero, which the 35 zero bytes of
// kMixedStream and the byte comparisons rely on.
CTestMixedField MakeMixed() {
    CTestMixedField f;
    std::memset(&f, 0, sizeof(f));
    // All 11 bytes are copied, including those behind the first terminator, so the array travels
    // whole rather than as a C string.
    std::memcpy(f.BrokerID, "9999\0xyz\0\0q", 11);  // bytes behind the terminator travel too
    std::strcpy(f.Password, "secret");
    f.Direction = '0';
    f.LimitPrice = 1.5;
    f.Volume = 258;
    f.Ratio = 0.5f;
    f.Port = 0x1234;
    return f;
}

// Stream form of MakeMixed(), written from the member layout.
const std::string kMixedStream = std::string("9999\0xyz\0\0q", 11) + "secret" +
                                 std::string(35, '\0') + "0" +
                                 Bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) + Bytes({0, 0, 1, 2}) +
                                 Bytes({0x3F, 0, 0, 0}) + Bytes({0x12, 0x34});

TEST(FieldDescribeTest, MembersArePackedInDeclarationOrder) {
    const CFieldDescribe& d = CTestDisseminationField::m_Describe;
    EXPECT_EQ(0x1001, d.GetFieldID());
    // The 2-byte series and 4-byte number pack into 6 stream bytes; in the structure the number
    // sits at offset 4, behind a 2-byte alignment gap the stream leaves out.
    EXPECT_EQ(6, d.GetStreamSize());
    EXPECT_EQ(2, d.GetMemberCount());
    EXPECT_EQ(4, d.GetMemberDesc(1).nStructOffset);
    EXPECT_EQ(2, d.GetMemberDesc(1).nStreamOffset);
    EXPECT_STREQ("CTestDisseminationField", d.GetFieldName());
    EXPECT_STREQ("dissemination", d.GetComment());

    const CFieldDescribe& m = CTestMixedField::m_Describe;
    EXPECT_EQ(71, m.GetStreamSize());
    // Each offset is the sum of the sizes before it: BrokerID 11, Password 41 (52), Direction 1
    // (53), LimitPrice 8 (61), Volume and Ratio 4 each (65, 69), and Port's 2 bytes end the stream
    // at 71.
    const int streamOffsets[] = {0, 11, 52, 53, 61, 65, 69};
    ASSERT_EQ(7, m.GetMemberCount());
    for (int i = 0; i < 7; i++) EXPECT_EQ(streamOffsets[i], m.GetMemberDesc(i).nStreamOffset);
    // Password is the member marked secret, which FIELD_DEBUG masks.
    EXPECT_TRUE(m.GetMemberDesc(1).bSecret);
    EXPECT_FALSE(m.GetMemberDesc(0).bSecret);
}

TEST(FieldDescribeTest, DisseminationEncodesBigEndian) {
    struct Case {
        WORD series;
        int number;
        std::string bytes;
    };
    // -1 encodes as all FF, INT32_MIN as 80 and three zeros, and series 0xFFFF fills both its
    // bytes.
    const Case cases[] = {
        {1, 5, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x05})},
        {2, -1, Bytes({0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF})},
        {0xFFFF, INT32_MIN, Bytes({0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        CTestDisseminationField f{c.series, c.number};
        char stream[6];
        CTestDisseminationField::m_Describe.StructToStream(reinterpret_cast<char*>(&f), stream);
        EXPECT_EQ(c.bytes, std::string(stream, 6)) << c.series << " " << c.number;

        // The target starts at 9, 9 so a member the decode left alone would show.
        CTestDisseminationField back{9, 9};
        CTestDisseminationField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&back),
                                                           c.bytes.data(), 6);
        EXPECT_EQ(c.series, back.SequenceSeries);
        EXPECT_EQ(c.number, back.SequenceNo);
    }
}

TEST(FieldDescribeTest, ShortStreamZeroesMembersNotWhollyReceived) {
    // Received lengths of the 6-byte stream 00 01 00 00 00 05. A member is decoded only when it
    // lies wholly within the length; from the first that does not, the structure is zero to its
    // end. The alignment gap between the members (structure bytes 2..3) is left alone unless
    // the zeroing starts before it.
    struct Case {
        int length;
        WORD series;
        int number;
        bool gapKept;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {1, 0, 0, false}, {2, 1, 0, true}, {4, 1, 0, true},
        {5, 1, 0, true},  {6, 1, 5, true},  {9, 1, 5, true},  // bytes beyond the record: ignored
    };
    const std::string stream = Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x77, 0x77, 0x77});
    for (const Case& c : cases) {
        CTestDisseminationField f;
        // Filling with AA marks every byte the decode does not write.
        std::memset(&f, 0xAA, sizeof(f));
        CTestDisseminationField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&f),
                                                           stream.data(), c.length);
        EXPECT_EQ(c.series, f.SequenceSeries) << "length " << c.length;
        EXPECT_EQ(c.number, f.SequenceNo) << "length " << c.length;
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(&f);
        const unsigned gap = c.gapKept ? 0xAA : 0x00;
        EXPECT_EQ(gap, raw[2]) << "length " << c.length;
        EXPECT_EQ(gap, raw[3]) << "length " << c.length;
    }
}

TEST(FieldDescribeTest, EveryMemberTypeMatchesHandWrittenStream) {
    CTestMixedField f = MakeMixed();
    // The stream starts as 55 bytes so any byte StructToStream leaves unwritten would differ from
    // kMixedStream.
    std::string stream(71, '\x55');
    CTestMixedField::m_Describe.StructToStream(reinterpret_cast<char*>(&f), &stream[0]);
    EXPECT_EQ(kMixedStream, stream);

    CTestMixedField back;
    std::memset(&back, 0xAA, sizeof(back));
    CTestMixedField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&back), kMixedStream.data(),
                                               71);
    EXPECT_EQ(0, std::memcmp(f.BrokerID, back.BrokerID, 11));
    EXPECT_STREQ("secret", back.Password);
    EXPECT_EQ('0', back.Direction);
    EXPECT_EQ(1.5, back.LimitPrice);
    EXPECT_EQ(258, back.Volume);
    EXPECT_EQ(0.5f, back.Ratio);
    EXPECT_EQ(0x1234, back.Port);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&back);
    // Bytes 53..55 are the gap between Direction at 52 and LimitPrice at 56; a whole decode writes
    // members only and leaves them AA.
    for (int i = 53; i < 56; i++) EXPECT_EQ(0xAA, raw[i]) << "gap byte " << i;
}

TEST(FieldDescribeTest, EveryTruncatedLengthZeroesFromFirstMissingMember) {
    // Received length -> structure offset from which the record must be zero.
    struct Case {
        int length;
        int zeroFrom;
    };
    // Structure member offsets are 0, 11, 52, 56, 64, 68 and 72. Length 53 covers Direction but
    // not LimitPrice, so zeroing starts at LimitPrice's offset 56 and the gap 53..55 keeps its AA;
    // length 10 misses one of the 11 BrokerID bytes, so the whole record is zero; a negative
    // length counts as nothing received.
    const Case cases[] = {{0, 0},   {10, 0},  {11, 11}, {51, 11}, {52, 52}, {53, 56}, {60, 56},
                          {61, 64}, {64, 64}, {65, 68}, {68, 68}, {69, 72}, {70, 72}, {-3, 0}};
    // full is the reference decode of the whole stream, gap bytes left AA, against which each
    // truncated decode's prefix is compared.
    CTestMixedField full;
    std::memset(&full, 0xAA, sizeof(full));
    CTestMixedField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&full), kMixedStream.data(),
                                               71);
    for (const Case& c : cases) {
        // The stream is given exactly the received bytes, so a read past them is caught.
        std::vector<char> received(kMixedStream.begin(),
                                   kMixedStream.begin() + (c.length > 0 ? c.length : 0));
        CTestMixedField f;
        std::memset(&f, 0xAA, sizeof(f));
        CTestMixedField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&f), received.data(),
                                                   c.length);
        const char* raw = reinterpret_cast<const char*>(&f);
        // The prefix before zeroFrom must equal the full decode, gap bytes included, and
        // everything from zeroFrom to the end of the structure must be zero.
        EXPECT_EQ(0, std::memcmp(raw, &full, c.zeroFrom)) << "length " << c.length;
        EXPECT_EQ(std::string(sizeof(f) - c.zeroFrom, '\0'),
                  std::string(raw + c.zeroFrom, sizeof(f) - c.zeroFrom))
            << "length " << c.length;
    }
}

TEST(FieldDescribeTest, UnknownTypeCodeIsSkippedBothWays) {
    CTestOddField f{1, 0x11223344, 2};
    std::string stream(12, '\xEE');
    // Encoding writes A and B and leaves the unknown member's four stream bytes at EE, while still
    // reserving them so B lands at offset 8.
    CTestOddField::m_Describe.StructToStream(reinterpret_cast<char*>(&f), &stream[0]);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 2}), stream);

    CTestOddField back{7, 8, 9};
    // Decoding skips the unknown member too, so Skip keeps its 8 rather than taking the EE bytes.
    CTestOddField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&back), stream.data(), 12);
    EXPECT_EQ(1, back.A);
    EXPECT_EQ(8, back.Skip);
    EXPECT_EQ(2, back.B);
}

// Each helper copies 2, 4 or 8 bytes from src to dst in reverse order.
TEST(FieldDescribeTest, ChangeEndianCopiesReverse) {
    const char src[] = "\x01\x02\x03\x04\x05\x06\x07\x08";
    char dst[8];
    ChangeEndianCopy2(dst, src);
    EXPECT_EQ(Bytes({2, 1}), std::string(dst, 2));
    ChangeEndianCopy4(dst, src);
    EXPECT_EQ(Bytes({4, 3, 2, 1}), std::string(dst, 4));
    ChangeEndianCopy8(dst, src);
    EXPECT_EQ(Bytes({8, 7, 6, 5, 4, 3, 2, 1}), std::string(dst, 8));
}

TEST(FieldDescribeTest, FieldDebugPrintsEachMemberAndMasksSecrets) {
    CTestMixedField plain = MakeMixed();
    // edge pushes each member to a limit: an 11-character BrokerID with no terminator, the bytes
    // FF and FFFF, DBL_MAX, -1 and a negative float.
    CTestMixedField edge = MakeMixed();
    std::memcpy(edge.BrokerID, "ABCDEFGHIJK", 11);  // full length, no terminator
    edge.Direction = static_cast<char>(0xFF);
    edge.LimitPrice = DBL_MAX;
    edge.Volume = -1;
    edge.Ratio = -2.25f;
    edge.Port = 0xFFFF;
    struct Case {
        const CTestMixedField* record;
        const char* text;
    };
    // Each line reads [member name][type code][value], with codes 0 for the character arrays, 1
    // for Port, 2 for Volume, 3 for Ratio and 4 for LimitPrice; the one-byte Direction prints its
    // character code, 48 for '0' and 255 for FF, BrokerID prints at most its 11 bytes, and
    // LimitPrice at DBL_MAX prints an empty value.
    const Case cases[] = {
        {&plain,
         "\tFIELD [CTestMixedField] START\n"
         "\t\t\t[BrokerID][0][9999]\n"
         "\t\t\t[Password][0][******]\n"
         "\t\t\t[Direction][0][48]\n"
         "\t\t\t[LimitPrice][4][1.500000]\n"
         "\t\t\t[Volume][2][258]\n"
         "\t\t\t[Ratio][3][0.500000]\n"
         "\t\t\t[Port][1][4660]\n"
         "\tFIELD [CTestMixedField] END\n"},
        {&edge,
         "\tFIELD [CTestMixedField] START\n"
         "\t\t\t[BrokerID][0][ABCDEFGHIJK]\n"
         "\t\t\t[Password][0][******]\n"
         "\t\t\t[Direction][0][255]\n"
         "\t\t\t[LimitPrice][4][]\n"
         "\t\t\t[Volume][2][-1]\n"
         "\t\t\t[Ratio][3][-2.250000]\n"
         "\t\t\t[Port][1][65535]\n"
         "\tFIELD [CTestMixedField] END\n"},
    };
    for (const Case& c : cases) {
        CRecordingLogger logger;
        FIELD_DEBUG(reinterpret_cast<const char*>(c.record), &CTestMixedField::m_Describe, &logger);
        EXPECT_EQ(c.text, logger.text);
        // Every line is logged at level 7, and the secret's text appears nowhere.
        EXPECT_TRUE(logger.AllAtLevel(7));
        EXPECT_EQ(std::string::npos, logger.text.find("secret"));
    }
}

TEST(FieldDescribeTest, FieldDebugPrintsNoValueForUnknownTypeCode) {
    CTestOddField f{1, 5, 2};
    CRecordingLogger logger;
    FIELD_DEBUG(reinterpret_cast<const char*>(&f), &CTestOddField::m_Describe, &logger);
    // An unknown type code prints its name and code with no value and no line end, so B's line
    // runs on behind it.
    EXPECT_EQ(
        "\tFIELD [CTestOddField] START\n"
        "\t\t\t[A][2][1]\n"
        "\t\t\t[Skip][7]\t\t\t[B][2][2]\n"
        "\tFIELD [CTestOddField] END\n",
        logger.text);
}

TEST(FieldDescribeTest, BadMemberTableIsDesignError) {
    struct Case {
        const char* name;
        void (*setup)(CFieldDescribe&);
    };
    // Each case breaks one rule of SetupMember: one member more than kMaxFieldMembers, a size that
    // does not match a WORD or a double, a zero size, a member ending past the 200-byte structure
    // (198 + 4 = 202), a negative offset, an overlap (the double covers 8..15, the int starts at
    // 12) and a 60-character name.
    const Case cases[] = {
        {"member 101",
         [](CFieldDescribe& d) {
             for (int i = 0; i <= kMaxFieldMembers; i++) d.SetupMember(FT_CHAR_ARRAY, i, 1, "c");
         }},
        {"16-bit member of 4 bytes", [](CFieldDescribe& d) { d.SetupMember(FT_WORD, 0, 4, "w"); }},
        {"double of 4 bytes", [](CFieldDescribe& d) { d.SetupMember(FT_DOUBLE, 0, 4, "d"); }},
        {"empty character array",
         [](CFieldDescribe& d) { d.SetupMember(FT_CHAR_ARRAY, 0, 0, "c"); }},
        {"member past the structure",
         [](CFieldDescribe& d) { d.SetupMember(FT_INT, 198, 4, "i"); }},
        {"negative offset", [](CFieldDescribe& d) { d.SetupMember(FT_INT, -4, 4, "i"); }},
        {"member overlapping the one before",
         [](CFieldDescribe& d) {
             d.SetupMember(FT_DOUBLE, 8, 8, "d");
             d.SetupMember(FT_INT, 12, 4, "i");
         }},
        {"name of 60 characters",
         [](CFieldDescribe& d) { d.SetupMember(FT_INT, 0, 4, std::string(60, 'n').c_str()); }},
    };
    for (const Case& c : cases) {
        // Each case runs in a child that must die of SIGSEGV with output starting "DesignError:",
        // so the fatal error does not end the test process.
        TChildOutcome out = RunInChild([&] {
            CFieldDescribe d(0x7777, 200, "CBad", "bad", nullptr);
            c.setup(d);
        });
        EXPECT_TRUE(out.signaled) << c.name;
        EXPECT_EQ(SIGSEGV, out.signal) << c.name;
        EXPECT_EQ(0u, out.output.rfind("DesignError:", 0)) << c.name << ": " << out.output;
    }
    // The limits themselves are accepted.
    TChildOutcome out = RunInChild([] {
        CFieldDescribe d(0x7777, 200, "CGood", "good", nullptr);
        // kMaxFieldMembers - 1 one-byte arrays plus the int make exactly kMaxFieldMembers members;
        // the int ends at 196 + 4 = 200, the structure size, and its name has 59 characters, one
        // fewer than the rejected 60.
        for (int i = 0; i < kMaxFieldMembers - 1; i++) d.SetupMember(FT_CHAR_ARRAY, i, 1, "c");
        d.SetupMember(FT_INT, 196, 4, std::string(59, 'n').c_str());
        // A wrong count aborts the child, which the exited check then reports.
        if (d.GetMemberCount() != kMaxFieldMembers) std::abort();
    });
    EXPECT_TRUE(out.exited) << out.output;
}

}  // namespace
