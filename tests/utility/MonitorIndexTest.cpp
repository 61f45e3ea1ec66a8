/*
 * Tests the monitor indexes: what each kind reports, how totals and increases carry over between
 * reports, the order used by reportAll, when handleOne schedules reports, and how init turns the
 * LogLevel setting and per-switch keys into a report level and ten log switches. The fixture sets
 * the clock-check frequency to 1 so every handleOne reads the clock. Its TearDown undoes the
 * global state that init and setProbeLogger leave behind, so the tests can run in any order.
 * Reports are read back as name and value pairs through recording probe loggers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FatalCapture.h"
#include "RecordingProbeLogger.h"
#include "utility/ConfigFile.h"
#include "utility/MonitorIndex.h"
#include "utility/Version.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

using TSettings = std::map<std::string, std::string>;

class CMapParameters : public CParameterMap {
public:
    explicit CMapParameters(TSettings values) : m_values(std::move(values)) {}
    // A missing key gives an empty string, which init reads as an unset setting; the position
    // argument is ignored.
    const char* getConfig(const char* name, int* /*pos*/) override {
        auto it = m_values.find(name);
        return it == m_values.end() ? "" : it->second.c_str();
    }

private:
    TSettings m_values;
};

// The order here is the order of the characters in SwitchStates and in the switches column of the
// LogLevel cases.
char* const kSwitches[] = {&UseBizStatusLog,  &UseBizOperationLog, &UseBizExceptionLog,
                           &UseNetStatusLog,  &UseNetConnectLog,   &UseNetIOLog,
                           &UseNetPackageLog, &UseNetCompressLog,  &UseNetExceptionLog,
                           &UseProcessLog};

std::string SwitchStates() {
    std::string states;
    // One character per switch, '1' for any nonzero value.
    for (char* value : kSwitches) states += *value ? '1' : '0';
    return states;
}

void SetAllSwitches(char value) {
    for (char* s : kSwitches) *s = value;
}

// Restores what init changes: the report level, the switches and the probe logger.
class MonitorIndexTest : public ::testing::Test {
protected:
    void SetUp() override { CMonitorIndex::setHandleCountCheckFrequncy(1); }
    void TearDown() override {
        // Level 0 turns every switch off, so SetAllSwitches turns them back on to match their
        // starting values, which VersionTest checks.
        CMapParameters none(TSettings{{"LogLevel", "0"}});
        CMonitorIndex::init(nullptr, &none);
        SetAllSwitches(1);
        CMonitorIndex::setProbeLogger(nullptr);
    }
    // The messages of one report of index.
    TPairs ReportOf(CMonitorIndex& index) {
        CRecordingProbeLogger logger;
        index.report(&logger);
        return logger.Pairs();
    }
    // Calls handleOne until index has been reported (at most limit calls); the number of calls.
    int CallsUntilReported(CMonitorIndex& index, int limit) {
        for (int calls = 1; calls <= limit; calls++) {
            CMonitorIndex::handleOne();
            // A nonzero next report time shows that the index has been reported; -1 means it was
            // not reported within limit calls.
            if (index.getNextReportTime() != 0) return calls;
        }
        return -1;
    }
    CRecordingProbeLogger m_logger;
};

TEST_F(MonitorIndexTest, EachKindReportsItsValues) {
    CIntMonitorIndex count("Count", 7, 10);
    CBoolMonitorIndex active("Active", true, 10);
    CFloatMonitorIndex price("Price", 1.5, 10);
    CStringMonitorIndex text("Text", "abc", 10);
    // The 400-character text is longer than the buffer, so the report carries only its first
    // kBufferSize - 1 characters.
    CStringBufferMonitorIndex buffer("Buffer", std::string(400, 'x').c_str(), 10);
    EXPECT_EQ((TPairs{{"Count", "7"}}), ReportOf(count));
    EXPECT_EQ((TPairs{{"Active", "1"}}), ReportOf(active));
    EXPECT_EQ((TPairs{{"Price", "1.500000"}}), ReportOf(price));
    EXPECT_EQ((TPairs{{"Text", "abc"}}), ReportOf(text));
    EXPECT_EQ((TPairs{{"Buffer", std::string(CStringBufferMonitorIndex::kBufferSize - 1, 'x')}}),
              ReportOf(buffer));

    const char* fronts[] = {"a", "", "c"};
    // Entries are named with a 1-based suffix, and the empty second entry is left out of the
    // report.
    CStringBufferArrayMonitorIndex front("Front", fronts, 3, 10);
    EXPECT_EQ((TPairs{{"Front.1", "a"}, {"Front.3", "c"}}), ReportOf(front));

    int value = 1;
    CIntPtrMonitorIndex plain("Plain", &value, 0, 10);
    // A nonzero divisor turns the value into a percentage, so 1 of 4 is 25.00%; divisor 0 reports
    // the plain value.
    CIntPtrMonitorIndex ratio("Ratio", &value, 4, 10);
    EXPECT_EQ((TPairs{{"Plain", "1"}}), ReportOf(plain));
    EXPECT_EQ((TPairs{{"Ratio", "25.00%"}}), ReportOf(ratio));

    CIntUsageMonitorIndex usage("Mem", 20, 10);
    usage.setUsage(5);
    // Usage 5 of a total of 20 reports the usage and also 5/20 as 25.00%.
    EXPECT_EQ((TPairs{{"Mem", "5"}, {"MemUsage", "25.00%"}}), ReportOf(usage));
    // A total of 0 reports 0.00% rather than dividing by zero.
    CIntUsageMonitorIndex empty("None", 0, 10);
    EXPECT_EQ((TPairs{{"None", "0"}, {"NoneUsage", "0.00%"}}), ReportOf(empty));
}

TEST_F(MonitorIndexTest, TotalsAndIncreasesCarryOverReports) {
    CIntTotalMonitorIndex total("Period", "Total", 10);
    total.incValue(3);
    // The period counter restarts at 0 after each report while the total keeps growing: adding 3
    // then 2 gives periods 3, 2, 0 and totals 3, 5, 5.
    EXPECT_EQ((TPairs{{"Period", "3"}, {"Total", "3"}}), ReportOf(total));
    total.incValue(2);
    EXPECT_EQ((TPairs{{"Period", "2"}, {"Total", "5"}}), ReportOf(total));
    EXPECT_EQ((TPairs{{"Period", "0"}, {"Total", "5"}}), ReportOf(total));

    int orders = 10;
    CPerIntPtrMonitorIndex per("Orders", &orders, 10);
    // The first report has no earlier reading, so the increase is 0; going from 10 to 15 then
    // reports 5.
    EXPECT_EQ((TPairs{{"TatalOrders", "10"}, {"IncreaseOrders", "0"}}), ReportOf(per));
    orders = 15;
    EXPECT_EQ((TPairs{{"TatalOrders", "15"}, {"IncreaseOrders", "5"}}), ReportOf(per));
    orders = 12;  // a counter that went back shows no increase
    EXPECT_EQ((TPairs{{"TatalOrders", "12"}, {"IncreaseOrders", "0"}}), ReportOf(per));
}

TEST_F(MonitorIndexTest, ReportAllWalksTheRegisteredIndexesInOrder) {
    CMonitorIndex::setProbeLogger(&m_logger);
    CIntMonitorIndex first("First", 1, 10);
    { CIntMonitorIndex gone("Gone", 2, 10); }
    CIntMonitorIndex second("Second", 3, 10);
    // Indexes are reported in the order they were created.
    CMonitorIndex::reportAll();
    TPairs pairs = m_logger.Pairs();
    auto position = [&](const std::string& name) {
        for (size_t i = 0; i < pairs.size(); i++)
            if (pairs[i].first == name) return static_cast<int>(i);
        return -1;
    };
    EXPECT_GE(position("First"), 0);
    EXPECT_EQ(-1, position("Gone"));
    EXPECT_GT(position("Second"), position("First"));
}

TEST_F(MonitorIndexTest, ShortPeriodsFallOnMultiplesLongOnesRunFromTheReport) {
    CMonitorIndex::setProbeLogger(&m_logger);
    CIntMonitorIndex shortPeriod("Short", 1, 10);
    CIntMonitorIndex longPeriod("Long", 1, 120);
    long long before = static_cast<long long>(std::time(nullptr));
    // handleOne is repeated until the 120-second index is reported, by which time both indexes
    // have been scheduled.
    ASSERT_GT(CallsUntilReported(longPeriod, 200), 0);
    long long after = static_cast<long long>(std::time(nullptr));
    long long next = shortPeriod.getNextReportTime();
    // A 10-second period is aligned to the next multiple of 10 seconds, while the 120-second one
    // is scheduled 120 seconds after its report.
    EXPECT_EQ(0, next % 10);
    EXPECT_GT(next, before);
    EXPECT_LE(next, after + 10);
    EXPECT_GE(longPeriod.getNextReportTime(), before + 120);
    EXPECT_LE(longPeriod.getNextReportTime(), after + 120);
}

TEST_F(MonitorIndexTest, CheckFrequencyThinsOutClockReadings) {
    CMonitorIndex::setProbeLogger(&m_logger);
    CIntMonitorIndex first("First", 1, 3600);
    ASSERT_GT(CallsUntilReported(first, 200), 0);
    // Once first has been reported nothing else is due for an hour, and from here the clock is
    // read only on every hundredth handleOne.
    CMonitorIndex::setHandleCountCheckFrequncy(100);
    CMonitorIndex::handleOne();  // reads the clock and restarts the countdown at 100
    CIntMonitorIndex second("Second", 1, 3600);
    // The new index is due at once but is only noticed when the clock is next read, on the
    // hundredth call.
    EXPECT_EQ(100, CallsUntilReported(second, 300));
}

TEST_F(MonitorIndexTest, NothingIsReportedWithoutAProbeLogger) {
    CIntMonitorIndex index("Idle", 1, 10);
    for (int i = 0; i < 3; i++) CMonitorIndex::handleOne();
    CMonitorIndex::reportAll();
    // Without a probe logger neither handleOne nor reportAll reports anything, so the next report
    // time stays 0.
    EXPECT_EQ(0, index.getNextReportTime());
}

struct TLevelCase {
    const char* setting;
    int level;
    const char* switches;  // in the order of kSwitches
};

TEST_F(MonitorIndexTest, LogLevelSetsLevelAndSwitches) {
    // Info is level 5 with the package and compress switches off. Critical and the numeral 3 leave
    // only the two exception switches on, and none and 0 turn them all off. Numbers out of range,
    // negative numbers and words in another case, such as Info, give level 6 with all switches on.
    const TLevelCase cases[] = {
        {"debug", 6, "1111111111"}, {"info", 5, "1111110011"}, {"critical", 2, "0010000010"},
        {"none", 0, "0000000000"},  {"0", 0, "0000000000"},    {"3", 3, "0010000010"},
        {"12", 6, "1111111111"},    {"-3", 6, "1111111111"},   {"Info", 6, "1111111111"},
        {"", 6, "0101010101"},  // an empty level leaves the switches as they were
    };
    for (const TLevelCase& c : cases) {
        SCOPED_TRACE(c.setting);
        const char pattern[] = "0101010101";
        // Each case starts from the alternating pattern, so a case that leaves the switches alone
        // shows up.
        for (int i = 0; i < 10; i++) *kSwitches[i] = static_cast<char>(pattern[i] - '0');
        CMapParameters config(TSettings{{"LogLevel", c.setting}});
        CMonitorIndex::init(nullptr, &config);
        EXPECT_EQ(c.level, CMonitorIndex::getLogLevel());
        EXPECT_EQ(c.switches, SwitchStates());
    }
}

TEST_F(MonitorIndexTest, SwitchKeysOverrideTheLevel) {
    // Switch keys are applied after the level. Lowercase no turns UseNetIOLog off, No leaves
    // UseProcessLog on, and yes on a switch that is already on changes nothing.
    CMapParameters config(TSettings{{"LogLevel", "debug"},
                                    {"UseNetIOLog", "no"},
                                    {"UseProcessLog", "No"},
                                    {"UseBizStatusLog", "yes"}});
    CMonitorIndex::init(nullptr, &config);
    EXPECT_EQ("1111101111", SwitchStates());
    // Under critical, yes turns UseNetConnectLog on in addition to the two exception switches.
    CMapParameters critical(TSettings{{"LogLevel", "critical"}, {"UseNetConnectLog", "yes"}});
    CMonitorIndex::init(nullptr, &critical);
    EXPECT_EQ("0010100010", SwitchStates());
}

TEST_F(MonitorIndexTest, InitInstallsTheLoggerAndTheActivityIndex) {
    CMapParameters config(TSettings{{"LogLevel", "critical"}});
    // init with a logger installs it as the probe logger and registers an index that reports
    // IsActive as 1.
    CMonitorIndex::init(&m_logger, &config);
    EXPECT_EQ(&m_logger, CMonitorIndex::getProbeLogger());
    CMonitorIndex::reportAll();
    TPairs pairs = m_logger.Pairs();
    EXPECT_NE(pairs.end(), std::find(pairs.begin(), pairs.end(),
                                     std::make_pair(std::string("IsActive"), std::string("1"))));

    m_logger.m_messages.clear();
    // With report level 2, the level 2 event is passed on as name, level and text, and the level 3
    // event is dropped. The Rotate event at level 7 is still passed on, as a message without a
    // name.
    stdEventMonitor.report(2, "EnvError", "%s", "reported");
    stdEventMonitor.report(3, "EnvError", "%s", "dropped");
    stdEventMonitor.report(7, "Rotate", "%s", "20240102");
    ASSERT_EQ(2u, m_logger.m_messages.size());
    EXPECT_EQ("EnvError 2 reported", m_logger.m_messages[0].value);
    EXPECT_FALSE(m_logger.m_messages[1].named);
}

TEST(ShowVersionTest, DashVPrintsAndExits) {
    char prog[] = "prog";
    char flag[] = "-v";
    char* argv[] = {prog, flag, nullptr};
    TChildOutcome outcome = RunInChild([&] {
        // With argc 2 and -v, showVersion prints the program name and version and exits with
        // status 0, so returned is never printed.
        showVersion(2, argv);
        std::printf("returned\n");
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(0, outcome.exitStatus);
    EXPECT_EQ(std::string("prog version: ") + version + "\n", outcome.output);
}

TEST(ShowVersionTest, OtherwiseRegistersTheVersionIndex) {
    char prog[] = "prog";
    char upper[] = "-V";
    char flag[] = "-v";
    char extra[] = "x";
    char* upperArgv[] = {prog, upper, nullptr};
    char* threeArgv[] = {prog, flag, extra, nullptr};
    CRecordingProbeLogger logger;
    CMonitorIndex::setProbeLogger(&logger);
    // An upper-case -V, or a -v followed by another argument, does not exit; each call registers
    // an index reporting Version, so two are reported.
    showVersion(2, upperArgv);
    showVersion(3, threeArgv);
    CMonitorIndex::reportAll();
    CMonitorIndex::setProbeLogger(nullptr);
    TPairs versions;
    for (const auto& pair : logger.Pairs())
        if (pair.first == "Version") versions.push_back(pair);
    EXPECT_EQ((TPairs{{"Version", version}, {"Version", version}}), versions);
}

}  // namespace
