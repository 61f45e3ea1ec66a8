/*
 * Tests CUFStringType<N>, which keeps at most N characters of its text and treats null as empty.
 * It compares by unsigned bytes over the kept characters only, so it can serve as an ordered map
 * key.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "datastruct/UFStringType.h"

namespace {

TEST(UFStringTypeTest, KeepsAtMostNCharacters) {
    struct Case {
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"", ""},      {"SHFE", "SHFE"}, {"12345678", "12345678"}, {"123456789", "12345678"},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        CUFStringType<8> value(c.text);
        EXPECT_STREQ(c.kept, value.GetValue());
        CUFStringType<8> assigned;
        // Assigning a longer value first checks that a later shorter or null assignment replaces
        // it entirely.
        assigned = "previous";
        assigned = c.text;
        EXPECT_STREQ(c.kept, assigned.GetValue());
    }
    CUFStringType<80> wide(std::string(100, 'x').c_str());
    EXPECT_EQ(std::string(80, 'x'), wide.GetValue());
}

TEST(UFStringTypeTest, OrdersByteWiseAsAMapKey) {
    std::map<CUFStringType<8>, bool> filter;
    // The repeated "a" collapses into one map entry.
    const char* keys[] = {"b", "a", "ab", "\x80", "B", "a"};
    for (const char* key : keys) filter[key] = true;
    std::string order;
    for (const auto& entry : filter) order += std::string(entry.first.GetValue()) + "|";
    EXPECT_EQ("B|a|ab|b|\x80|", order);  // bytes compare unsigned: 0x80 after letters
    // Both texts truncate to the same 8 characters, so they compare equal.
    EXPECT_TRUE(CUFStringType<8>("abcdefghX") == CUFStringType<8>("abcdefghY"));
    EXPECT_TRUE(CUFStringType<8>("a") < CUFStringType<8>("ab"));
    EXPECT_TRUE(CUFStringType<8>("b") > CUFStringType<8>("ab"));
    EXPECT_TRUE(CUFStringType<8>("b") != CUFStringType<8>("c"));
}

}  // namespace
