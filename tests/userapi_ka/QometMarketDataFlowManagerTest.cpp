// The market-data topics' counter flows: one per topic id, named by the id in eight lower-case
// hexadecimal digits, kept across runs, refused (not cut) when the name cannot be formed.
#include <gtest/gtest.h>

#include <string>

#include "IntakeTestSupport.h"
#include "userapi_ka/QometMarketDataFlowManager.h"

using intaketest::ReadFile;
using intaketest::TBytes;

namespace {

TEST(QometMarketDataFlowManagerTest, ATopicGetsOneFlowNamedByItsIdAndKeptAcrossRuns) {
    CTempFolder dir;
    {
        CQometMarketDataFlowManager manager(dir.Path().c_str());
        EXPECT_EQ(nullptr, manager.GetFlow(0xAB));
        EXPECT_TRUE(manager.RegisterTopic(0xAB));
        EXPECT_FALSE(manager.RegisterTopic(0xAB));  // known: the same flow stays
        EXPECT_TRUE(manager.RegisterTopic(0xFFFFFFFFu));
        CQometUserFlow* flow = manager.GetFlow(0xAB);
        ASSERT_NE(nullptr, flow);
        flow->SetCommPhaseNo(0x0102);
        flow->Append(nullptr, 0);
        flow->Append(nullptr, 0);
        EXPECT_EQ(nullptr, manager.GetFlow(0xAC));
    }
    // phase (2 bytes) then count (4 bytes), big-endian
    EXPECT_EQ(TBytes({0x01, 0x02, 0, 0, 0, 2}), ReadFile(dir.File("000000ab.con")));
    EXPECT_EQ(TBytes({0, 0, 0, 0, 0, 0}), ReadFile(dir.File("ffffffff.con")));

    CQometMarketDataFlowManager again(dir.Path().c_str());
    EXPECT_TRUE(again.RegisterTopic(0xAB));
    ASSERT_NE(nullptr, again.GetFlow(0xAB));
    EXPECT_EQ(2, again.GetFlow(0xAB)->GetCount());
    EXPECT_EQ(0x0102, again.GetFlow(0xAB)->GetCommPhaseNo());
}

TEST(QometMarketDataFlowManagerTest, ATopicWhoseFileCannotBeNamedIsRefused) {
    CQometMarketDataFlowManager manager(std::string(5000, 'p').c_str());
    EXPECT_FALSE(manager.RegisterTopic(1));
    EXPECT_EQ(nullptr, manager.GetFlow(1));
}

}  // namespace
