#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontKeysTest.h"
#include "clientdatacollect/linux/TerminalInfo.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(NormaliseItemTest, BlanksAreFoldedThenTheTextIsCut) {
    struct Case {
        std::string buffer;  // may hold NULs
        size_t scanned, cut;
        const char* expected;
    } cases[] = {
        {"   lead and trail   ", 50, 50, "lead and trail"},
        {"inner     run  of blanks", 50, 50, "inner run of blanks"},
        {"a    b c", 50, 3, "a b"},  // folded before it is cut
        {"     ", 50, 50, ""},
        {"", 50, 50, ""},
        {std::string("ends\0here", 9), 50, 50, "ends"},
        {"abcdef", 3, 50, "abc"},  // only the scanned width counts
        {"5.15.0-91-generic", 50, 5, "5.15."},
        {"2024-04-19 09:30:05", 20, 19, "2024-04-19 09:30:05"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(64, '\0');
        std::memcpy(buffer.data(), c.buffer.data(), c.buffer.size());
        EXPECT_EQ(c.expected, NormaliseItem(buffer.data(), c.scanned, c.cut)) << c.buffer;
    }
}

// Each value parser on the command output as it comes (after grep), one table per parser.
struct ParseCase {
    const char* output;
    const char* expected;
};

std::string Parse(void (*parse)(const char*, char*, size_t), const char* output,
                  size_t capacity = 50) {
    std::vector<char> out(capacity, '\0');
    parse(output, out.data(), out.size());
    return out.data();
}

// The processor identifier leaves every blank out, the system serial stops at the first blank,
// the disk serial of lshw leaves blanks out and takes the first disk.
TEST(CommandOutputTest, ValueBehindTheFirstLabel) {
    using Parser = void (*)(const char*, char*, size_t);
    const struct {
        Parser parse;
        ParseCase c;
    } cases[] = {
        {ParseProcessorId, {"\tID: 57 06 05 00 FF FB EB BF\n", "57060500FFFBEBBF"}},
        {ParseProcessorId, {"\tID: 57 06 05 00 FF FB EB BF\n\tID: 11 22\n", "57060500FFFBEBBF"}},
        {ParseProcessorId, {"\tID: A1 B2\r\n", "A1B2"}},
        {ParseProcessorId, {"\tID:", ""}},
        {ParseProcessorId, {"# No SMBIOS nor DMI entry point found, sorry.\n", ""}},
        {ParseProcessorId, {"", ""}},
        {ParseSystemSerial, {"\tSerial Number: CZC1234XYZ\n", "CZC1234XYZ"}},
        {ParseSystemSerial, {"\tSerial Number: To Be Filled By O.E.M.\n", "To"}},
        {ParseSystemSerial, {"\tSerial Number: VMware-56 4d\r\n", "VMware-56"}},
        // A line that ends at its label has no value, and the next line is not read for it.
        {ParseSystemSerial, {"\tSerial Number:\nNEXTLINE\n", ""}},
        {ParseSystemSerial, {"\tSerial Number:", ""}},
        {ParseSystemSerial, {"Permission denied\n", ""}},
        {ParseLshwDiskSerial, {"       serial: S3Z9NB0K123456\n", "S3Z9NB0K123456"}},
        {ParseLshwDiskSerial,
         {"       serial: WD-WCC4 N1234567\n       serial: SECOND\n", "WD-WCC4N1234567"}},
        {ParseLshwDiskSerial, {"       serial: \n", ""}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.c.expected, Parse(row.parse, row.c.output, kDiskItemBytes)) << row.c.output;
}

TEST(CommandOutputTest, ValuesAreBoundedByTheirBuffer) {
    const std::string longId = "\tID: " + std::string(200, '7') + "\n";
    EXPECT_EQ(std::string(kNameItemBytes - 1, '7'), Parse(ParseProcessorId, longId.c_str()));
    const std::string longSerial = "\tSerial Number: " + std::string(200, 'S') + "\n";
    EXPECT_EQ(std::string(kNameItemBytes - 1, 'S'), Parse(ParseSystemSerial, longSerial.c_str()));
}

// Output cut at every length, each in a buffer of exactly its size: no parser reads past the end
// of the text (the sanitizer build catches a read one byte too far), the parser of the line
// yields a prefix of the whole line's value (all of it once the value is complete), and the
// parsers of the other lines find nothing.
TEST(CommandOutputTest, EveryTruncatedOutputParsesWithinItsText) {
    using Parser = void (*)(const char*, char*, size_t);
    const struct {
        std::string output;
        Parser parse;
        std::string value;
        size_t complete;  // length from which the whole value is read
    } cases[] = {
        {"\tID: 57 06 05 00 FF FB EB BF\n", ParseProcessorId, "57060500FFFBEBBF", 28},
        {"\tSerial Number: To Be Filled By O.E.M.\n", ParseSystemSerial, "To", 18},
        {"       serial: S3Z9NB0K123456\n", ParseLshwDiskSerial, "S3Z9NB0K123456", 29},
    };
    const Parser parsers[] = {ParseProcessorId, ParseSystemSerial, ParseLshwDiskSerial};
    for (const auto& c : cases) {
        for (size_t n = 0; n <= c.output.size(); ++n) {
            std::vector<char> text(c.output.begin(), c.output.begin() + n);
            text.push_back('\0');
            SCOPED_TRACE(text.data());
            for (Parser parse : parsers) {
                const std::string value = Parse(parse, text.data(), kDiskItemBytes);
                if (parse != c.parse)
                    EXPECT_EQ("", value);
                else if (n >= c.complete)
                    EXPECT_EQ(c.value, value);
                else
                    EXPECT_EQ(0u, c.value.rfind(value, 0)) << value;
            }
        }
    }
}

TEST(DrivePagesTest, IdentitySerialIsTwentyBytesAtOffsetTwenty) {
    unsigned char identity[kDriveIdentityBytes] = {};
    std::memcpy(identity + 20, "  WD-WCC4N1234567ABC", 20);  // all 20 bytes used, no NUL
    std::memcpy(identity + 40, "FIRMWARE", 8);
    char out[kDiskItemBytes];
    ParseIdentitySerial(identity, out);
    EXPECT_STREQ("  WD-WCC4N1234567ABC", out);

    std::memset(identity + 20, 0, 20);
    std::memcpy(identity + 20, "Z1D2", 4);
    ParseIdentitySerial(identity, out);
    EXPECT_STREQ("Z1D2", out);
}

TEST(DrivePagesTest, UnitSerialPageIsBoundedByWhatCameBack) {
    unsigned char page[kUnitSerialPageBytes] = {0x00, 0x80, 0x00, 8,   'Z', 'A', '1',
                                                'B',  '2',  'C',  '3', 'D', 'X'};
    char out[kDiskItemBytes];
    ASSERT_EQ(0, ParseUnitSerialPage(page, sizeof(page), out));
    EXPECT_STREQ("ZA1B2C3D", out);

    // A page length beyond the bytes received copies only those.
    ASSERT_EQ(0, ParseUnitSerialPage(page, 10, out));
    EXPECT_STREQ("ZA1B2C", out);

    page[3] = 0xff;
    std::memset(page + 4, 'Q', sizeof(page) - 4);
    ASSERT_EQ(0, ParseUnitSerialPage(page, sizeof(page), out));
    EXPECT_EQ(kUnitSerialPageBytes - 4, std::strlen(out));

    page[3] = 0;
    ASSERT_EQ(0, ParseUnitSerialPage(page, sizeof(page), out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(-1, ParseUnitSerialPage(page, 3, out));
}

TEST(MaskRecordTest, OnlyVersionAndTimeShow) {
    const ParseCase cases[] = {
        {"2@2024-04-19 09:30:05@192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9@5706@CZC1",
         "2@2024-04-19 09:30:05@***@@***@@***@***@***@***@***"},
        {"2@2024-04-19 09:30:05@@@@@trader01@6.1.0@@@", "2@2024-04-19 09:30:05@@@@@***@***@@@"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(c.expected, MaskRecordForPrint(c.output));
}

// The forms, built from a fixed record and time; the front's side reads them back.
class FormTest : public FrontKeysTest {
protected:
    static std::tm Time() {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 3;
        t.tm_mday = 19;
        t.tm_hour = 9;
        t.tm_min = 30;
        t.tm_sec = 5;
        return t;
    }
    static int FailingRsa(const unsigned char*, unsigned int, unsigned char*, unsigned int*, int) {
        return -1;
    }
    // Records what the RSA step was given, then fails.
    static int RecordingRsa(const unsigned char* in, unsigned int length, unsigned char*,
                            unsigned int*, int) {
        rsaInput_.assign(reinterpret_cast<const char*>(in), length);
        return -1;
    }
    static inline std::string rsaInput_;

    const std::string record_ =
        "2@2024-04-19 09:30:05@192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@"
        "57060500FFFBEBBF@CZC1234XYZ";
};

TEST_F(FormTest, HeaderThenRsaBlockOfTheRecord) {
    struct Case {
        int mask;
        unsigned char status;
    } cases[] = {{0, '0'}, {kMaskProcessorId | kMaskSystemSerial, '3'}, {kMaskTime, '3'}};
    for (const Case& c : cases) {
        Bytes form(kFormBytes, 0xAA);
        ASSERT_EQ(kFormBytes,
                  BuildSystemInfoForm(record_.data(), static_cast<int>(record_.size()), c.mask,
                                      Time(), RSA_EncodeCollectData, form.data()));
        EXPECT_EQ(Bytes({0x01, c.status, 24, 4, 19, 9, 30, 5}),
                  Bytes(form.begin(), form.begin() + 8));
        std::string plain;
        ASSERT_TRUE(DecryptSystemInfo(*front_, form.data(), kFormBytes, &plain));
        EXPECT_EQ(record_, plain);
    }
}

TEST_F(FormTest, TwoFormsOfOneRecordDiffer) {
    Bytes first(kFormBytes), second(kFormBytes);
    const int length = static_cast<int>(record_.size());
    BuildSystemInfoForm(record_.data(), length, 0, Time(), RSA_EncodeCollectData, first.data());
    BuildSystemInfoForm(record_.data(), length, 0, Time(), RSA_EncodeCollectData, second.data());
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Bytes(second.begin(), second.begin() + 8));
    EXPECT_NE(first, second);
}

// A record longer than one RSA block carries is cut to the block's 245 bytes, not refused.
TEST_F(FormTest, RecordIsBoundedToOneRsaBlock) {
    const std::string longRecord = record_ + std::string(300, 'X');
    Bytes form(kFormBytes);
    ASSERT_EQ(kFormBytes,
              BuildSystemInfoForm(longRecord.data(), static_cast<int>(longRecord.size()), 0, Time(),
                                  RSA_EncodeCollectData, form.data()));
    std::string plain;
    ASSERT_TRUE(DecryptSystemInfo(*front_, form.data(), kFormBytes, &plain));
    EXPECT_EQ(longRecord.substr(0, 245), plain);

    BuildSystemInfoForm(longRecord.data(), static_cast<int>(longRecord.size()), 0, Time(),
                        RecordingRsa, form.data());
    EXPECT_EQ(245u, rsaInput_.size());
}

// A failed RSA step leaves the header alone: the form is 8 bytes, and the relay form puts its
// marker directly behind them, writing nothing further.
TEST_F(FormTest, FailedRsaStepGivesTheHeaderAlone) {
    Bytes work(kRelayWorkBytes, 0);
    const int formLength = BuildSystemInfoForm(record_.data(), static_cast<int>(record_.size()), 0,
                                               Time(), FailingRsa, work.data());
    ASSERT_EQ(kFormHeaderBytes, formLength);
    EXPECT_EQ(Bytes({0x01, '0', 24, 4, 19, 9, 30, 5}), Bytes(work.begin(), work.begin() + 8));
    EXPECT_EQ(Bytes(kRelayWorkBytes - 8, 0), Bytes(work.begin() + 8, work.end()));

    ASSERT_EQ(kFormHeaderBytes + 1, SealRelayForm(work.data(), formLength, 'P'));
    EXPECT_EQ(Bytes(kRelayWorkBytes - 16, 0), Bytes(work.begin() + 16, work.end()));
    ASSERT_EQ(0, AES_DecodeCollectData(work.data()));
    EXPECT_EQ('P', work[8]);
}

TEST_F(FormTest, RelayFormReadsBackToTheFormAndItsMarker) {
    for (char marker : {'P', 'T'}) {
        Bytes work(kRelayWorkBytes, 0);
        const int formLength = BuildSystemInfoForm(record_.data(), static_cast<int>(record_.size()),
                                                   0, Time(), RSA_EncodeCollectData, work.data());
        const Bytes form(work.begin(), work.begin() + formLength);
        ASSERT_EQ(kRelayFormBytes, SealRelayForm(work.data(), formLength, marker));
        EXPECT_EQ(static_cast<unsigned char>(marker), work[264]);  // not enciphered
        EXPECT_EQ(Bytes(form.begin() + 16, form.end()),
                  Bytes(work.begin() + 16, work.begin() + 264));

        std::string plain;
        char readMarker = 0;
        ASSERT_TRUE(
            DecryptRelaySystemInfo(*front_, work.data(), kRelayFormBytes, &plain, &readMarker));
        EXPECT_EQ(record_, plain);
        EXPECT_EQ(marker, readMarker);

        ASSERT_EQ(0, AES_DecodeCollectData(work.data()));
        EXPECT_EQ(Bytes(form.begin(), form.begin() + 16), Bytes(work.begin(), work.begin() + 16));
    }
}

}  // namespace
