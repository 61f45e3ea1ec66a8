/*
 * Checks the time meter. Nested start and stop pairs count as one call and one interval. A meter
 * constructed with 0 ignores both until allow enables it, and an unmatched stop ends the process
 * with a DesignError message. output and display print the name and time, and Display captures
 * what display writes by pointing a FILE at a fixed buffer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "utility/TimeMeter.h"

namespace {

std::string Display(const CTimeMeter& meter) {
    char buffer[256] = "";
    // fmemopen writes into buffer, and closing the file flushes it and ends the text.
    FILE* file = fmemopen(buffer, sizeof(buffer), "w");
    meter.display(file);
    std::fclose(file);
    return buffer;
}

TEST(TimeMeterTest, NestedStartsMeasureOneInterval) {
    char name[] = "load";
    CTimeMeter meter(name, 1);
    meter.start();
    meter.start();
    meter.stop();
    // While the outer interval is still open, display adds a not-stopped line before the time.
    EXPECT_EQ("load havn't stopped\nload time: 0 milliseconds 1 calls\n", Display(meter));
    meter.stop();
    EXPECT_EQ(1, meter.getCallCount());
    EXPECT_EQ(0u, Display(meter).find("load time: "));
    meter.start();
    meter.stop();
    EXPECT_EQ(2, meter.getCallCount());
}

// The total grows by each outermost interval and by nothing at an inner stop. Only lower bounds
// are checked: a pause of at least N ms measures at least N ms however busy the machine is.
TEST(TimeMeterTest, TotalAddsEachOutermostInterval) {
    char name[] = "load";
    CTimeMeter meter(name, 1);
    meter.start();
    meter.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    meter.stop();
    EXPECT_EQ(0, meter.getTime());  // still inside the outer interval
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    meter.stop();
    const int first = meter.getTime();
    EXPECT_GE(first, 30);
    meter.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    meter.stop();
    EXPECT_GE(meter.getTime(), first + 15);
    EXPECT_EQ(2, meter.getCallCount());
}

TEST(TimeMeterTest, DisabledMeterIgnoresStartAndStop) {
    char name[] = "off";
    CTimeMeter meter(name, 0);
    meter.start();
    meter.stop();
    meter.stop();
    EXPECT_EQ(0, meter.getCallCount());
    meter.allow(1);
    // The call is counted at start, before the matching stop.
    meter.start();
    EXPECT_EQ(1, meter.getCallCount());
    meter.stop();
}

TEST(TimeMeterTest, StopWithoutStartIsADesignError) {
    // The meter must run in a child process because the unmatched stop ends the process by a
    // signal.
    TChildOutcome outcome = RunInChild([] {
        char name[] = "idle";
        CTimeMeter meter(name, 1);
        meter.stop();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(0u, outcome.output.rfind("DesignError:Time meter havn't started", 0));
}

TEST(TimeMeterTest, Output) {
    char name[] = "load";
    CTimeMeter meter(name, 1);
    CRecordingLogger logger;
    meter.output(&logger, 1);
    // Indent 1 gives a newline and one tab before the class, the name and the time.
    EXPECT_EQ("\n\tCTimeMeter[load]=0", logger.text);
    EXPECT_TRUE(meter.isA("CTimeMeter"));
    EXPECT_TRUE(meter.isA("CBaseObject"));
    EXPECT_FALSE(meter.isA("CFixMem"));
}

}  // namespace
