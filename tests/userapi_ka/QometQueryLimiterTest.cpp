#include <gtest/gtest.h>

#include <vector>

#include "IntakeTestSupport.h"
#include "userapi_ka/QometQueryLimiter.h"

using intaketest::CFakeClock;

namespace {

// One step of a script: move the clock, then act and (for a query) expect its result.
enum TAction { QUERY, ANSWER, CLEAN };
struct TStep {
    long long advance;
    TAction action;
    int expected;
};
struct TScript {
    const char* name;
    int queryFreq;
    std::vector<TStep> steps;
};

class QometQueryLimiterScriptTest : public ::testing::TestWithParam<TScript> {};

TEST_P(QometQueryLimiterScriptTest, Runs) {
    CFakeClock clock;
    CQometQueryLimiter limiter(&clock);
    limiter.SetQueryFreq(GetParam().queryFreq);
    int index = 0;
    for (const TStep& step : GetParam().steps) {
        SCOPED_TRACE(index++);
        clock.now += step.advance;
        switch (step.action) {
            case QUERY:
                EXPECT_EQ(step.expected, limiter.AddOneToFlow());
                break;
            case ANSWER:
                limiter.OnAnswered();
                break;
            case CLEAN:
                limiter.CleanControl();
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, QometQueryLimiterScriptTest,
    ::testing::Values(
        TScript{"SecondWhileFirstUnanswered", 1, {{0, QUERY, 0}, {0, QUERY, -2}, {5, QUERY, -2}}},
        TScript{"SameSecondAfterAnswer",
                1,
                {{0, QUERY, 0}, {0, ANSWER, 0}, {0, QUERY, -3}, {1, QUERY, 0}}},
        // At exactly 30 seconds the query still holds its place; after 31 it is written off.
        TScript{"WriteOffAfterThirtySeconds",
                1,
                {{0, QUERY, 0}, {30, QUERY, -2}, {1, QUERY, 0}, {0, QUERY, -2}}},
        // A limit of 0 still lets the first query of each second through.
        TScript{"LimitZero", 0, {{0, QUERY, 0}, {0, ANSWER, 0}, {0, QUERY, -3}, {1, QUERY, 0}}},
        TScript{"LimitFive",
                5,
                {{0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, -3}}},
        // A negative limit lifts the per-second count; one unanswered query still blocks.
        TScript{"NegativeLimitIsUnlimited",
                -1,
                {{0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, ANSWER, 0},
                 {0, QUERY, 0},
                 {0, QUERY, -2}}},
        // A new connection forgets the unanswered query and the count of the second.
        TScript{"CleanControlResets", 1, {{0, QUERY, 0}, {0, CLEAN, 0}, {0, QUERY, 0}}},
        // An answer with nothing unanswered (a reply to a query sent before a reconnection) is
        // harmless.
        TScript{"StrayAnswer", 1, {{0, ANSWER, 0}, {0, QUERY, 0}, {0, QUERY, -2}}}),
    [](const ::testing::TestParamInfo<TScript>& info) { return info.param.name; });

TEST(QometQueryLimiterTest, RefusalLeavesTheCountsAlone) {
    CFakeClock clock;
    CQometQueryLimiter limiter(&clock);
    limiter.SetQueryFreq(2);
    EXPECT_EQ(0, limiter.AddOneToFlow());
    for (int i = 0; i < 3; i++) EXPECT_EQ(-2, limiter.AddOneToFlow());
    limiter.OnAnswered();
    // The three refusals did not use up the second's allowance of 2.
    EXPECT_EQ(0, limiter.AddOneToFlow());
    EXPECT_EQ(1, limiter.GetUnansweredCount());
}

}  // namespace
