#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "FatalCapture.h"
#include "IntakeTestSupport.h"
#include "userapi_ka/QometUserFlow.h"

using intaketest::CounterBytes;
using intaketest::ReadFile;
using intaketest::TBytes;
using intaketest::WriteFile;

namespace {

TEST(QometUserFlowTest, NewFileHoldsSixZeroBytes) {
    CTempFolder dir;
    CQometUserFlow flow("Private", dir.Path().c_str(), true);
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(0, flow.GetCommPhaseNo());
}

// Every change rewrites the whole file at once, big-endian, so the file always reads as the flow
// stands.
TEST(QometUserFlowTest, EveryChangeRewritesTheFileBigEndian) {
    CTempFolder dir;
    const std::string file = dir.File("Public.con");
    CQometUserFlow flow("Public", dir.Path().c_str(), true);

    flow.SetCommPhaseNo(0x1234);
    EXPECT_EQ(CounterBytes(0x1234, 0), ReadFile(file));
    EXPECT_EQ(0, flow.Append(nullptr, 0));
    EXPECT_EQ(1, flow.Append(nullptr, 0));
    EXPECT_EQ(CounterBytes(0x1234, 2), ReadFile(file));
    EXPECT_TRUE(flow.Truncate(0x01020304));
    EXPECT_EQ(TBytes({0x12, 0x34, 0x01, 0x02, 0x03, 0x04}), ReadFile(file));
    // The same phase changes nothing; another restarts the count.
    flow.SetCommPhaseNo(0x1234);
    EXPECT_EQ(0x01020304, flow.GetCount());
    flow.SetCommPhaseNo(0x1235);
    EXPECT_EQ(CounterBytes(0x1235, 0), ReadFile(file));
    EXPECT_EQ(0, flow.GetCount());
}

TEST(QometUserFlowTest, KeepResumesTheStoredValuesAndNoKeepResets) {
    CTempFolder dir;
    {
        CQometUserFlow flow("Private", dir.Path().c_str(), true);
        flow.SetCommPhaseNo(17000);
        for (int i = 0; i < 5; i++) flow.Append(nullptr, 0);
    }
    {
        CQometUserFlow kept("Private", dir.Path().c_str(), true);
        EXPECT_EQ(5, kept.GetCount());
        EXPECT_EQ(17000, kept.GetCommPhaseNo());
    }
    CQometUserFlow reset("Private", dir.Path().c_str(), false);
    EXPECT_EQ(0, reset.GetCount());
    EXPECT_EQ(0, reset.GetCommPhaseNo());
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
}

// A file cut short (a crash while it was first written, a foreign file) gives phase 0 and count 0
// and is made whole again.
TEST(QometUserFlowTest, TruncatedFileStartsFromZero) {
    for (size_t length = 1; length < 6; length++) {
        SCOPED_TRACE(length);
        CTempFolder dir;
        WriteFile(dir.File("Public.con"), TBytes(length, 0x7F));
        CQometUserFlow flow("Public", dir.Path().c_str(), true);
        EXPECT_EQ(0, flow.GetCount());
        EXPECT_EQ(0, flow.GetCommPhaseNo());
        EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Public.con")));
    }
}

TEST(QometUserFlowTest, FileNameTooLongIsRefusedNotCut) {
    char name[64];
    EXPECT_TRUE(CQometUserFlow::FormFileName(name, sizeof(name), "Private", "/tmp/f/"));
    EXPECT_STREQ("/tmp/f/Private.con", name);
    // "/tmp/f/TradingDay.con" is 21 characters: 22 bytes with the terminator.
    EXPECT_FALSE(CQometUserFlow::FormFileName(name, 21, "TradingDay", "/tmp/f/"));
    EXPECT_STREQ("", name);
    EXPECT_TRUE(CQometUserFlow::FormFileName(name, 22, "TradingDay", "/tmp/f/"));

    CTempFolder dir;
    // Room for "Public.con" but not for "TradingDay.con": the engine's path is refused as a whole.
    std::string path = dir.Path();
    path += std::string(PATH_MAX - 1 - path.size() - std::strlen("Public.con"), 'a');
    char fits[PATH_MAX];
    EXPECT_TRUE(CQometUserFlow::FormFileName(fits, sizeof(fits), "Public", path.c_str()));
    std::string refused;
    EXPECT_FALSE(CQometCounterFiles().Open(path.c_str(), true, &refused));
    EXPECT_EQ(path + "DialogRsp.con", refused);
    EXPECT_TRUE(dir.Files().empty());

    // A flow made on such a path anyway stops the process rather than open a file of a cut name.
    std::string longPath = dir.Path() + std::string(PATH_MAX, 'b');
    TChildOutcome outcome =
        RunInChild([&] { CQometUserFlow flow("Private", longPath.c_str(), true); });
    EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:can not open CFlow file"));
    EXPECT_TRUE(dir.Files().empty());
}

// A flow opened by name on a file it cannot keep stops the process, and does not wait on a FIFO.
TEST(QometUserFlowTest, FileThatCannotBeOpenedIsFatal) {
    CTempFolder dir;
    ASSERT_EQ(0, mkfifo(dir.File("TradingDay.con").c_str(), 0600));
    const std::string paths[] = {dir.Path() + "no/such/dir/", dir.Path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TChildOutcome outcome =
            RunInChild([&] { CQometUserFlow flow("TradingDay", path.c_str(), true); });
        EXPECT_TRUE(outcome.signaled || outcome.exited);
        EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:can not open CFlow file"));
    }
}

// Made ready, the files the engine uses exist and hold at least their 6 bytes, and what they held
// stays; the topics' files are made only when asked for. A link to a file not yet made in an
// existing folder is made through the link, as opening it by name does.
TEST(QometCounterFilesTest, ReadyFilesKeepTheirContent) {
    CTempFolder dir;
    WriteFile(dir.File("TradingDay.con"), CounterBytes(17000, 3));
    WriteFile(dir.File("Private.con"), TBytes(3, 0x7F));
    ASSERT_EQ(0, mkdir(dir.File("elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink("elsewhere/Public.con", dir.File("Public.con").c_str()));
    {
        CQometCounterFiles files;
        ASSERT_TRUE(files.Open(dir.Path().c_str(), false, nullptr));
        EXPECT_EQ(-1, files.Take(CQometCounterFiles::PRIVATE));
        EXPECT_EQ(TBytes(3, 0x7F), ReadFile(dir.File("Private.con")));
        EXPECT_EQ(TBytes(), ReadFile(dir.File("elsewhere/Public.con")));
        EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("DialogRsp.con")));
    }
    CQometCounterFiles files;
    ASSERT_TRUE(files.Open(dir.Path().c_str(), true, nullptr));
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("elsewhere/Public.con")));
    CQometUserFlow tradingDay(files.Take(CQometCounterFiles::TRADING_DAY), true);
    EXPECT_EQ(17000, tradingDay.GetCommPhaseNo());
    EXPECT_EQ(3, tradingDay.GetCount());
    EXPECT_EQ(-1, files.Take(CQometCounterFiles::TRADING_DAY));
    tradingDay.Append(nullptr, 0);
    EXPECT_EQ(CounterBytes(17000, 4), ReadFile(dir.File("TradingDay.con")));
}

}  // namespace
