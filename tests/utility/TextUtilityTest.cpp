/*
 * Checks the text validators and helpers against tables of texts and expected results: IP and MAC
 * addresses, numbers, dates and times, trimming, time stamps, command-line probes and masked
 * address matching. Each table row prints its text on failure, so the failing case is named.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "utility/TextUtility.h"

namespace {

struct TTextCase {
    const char* text;
    bool valid;
};

TEST(TextUtilityTest, IPAddresses) {
    // An empty text passes, empty parts between dots pass, and a 32-character hexadecimal form
    // passes. More or fewer than four parts, parts above 255, letters, trailing spaces and 16
    // digits all fail.
    const TTextCase cases[] = {
        {"192.168.1.10", true},
        {"", true},
        {"1...234", true},
        {"0.0.0.0", true},
        {"256.1.1.1", false},
        {"1.2.3.4.5", false},
        {"1.2.3", false},
        {"a.b.c.d", false},
        {"1.2.3.4 ", false},
        {"0123456789abcdefABCDEF0123456789", true},
        {"0123456789abcdefABCDEF012345678g", false},
        {"1234567890123456", false},
    };
    for (const TTextCase& c : cases) EXPECT_EQ(c.valid, isValidIPAddress(c.text)) << c.text;
}

TEST(TextUtilityTest, MacAddresses) {
    // Up to six colon-separated groups of exactly two hexadecimal digits, in either case; an empty
    // text passes, while empty groups and a trailing colon fail.
    const TTextCase cases[] = {
        {"00:1A:2b:3C:4d:5E", true},
        {"", true},
        {"0a", true},
        {"00:11:22:33:44:55:66", false},
        {"001A", false},
        {"0:1A", false},
        {"00::1A", false},
        {"00:1A:", false},
        {"0g", false},
    };
    for (const TTextCase& c : cases) EXPECT_EQ(c.valid, isValidMacAddress(c.text)) << c.text;
}

TEST(TextUtilityTest, Numbers) {
    // An optional sign, at most one point and at least one digit; trailing spaces are accepted but
    // leading ones are not.
    const TTextCase cases[] = {
        {"-12.5 ", true}, {"+3", true},   {"7.", true},   {".5", true},   {" 12", false},
        {"1.2.3", false}, {"+-1", false}, {".", false},   {"", false},    {"   ", false},
        {"1-2", false},   {"-", false},   {"12a", false}, {"1 2", false},
    };
    for (const TTextCase& c : cases) EXPECT_EQ(c.valid, isValidNumber(c.text)) << c.text;
}

TEST(TextUtilityTest, DatesAndTimes) {
    // Dates are eight digits, year then month then day, with day 29 of month 02 accepted only in a
    // leap year and trailing spaces allowed. Times are exactly six digits, with hours below 24 and
    // minutes and seconds below 60.
    const TTextCase dates[] = {
        {"20240229", true},  {"20230229", false}, {"20241231  ", true}, {"20241301", false},
        {"20240100", false}, {"2024010", false},  {"2024O101", false},  {" 20240101", false},
    };
    for (const TTextCase& c : dates) EXPECT_EQ(c.valid, isValidDate(c.text)) << c.text;
    const TTextCase times[] = {
        {"235959", true},  {"000000", true}, {"240000", false},  {"236000", false},
        {"235960", false}, {"23595", false}, {"2359590", false}, {"23:59:", false},
    };
    for (const TTextCase& c : times) EXPECT_EQ(c.valid, isValidTime(c.text)) << c.text;
}

TEST(TextUtilityTest, Trimming) {
    // trim removes only trailing blanks and tabs from a char buffer, while trimstring removes them
    // from both ends.
    char text[] = " a b \t  ";
    EXPECT_STREQ(" a b \t", trim(text));
    char empty[] = "";
    EXPECT_STREQ("", trim(empty));
    std::string s = "  x y  ";
    EXPECT_EQ("x y", trimstring(s));
    std::string blanks = "   ";
    EXPECT_EQ("", trimstring(blanks));
}

TEST(TextUtilityTest, TimeStamps) {
    // Short times are 14 digits and long times are 16.
    EXPECT_TRUE(std::regex_match(getShortTime(), std::regex("\\d{14}")));
    EXPECT_TRUE(std::regex_match(getLongTime(), std::regex("\\d{16}")));
}

TEST(TextUtilityTest, CommandLineProbes) {
    char a0[] = "prog", a1[] = "-x", a2[] = "fast", a3[] = "recovery";
    char* argv[] = {a0, a1, a2, a3};
    // Arguments are searched from argv[2] up to argc - 1, and isRecovery looks for recovery in the
    // same range.
    EXPECT_TRUE(IsModeEnable("fast", 4, argv));
    EXPECT_TRUE(IsModeEnable("recovery", 4, argv));
    EXPECT_FALSE(IsModeEnable("-x", 4, argv));  // argv[1] is never looked at
    EXPECT_FALSE(IsModeEnable("fast", 2, argv));
    EXPECT_TRUE(isRecovery(4, argv));
    EXPECT_FALSE(isRecovery(3, argv));
    EXPECT_FALSE(isRecovery(0, argv));
}

struct TMatchCase {
    const char* ip;
    const char* ip2;
    const char* mask;
    bool match;
};

TEST(TextUtilityTest, AddressMatch) {
    const char* hex = "0123456789abcdef0123456789abcdef";
    const TMatchCase cases[] = {
        {"192.168.1.10", "192.168.1.99", "255.255.255.0", true},
        {"192.168.1.10", "192.168.2.10", "255.255.255.0", false},
        {"10.0.0.1", "10.0.0.1", "255.255.255.255", true},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255", true},
        // Malformed texts never match, not even each other.
        {"bad", "worse", "255.255.255.255", false},
        {"bad", "255.255.255.255", "255.255.255.255", false},
        {"1.2.3.4", "1.2.3.4", "mask", false},
        {"1.2.3.4", "1.2.3.4", "", false},
        {hex, hex, "", true},
        {hex, "0123456789abcdef0123456789abcdeF", "", false},
        {hex, "1.2.3.4", "0.0.0.0", false},
    };
    for (const TMatchCase& c : cases)
        EXPECT_EQ(c.match, CheckIpAddressMatch(c.ip, c.ip2, c.mask)) << c.ip << " " << c.ip2;
    EXPECT_FALSE(CheckIpAddressMatch(nullptr, "1.2.3.4", "0.0.0.0"));
    EXPECT_FALSE(CheckIpAddressMatch("1.2.3.4", "1.2.3.4", nullptr));
    // The numeric form applies the mask directly: 0x0a0000ff and 0x0a000001 both become 0x0a000000
    // under 0xffffff00.
    EXPECT_TRUE(CheckIpAddressMatch(0x0a0000ffUL, 0x0a000001UL, 0xffffff00UL));
}

}  // namespace
