#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FatalCapture.h"
#include "utility/Logger.h"

namespace {

// Records every call of the virtual output, one string per call.
class CRecordingLogger : public CLogger {
public:
    using CLogger::output;
    void output(int level, const char* format, ...) override {
        char text[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        pieces.push_back(text);
        levels.push_back(level);
    }
    std::vector<std::string> pieces;
    std::vector<int> levels;
};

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
    TChildOutcome out = RunInChild([] {
        CLogger::GetInstance()->output(0, "level0 %d\n", 1);
        CLogger::GetInstance()->output(7, "level7 %s\n", "x");
    });
    EXPECT_EQ("level0 1\nlevel7 x\n", out.output);
}

}  // namespace
