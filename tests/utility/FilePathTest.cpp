/*
 * Checks convertPath's rewriting of separators and its length limit, and the null result and errno
 * that mfopen gives for a missing directory or an overlong name.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "utility/FilePath.h"

namespace {

TEST(FilePathTest, ConvertPathNormalisesSeparators) {
    char dst[kMaxPathLength];
    // Backslashes and '$' both become '/'.
    ASSERT_TRUE(convertPath(dst, "C:\\data\\flow$x"));
    EXPECT_STREQ("C:/data/flow/x", dst);
    ASSERT_TRUE(convertPath(dst, ""));
    EXPECT_STREQ("", dst);
}

TEST(FilePathTest, LongPathsAreKeptWholeUpToThePlatformLimit) {
    char dst[kMaxPathLength];
    std::string longPath(250, 'a');
    ASSERT_TRUE(convertPath(dst, longPath.c_str()));
    EXPECT_EQ(longPath, dst);

    std::string fits(kMaxPathLength - 1, 'b');
    ASSERT_TRUE(convertPath(dst, fits.c_str()));
    EXPECT_EQ(fits, dst);

    // kMaxPathLength - 1 characters fit with the terminator, while kMaxPathLength characters are
    // refused and leave dst empty.
    std::string tooLong(kMaxPathLength, 'c');
    EXPECT_FALSE(convertPath(dst, tooLong.c_str()));
    EXPECT_STREQ("", dst);
}

TEST(FilePathTest, MfopenFailsCleanly) {
    errno = 0;
    EXPECT_EQ(nullptr, mfopen("/nonexistent-dir-for-test/x.con", "rb"));
    EXPECT_EQ(ENOENT, errno);
    std::string tooLong(kMaxPathLength + 10, 'd');
    EXPECT_EQ(nullptr, mfopen(tooLong.c_str(), "wb"));
    // An overlong name fails with ENAMETOOLONG.
    EXPECT_EQ(ENAMETOOLONG, errno);
}

}  // namespace
