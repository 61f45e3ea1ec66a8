/*
 * Checks how event monitor reports reach the installed probe logger as "event" messages. A monitor
 * fills the words a report leaves out with its own three words. Levelled reports pass only at
 * level 0 or as the level-7 form, and long texts are cut. The fixture installs a recording logger
 * before each test and removes it afterwards. The test without the fixture shows that nothing is
 * sent while no logger is installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingProbeLogger.h"
#include "utility/EventMonitor.h"

namespace {

// Installs a recording probe logger for one test and removes it again.
class EventMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { CMonitorIndex::setProbeLogger(&m_logger); }
    void TearDown() override { CMonitorIndex::setProbeLogger(nullptr); }
    CRecordingProbeLogger m_logger;
};

TEST(EventMonitorNoLoggerTest, EveryReportIsDropped) {
    // The suite runs without the fixture, so no probe logger is installed.
    ASSERT_EQ(nullptr, CMonitorIndex::getProbeLogger());
    CRecordingProbeLogger idle;
    stdEventMonitor.report("a", "b", "c", "d");
    stdEventMonitor.report("a", "d");
    stdEventMonitor.report("d");
    stdEventMonitor.report(0, "Connect", "x=%d", 1);
    stdEventMonitor.report(7, "Rotate", "%s", "dir");
    // Even the periodic report sends nothing to the logger it is given.
    stdEventMonitor.report(&idle);
    EXPECT_TRUE(idle.m_messages.empty());
}

TEST_F(EventMonitorTest, WordFormsFillInTheMonitorsWords) {
    CEventMonitor monitor("one", "two", "three");
    monitor.report("a", "b", "c", "d");
    monitor.report("a", "d");
    // The four-word form uses all its words, the two-word form takes the monitor's middle words,
    // and the one-word form takes the monitor's first three words.
    monitor.report("d");
    // stdEventMonitor has empty words, so its one-word report begins with three separating spaces.
    stdEventMonitor.report("x");
    monitor.report(&m_logger);  // a periodic report of an event monitor sends nothing
    const char* expected[] = {"a b c d", "a two three d", "one two three d", "   x"};
    ASSERT_EQ(4u, m_logger.m_messages.size());
    for (size_t i = 0; i < 4; i++) {
        const TProbeMessage& m = m_logger.m_messages[i];
        EXPECT_EQ("prog", m.program);
        EXPECT_EQ(3, m.instance);
        EXPECT_EQ("event", m.name);
        EXPECT_EQ(expected[i], m.value);
    }
}

TEST_F(EventMonitorTest, LevelledReports) {
    // The report level is 0 at load: only level 0 and the level-7 command pass.
    stdEventMonitor.report(0, "Connect", "Session 0x%08x Connected", 0x12u);
    stdEventMonitor.report(1, "EnvError", "dropped %d", 1);
    stdEventMonitor.report(5, "Connect", "dropped");
    stdEventMonitor.report(7, "ignored", "%s", "20240102");
    ASSERT_EQ(2u, m_logger.m_messages.size());
    EXPECT_TRUE(m_logger.m_messages[0].named);
    EXPECT_EQ("event", m_logger.m_messages[0].name);
    // A level-0 report's value is the name, then the level, then the formatted text.
    EXPECT_EQ("Connect 0 Session 0x00000012 Connected", m_logger.m_messages[0].value);
    EXPECT_FALSE(m_logger.m_messages[1].named);
    // The level-7 report is sent without a name, and its value is only the formatted text.
    EXPECT_EQ("20240102", m_logger.m_messages[1].value);
}

TEST_F(EventMonitorTest, LongEventsAreCutAtTheBuffer) {
    std::string longText(5000, 'z');
    stdEventMonitor.report(longText.c_str());
    const int level = 0;  // a literal 0 would also be a null text for the four-word form
    stdEventMonitor.report(level, "Name", "%s", longText.c_str());
    ASSERT_EQ(2u, m_logger.m_messages.size());
    // The 5000-character text is cut to 4095 characters in both forms, and the levelled form keeps
    // its "Name 0 " prefix.
    EXPECT_EQ(4095u, m_logger.m_messages[0].value.size());
    EXPECT_EQ(4095u, m_logger.m_messages[1].value.size());
    EXPECT_EQ(0u, m_logger.m_messages[1].value.rfind("Name 0 zzz", 0));
}

TEST_F(EventMonitorTest, ProbeMessageFormats) {
    m_logger.SendProbeMessage("count", 42);
    m_logger.SendProbeMessage("ratio", 1.5);
    m_logger.SendPercentageProbeMessage("usage", 0.125);
    m_logger.SendProbeMessage("text", "value");
    // Integers print as decimals and doubles with six decimals, while a percentage is the ratio
    // times 100 with two decimals, so 0.125 gives 12.50%.
    const char* expected[] = {"42", "1.500000", "12.50%", "value"};
    ASSERT_EQ(4u, m_logger.m_messages.size());
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(expected[i], m_logger.m_messages[i].value);
}

}  // namespace
