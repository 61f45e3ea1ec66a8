/*
 * Tests CConfig, which reads name=value lines from a file that each test writes into a temporary
 * folder. The fixture is itself a CParameterMap: its getConfig answers LogLevel with m_level, and
 * it is passed to CMonitorIndex::init along with a recording probe logger, so failures that
 * CConfig reports land in m_probe.m_messages. TearDown drops the level back, detaches the monitor,
 * sets every Use…Log flag back to 1 and clears the probe logger, so that no test leaks settings
 * into the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "RecordingLogger.h"
#include "RecordingProbeLogger.h"
#include "TempFolder.h"
#include "datastruct/Config.h"
#include "utility/EventMonitor.h"
#include "utility/Version.h"

namespace {

// Raises the report level to 2 and records the event monitor's reports.
class ConfigTest : public ::testing::Test, public CParameterMap {
protected:
    // Messages are cleared after init, so each test sees only the reports made by its own code.
    void SetUp() override {
        CMonitorIndex::init(&m_probe, this);
        m_probe.m_messages.clear();
    }
    void TearDown() override {
        m_level = "0";
        CMonitorIndex::init(nullptr, this);
        // Each listed log flag goes back to 1 so that the next test starts from the same flags.
        for (char* s : {&UseBizStatusLog, &UseBizOperationLog, &UseBizExceptionLog,
                        &UseNetStatusLog, &UseNetConnectLog, &UseNetIOLog, &UseNetPackageLog,
                        &UseNetCompressLog, &UseNetExceptionLog, &UseProcessLog})
            *s = 1;
        CMonitorIndex::setProbeLogger(nullptr);
    }
    // Only LogLevel has a value; any other name gets "".
    const char* getConfig(const char* name, int*) override {
        return std::string(name) == "LogLevel" ? m_level : "";
    }
    std::string Write(const std::string& text) { return m_folder.Write("app.cfg", text); }

    const char* m_level = "critical";
    CTempFolder m_folder;
    CRecordingProbeLogger m_probe;
};

TEST_F(ConfigTest, LoadsSettingLinesInOrder) {
    // Comment and blank lines are skipped. "Key" becomes a name with an empty value, a=b=c splits
    // at the first '=', and "=x" becomes an entry with an empty name. That gives 5 entries.
    CConfig config(Write("# comment\n\nLogLevel=info\nKey\na=b=c\n=x\nname = value\n").c_str());
    ASSERT_EQ(5, config.getCount());
    EXPECT_STREQ("info", config.getConfig("LogLevel", nullptr));
    EXPECT_STREQ("", config.getConfig("Key", nullptr));
    EXPECT_STREQ("b=c", config.getConfig("a", nullptr));
    EXPECT_STREQ("", config.getConfig("x", nullptr));
    // Spaces around '=' are kept, so the name is "name " and its value is " value".
    EXPECT_STREQ(" value", config.getConfig("name ", nullptr));
    EXPECT_STREQ("", config.getConfig("name", nullptr));
    EXPECT_TRUE(m_probe.m_messages.empty());
}

TEST_F(ConfigTest, PositionWalksEntriesOfOneName) {
    CConfig config(Write("Front=a\nOther=x\nFront=b\n").c_str());
    // pos gives the index to search from and comes back one past the match: "a" at 0 gives 1, and
    // "b" at 2 gives 3. Without a match it still moves up by one.
    int pos = 0;
    EXPECT_STREQ("a", config.getConfig("Front", &pos));
    EXPECT_EQ(1, pos);
    EXPECT_STREQ("b", config.getConfig("Front", &pos));
    EXPECT_EQ(3, pos);
    EXPECT_STREQ("", config.getConfig("Front", &pos));
    EXPECT_EQ(4, pos);
    EXPECT_STREQ("", config.getConfig("Front", &pos));
    EXPECT_EQ(5, pos);  // already past the end: one further
    EXPECT_STREQ("a", config.getConfig("Front", nullptr));
}

TEST_F(ConfigTest, CarriageReturnsEndLines) {
    // A lone '\r' ends a line just as '\n' does, and a last line without a line end is still read.
    CConfig config(Write("x=y\rz=w\r\nlast=1").c_str());
    ASSERT_EQ(3, config.getCount());
    EXPECT_STREQ("y", config.getConfig("x", nullptr));
    EXPECT_STREQ("w", config.getConfig("z", nullptr));
    EXPECT_STREQ("1", config.getConfig("last", nullptr));
}

TEST_F(ConfigTest, LongLinesReadInPiecesOf99) {
    // The first 99-character piece holds no '=', so it becomes a name with an empty value. The
    // second piece covers characters 99..149, with '=' at 120, which leaves 21 k's before it and
    // 29 after.
    std::string line(150, 'k');
    line[120] = '=';
    CConfig config(Write(line + "\n").c_str());
    ASSERT_EQ(2, config.getCount());
    EXPECT_STREQ("", config.getConfig(std::string(99, 'k').c_str(), nullptr));
    // The second piece starts at the 100th character.
    EXPECT_STREQ(std::string(29, 'k').c_str(),
                 config.getConfig(std::string(21, 'k').c_str(), nullptr));
}

TEST_F(ConfigTest, FailuresAreReportedNotFatal) {
    std::string missing = m_folder.File("none.cfg");
    // A missing file leaves the config empty and is reported, not fatal.
    CConfig empty(missing.c_str());
    EXPECT_EQ(0, empty.getCount());
    // The "===" line is reported as an error and dropped, while the lines around it still load.
    CConfig partial(Write("A=1\n===\nB=2\n").c_str());
    EXPECT_EQ(2, partial.getCount());
    EXPECT_STREQ("2", partial.getConfig("B", nullptr));
    ASSERT_EQ(2u, m_probe.m_messages.size());
    EXPECT_EQ("EnvError 2 can not open config file " + missing, m_probe.m_messages[0].value);
    EXPECT_EQ("EnvError 2 error in config file " + m_folder.File("app.cfg"),
              m_probe.m_messages[1].value);
}

TEST_F(ConfigTest, Output) {
    CConfig config(Write("A=1\nB\n").c_str());
    CRecordingLogger logger;
    config.output(&logger, 0);
    // Each entry is printed as a tab-indented CConfigItem line inside braces, with an empty value
    // shown after '='.
    EXPECT_EQ("\nCConfig\n{\n\tCConfigItem:A=1\n\tCConfigItem:B=\n}", logger.text);
    // isA matches CConfig's own class name but not the name of its items' class.
    EXPECT_TRUE(config.isA("CConfig"));
    EXPECT_FALSE(config.isA("CConfigItem"));
}

}  // namespace
