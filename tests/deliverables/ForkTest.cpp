// Processes that fork after using a library: the child starts with none of the parent's
// releases, so it makes, uses and releases an object of its own and exits, whether the parent
// forked after a release made in a callback had been joined, while such a release was under way,
// or inside a callback. The programs (ForkProgram.cpp, one per library, linked against the shared
// library) run against the test front program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "ExternalProgram.h"
#include "RunProgram.h"
#include "Sanitizers.h"
#include "TempFolder.h"

namespace {

const int kRuns = 3;

class ForkTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkTest, TheChildUsesAnObjectOfItsOwnAndExits) {
#ifdef QOMET_TEST_UNDER_ASAN
    // The sanitizer's runtime takes locks of its own that it does not hold across a fork: a
    // child forked while the parent's threads allocate may find one held for good.
    if (std::string(GetParam()) != "after-release")
        GTEST_SKIP() << "the parent's threads run at the fork, which the sanitizer's runtime "
                        "does not survive";
#endif
    testfront::CExternalProgram front;
    ASSERT_TRUE(front.Start({QOMET_TESTFRONT_SERVER, "--port", "0"}));
    int port = front.WaitForListeningPort();
    ASSERT_NE(0, port) << front.Log();
    for (const char* program : {QOMET_FORK_TRADER_PROGRAM, QOMET_FORK_MD_PROGRAM}) {
        for (int run = 0; run < kRuns; run++) {
            CTempFolder flows;
            std::string output;
            int status = RunProgram(std::string(program) + " " + std::to_string(port) + " " +
                                        flows.Path() + " " + GetParam(),
                                    &output);
            EXPECT_EQ(0, status) << program << " " << GetParam() << ", run " << run << ":\n"
                                 << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(When, ForkTest,
                         ::testing::Values("after-release", "during-release", "in-callback"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c != '\0'; c++)
                                 if (*c != '-') name += *c;
                             return name;
                         });

}  // namespace
