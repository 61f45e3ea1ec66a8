/*
 * Checks how CCSVParser splits one line into tokens and how CCSVRecord looks up the values of a
 * content line by the names of a header line. Tokens drives a parser until its status leaves
 * CSV_MORE, so each case shows both the tokens given and the status that ended the line. The
 * record tests cover lookups by name, lines shorter than the header, and texts too long for the
 * record. They also cover filling a described struct from a record with
 * CCsvTestRecord::m_Describe.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "CsvTestRecord.h"
#include "utility/CSVParser.h"

namespace {

// Every token of a line, "<null>" for a refused one, with the status after the last call.
std::vector<std::string> Tokens(const char* line, char separator, int* status) {
    CCSVParser parser(line);
    parser.SetSeparator(separator);
    std::vector<std::string> tokens;
    // The cap of 20 calls only bounds the loop; every case here ends its line well before it.
    for (int i = 0; i < 20; i++) {
        const char* token = parser.GetNextToken();
        tokens.push_back(token == nullptr ? "<null>" : token);
        if (parser.GetStatus() != CSV_MORE) break;
    }
    *status = parser.GetStatus();
    return tokens;
}

TEST(CSVParserTest, SplitsLines) {
    struct Case {
        const char* line;
        char separator;
        std::vector<std::string> tokens;
        int status;
    };
    const Case cases[] = {
        {"a,\"b,c\",\"d\"\"e\",", ',', {"a", "b,c", "d\"e", ""}, CSV_LAST},
        {"a,\"b", ',', {"a", "<null>"}, CSV_UNCLOSED},
        {"\"a\"x", ',', {"<null>"}, CSV_MALFORMED},
        {"x,y\r\nz", ',', {"x", "y"}, CSV_LAST},
        {"a b ;c\"d", ';', {"a b ", "c\"d"}, CSV_LAST},
        {"", ',', {""}, CSV_LAST},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(c.tokens, Tokens(c.line, c.separator, &status)) << c.line;
        EXPECT_EQ(c.status, status) << c.line;
    }
}

TEST(CSVParserTest, AfterTheLastTokenKeepsGivingEmptyTokens) {
    CCSVParser parser("a");
    EXPECT_STREQ("a", parser.GetNextToken());
    // Once the last token has been given, further calls give empty tokens and the status stays
    // CSV_LAST.
    EXPECT_STREQ("", parser.GetNextToken());
    EXPECT_EQ(CSV_LAST, parser.GetStatus());
    // A parser built without a line behaves the same way: its first token is empty.
    CCSVParser idle;
    EXPECT_STREQ("", idle.GetNextToken());
}

TEST(CSVParserTest, TokensBeyondTheLimitAreRefused) {
    std::string plain(CCSVParser::kMaxToken + 1, 'x');
    std::string quoted = "\"" + plain + "\"";
    int status = -1;
    // One character past kMaxToken: an unquoted token is malformed, while a quoted one reports
    // CSV_UNCLOSED.
    EXPECT_EQ(std::vector<std::string>{"<null>"}, Tokens(plain.c_str(), ',', &status));
    EXPECT_EQ(CSV_MALFORMED, status);
    Tokens(quoted.c_str(), ',', &status);
    EXPECT_EQ(CSV_UNCLOSED, status);
    std::string longest(CCSVParser::kMaxToken, 'y');
    // A token of exactly kMaxToken characters is still accepted.
    EXPECT_EQ(std::vector<std::string>{longest}, Tokens(longest.c_str(), ',', &status));
}

TEST(CSVRecordTest, LooksUpValuesByName) {
    CCSVRecord record;
    record.SetSeparator(';');
    ASSERT_TRUE(record.Analysis("Name;Price", "X1;3512.4"));
    EXPECT_STREQ("X1", record.GetFieldAsString("Name"));
    EXPECT_DOUBLE_EQ(3512.4, record.GetFieldAsDouble("Price"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("Volume"));

    CCSVRecord shortLine;
    // The content line has two values for three names.
    ASSERT_TRUE(shortLine.Analysis("A,B,C", "1,2"));
    // The missing column C reads as an empty string, as 0 from GetFieldAsInt and as DBL_MAX from
    // GetFieldAsDouble.
    EXPECT_STREQ("", shortLine.GetFieldAsString("C"));
    EXPECT_EQ(0, shortLine.GetFieldAsInt("C"));
    EXPECT_EQ(DBL_MAX, shortLine.GetFieldAsDouble("C"));
    EXPECT_EQ(2, shortLine.GetFieldAsInt("B"));
}

TEST(CSVRecordTest, MalformedLineForgetsThePreviousValues) {
    CCSVRecord record;
    ASSERT_TRUE(record.Analysis("A,B,C", "1,2,3"));
    // An unclosed quote in the content is still accepted: A keeps the 7 read before it, while B
    // and C lose the previous 2 and 3 and read as null rather than as empty.
    ASSERT_TRUE(record.AnalysisFieldContent("7,\"8"));
    EXPECT_STREQ("7", record.GetFieldAsString("A"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("B"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("C"));
}

TEST(CSVRecordTest, TextsBeyondTheStoresAreRefused) {
    // Two names of 2047 characters fill the 4096-byte store with their terminators exactly.
    std::string fits = std::string(2047, 'n') + "," + std::string(2047, 'm');
    // One character more than the exact fit.
    std::string over = fits + "x";
    CCSVRecord record;
    EXPECT_TRUE(record.AnalysisFieldName(fits.c_str()));
    EXPECT_EQ(2u, record.GetFields().size());
    EXPECT_TRUE(record.AnalysisFieldContent(fits.c_str()));
    EXPECT_FALSE(record.AnalysisFieldContent(over.c_str()));
    EXPECT_FALSE(record.AnalysisFieldName(over.c_str()));
    // After the refused name line only one field name remains.
    EXPECT_EQ(1u, record.GetFields().size());
    // A token at the parser's limit is far beyond the store.
    std::string huge(CCSVParser::kMaxToken, 'v');
    EXPECT_FALSE(record.AnalysisFieldContent(huge.c_str()));
}

TEST(CSVRecordTest, FillsRecordsByMemberName) {
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {{"abcdef", "abc"}, {"ab  ", "ab"}, {"", ""}};
    for (const Case& c : cases) {
        CCSVRecord record;
        std::string content = std::string(c.code) + ",12,Y,1.5,-3,0.25";
        ASSERT_TRUE(record.Analysis("Code,Volume,Flag,Price,Count,Ratio", content.c_str()));
        CCsvTestRecord target;
        // The 0x5a fill shows any byte of the target that TransToStruct leaves unwritten.
        std::memset(&target, 0x5a, sizeof(target));
        EXPECT_TRUE(
            record.TransToStruct(&CCsvTestRecord::m_Describe, reinterpret_cast<char*>(&target)));
        // Code is cut to three characters ("abcdef" gives "abc") and loses trailing spaces ("ab  "
        // gives "ab").
        EXPECT_STREQ(c.expected, target.Code) << c.code;
        EXPECT_EQ(12, target.Volume);
        EXPECT_EQ('Y', target.Flag);
        EXPECT_EQ(1.5, target.Price);
        EXPECT_EQ(-3, target.Count);
        EXPECT_EQ(0.25f, target.Ratio);
    }
}

TEST(CSVRecordTest, MemberWithoutColumn) {
    CCSVRecord record;
    // The header has no Volume column.
    ASSERT_TRUE(record.Analysis("Code,Flag,Price,Count,Ratio", "xy,N,2,5,1"));
    CCsvTestRecord target;
    std::memset(&target, 0x5a, sizeof(target));
    // TransToStruct returns false: Code is written, but Volume and Flag keep the 0x5a fill.
    EXPECT_FALSE(
        record.TransToStruct(&CCsvTestRecord::m_Describe, reinterpret_cast<char*>(&target)));
    EXPECT_STREQ("xy", target.Code);
    EXPECT_EQ(0x5a5a5a5a, target.Volume);
    EXPECT_EQ(0x5a, target.Flag);

    // The unchecked copy writes every member: Volume, having no column, becomes 0, and the others
    // take their values.
    EXPECT_TRUE(record.TransToStructWithNoCheck(&CCsvTestRecord::m_Describe,
                                                reinterpret_cast<char*>(&target)));
    EXPECT_EQ(0, target.Volume);
    EXPECT_EQ('N', target.Flag);
    EXPECT_EQ(5, target.Count);
}

}  // namespace
