#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "utility/TimeMeter.h"

namespace {

std::string Display(const CTimeMeter& meter) {
    char buffer[256] = "";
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
    EXPECT_EQ("load havn't stopped\nload time: 0 milliseconds 1 calls\n", Display(meter));
    meter.stop();
    EXPECT_EQ(1, meter.getCallCount());
    EXPECT_GE(meter.getTime(), 0);
    EXPECT_EQ(0u, Display(meter).find("load time: "));
    meter.start();
    meter.stop();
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
    meter.start();
    EXPECT_EQ(1, meter.getCallCount());
    meter.stop();
}

TEST(TimeMeterTest, StopWithoutStartIsADesignError) {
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
    EXPECT_EQ("\n\tCTimeMeter[load]=0", logger.text);
    EXPECT_TRUE(meter.isA("CTimeMeter"));
    EXPECT_TRUE(meter.isA("CBaseObject"));
    EXPECT_FALSE(meter.isA("CFixMem"));
}

}  // namespace
