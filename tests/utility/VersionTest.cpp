/*
 * Checks that the build identification string has its fixed form: a v with three dotted numbers,
 * an underscore, an eight-digit date, a space and a time with a four-digit fraction. Also checks
 * that every log switch starts on.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "utility/Version.h"

namespace {

TEST(VersionTest, BuildIdentificationHasItsFixedForm) {
    ASSERT_NE(nullptr, version);
    const std::regex form(
        R"(v\d+\.\d+\.\d+_\d{4}(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{4})");
    EXPECT_TRUE(std::regex_match(std::string(version), form)) << version;
}

TEST(VersionTest, LogSwitchesAreAllOn) {
    const char* switches[] = {&UseBizStatusLog,  &UseBizOperationLog, &UseBizExceptionLog,
                              &UseNetStatusLog,  &UseNetConnectLog,   &UseNetIOLog,
                              &UseNetPackageLog, &UseNetCompressLog,  &UseNetExceptionLog,
                              &UseProcessLog};
    for (const char* value : switches) EXPECT_EQ(1, *value);
}

}  // namespace
