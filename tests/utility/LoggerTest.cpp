/*
 * Checks through a recording logger that output with an indent writes a newline, then one tab per
 * indent step, then the formatted text, each piece at the given level. Output without a level uses
 * level 7.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "utility/Logger.h"

namespace {

TEST(LoggerTest, IndentingOutputIsNewlineTabsThenText) {
    CRecordingLogger logger;
    logger.output(2, 7, "x=%d", 5);
    EXPECT_EQ((std::vector<std::string>{"\n", "\t", "\t", "x=5"}), logger.pieces);
    EXPECT_EQ((std::vector<int>{7, 7, 7, 7}), logger.levels);
}

TEST(LoggerTest, PlainOutputIsLevelSeven) {
    CRecordingLogger logger;
    logger.output("a%s", "b");
    ASSERT_EQ(1u, logger.pieces.size());
    EXPECT_EQ("ab", logger.pieces[0]);
    EXPECT_EQ(7, logger.levels[0]);
}

TEST(LoggerTest, StdLoggerWritesEveryLevelToStandardOutput) {
    // The captured standard output shows that both level 0 and level 7 get through.
    TChildOutcome out = RunInChild([] {
        CLogger::GetInstance()->output(0, "level0 %d\n", 1);
        CLogger::GetInstance()->output(7, "level7 %s\n", "x");
    });
    EXPECT_EQ("level0 1\nlevel7 x\n", out.output);
}

}  // namespace
