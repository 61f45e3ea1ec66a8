#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utility/FixedText.h"

namespace {

// What each copy leaves in a member of five bytes, NULs written as '.', the member filled with
// 'x' beforehand so that every byte left unwritten shows.
struct TFixedCase {
    const char* from;
    const char* terminated;
    const char* fullWidth;
};

std::string Shown(const char (&member)[5]) {
    std::string shown(member, 5);
    for (char& c : shown)
        if (c == '\0') c = '.';
    return shown;
}

TEST(FixedTextTest, CopiesStopAtTheWidthAndFillWithNul) {
    const TFixedCase cases[] = {
        {nullptr, ".....", "....."}, {"", ".....", "....."},      {"ab", "ab...", "ab..."},
        {"abcd", "abcd.", "abcd."},  {"abcde", "abcd.", "abcde"}, {"abcdefgh", "abcd.", "abcde"},
    };
    for (const TFixedCase& c : cases) {
        const std::string name = c.from == nullptr ? "null" : c.from;
        char member[5];
        std::memset(member, 'x', sizeof(member));
        CopyTerminated(member, c.from);
        EXPECT_EQ(c.terminated, Shown(member)) << name;
        std::memset(member, 'x', sizeof(member));
        CopyTerminated(member, sizeof(member), c.from);
        EXPECT_EQ(c.terminated, Shown(member)) << name << ", width at run time";
        std::memset(member, 'x', sizeof(member));
        CopyFullWidth(member, c.from);
        EXPECT_EQ(c.fullWidth, Shown(member)) << name;
    }
}

}  // namespace
