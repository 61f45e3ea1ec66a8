/*
 * Tests a reader that walks a flow's records by position: in-order reads, waiting at the end for
 * later appends, restarting when the flow begins a new phase, seeking from three origins, and
 * reading into a package. A vector-backed flow is used where a test needs failing reads or exact
 * counts, and the cached flow where appends and phases matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "FatalCapture.h"
#include "VectorFlow.h"
#include "datastruct/CachedFlow.h"
#include "datastruct/Flow.h"
#include "datastruct/Package.h"

namespace {

std::string Record(int id) {
    return "record-" + std::to_string(id);
}

void Fill(CFlow& flow, int count) {
    for (int i = 0; i < count; i++) {
        std::string r = Record(i);
        // Append returns the new record's index, so filling an empty flow yields 0, 1, 2 and so
        // on.
        ASSERT_EQ(i, flow.Append(const_cast<char*>(r.data()), static_cast<int>(r.size())));
    }
}

std::string ReadNext(CFlowReader& reader) {
    char buffer[64];
    int length = reader.GetNext(buffer, sizeof(buffer));
    return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
}

TEST(FlowReaderTest, ReadsInOrderThenReportsNoneAtTheEnd) {
    CCachedFlow flow(false, 0, 1000);
    Fill(flow, 3);
    CFlowReader reader;
    EXPECT_EQ(0, reader.AttachFlow(&flow, 0));
    for (int i = 0; i < 3; i++) EXPECT_EQ(Record(i), ReadNext(reader));
    char buffer[64];
    EXPECT_LT(reader.GetNext(buffer, sizeof(buffer)), 0);
    EXPECT_LT(reader.GetNext(buffer, sizeof(buffer)), 0);
    // Failed reads at the end do not move the position past the last record; it stays at 3, the
    // count.
    EXPECT_EQ(3, reader.GetId());
    std::string more = "late";
    flow.Append(const_cast<char*>(more.data()), 4);
    EXPECT_EQ("late", ReadNext(reader));  // the position waited at the end
}

TEST(FlowReaderTest, NewPhaseEmptiesTheFlowAndRestartsTheReaderAtZero) {
    CCachedFlow flow(false, 0, 1000);
    Fill(flow, 8);
    CFlowReader reader;
    // Attaching at 5 starts mid-flow; the phase change below must reset this to 0.
    reader.AttachFlow(&flow, 5);
    EXPECT_EQ(Record(5), ReadNext(reader));
    // Changing the phase number empties the flow, and the reader follows it back to the start on
    // its next read.
    flow.SetCommPhaseNo(1);
    EXPECT_EQ(0, flow.GetCount());
    Fill(flow, 2);
    EXPECT_EQ(Record(0), ReadNext(reader));
    EXPECT_EQ(Record(1), ReadNext(reader));
}

TEST(FlowReaderTest, SetIdOrigins) {
    struct Case {
        int start;
        int id;
        CFlowReader::SeekFlag from;
        int expected;
    };
    // Worked origins: from head the id is absolute, from current 4 + 3 = 7 or 4 - 1 = 3, and from
    // end 10 - 2 = 8 or 10 + 0 = 10.
    const Case cases[] = {
        {4, 7, CFlowReader::FROM_HEAD, 7},     {4, 3, CFlowReader::FROM_CURRENT, 7},
        {4, -1, CFlowReader::FROM_CURRENT, 3}, {4, -2, CFlowReader::FROM_END, 8},
        {0, 0, CFlowReader::FROM_END, 10},
    };
    CVectorFlow flow;
    for (int i = 0; i < 10; i++) flow.Add(Record(i));
    for (const Case& c : cases) {
        CFlowReader reader;
        reader.AttachFlow(&flow, c.start);
        reader.SetId(c.id, c.from);
        EXPECT_EQ(c.expected, reader.GetId()) << c.start << " " << c.id << " " << c.from;
    }
}

TEST(FlowReaderTest, InvalidOriginIsADesignError) {
    TChildOutcome out = RunInChild([] {
        CVectorFlow flow;
        CFlowReader reader;
        reader.AttachFlow(&flow, 0);
        // Origin 3 is outside the three seek flags and must abort.
        reader.SetId(0, static_cast<CFlowReader::SeekFlag>(3));
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(0u, out.output.rfind("DesignError:Invalid from parameter while calling setId of "
                                   "CFlowReader in line ",
                                   0))
        << out.output;
}

TEST(FlowReaderTest, FailedGetKeepsThePositionAndPassesTheResultOn) {
    CVectorFlow flow;
    flow.Add(Record(0));
    flow.Add(Record(1));
    CFlowReader reader;
    reader.AttachFlow(&flow, 1);
    flow.m_failReads = true;
    char buffer[64];
    // The flow's failure code -1 is passed through unchanged and the position does not advance, so
    // the same record can be retried.
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    EXPECT_EQ(1, reader.GetId());
    flow.m_failReads = false;
    // A buffer too short for the record yields -2, again without advancing.
    EXPECT_EQ(-2, reader.GetNext(buffer, 3));  // too short for the record
    EXPECT_EQ(1, reader.GetId());
    EXPECT_EQ(Record(1), ReadNext(reader));
}

TEST(FlowReaderTest, NoFlowAttachedReadsNothing) {
    CVectorFlow flow;
    flow.Add(Record(0));
    CFlowReader reader;
    char buffer[64];
    // Without an attached flow the reader reports -1; after DetachFlow, which hands the flow back,
    // it does the same.
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    reader.AttachFlow(&flow, 0);
    EXPECT_EQ(&flow, reader.DetachFlow());
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
}

// A package that counts how often it was asked to parse its header.
class CCountingPackage : public CPackage {
public:
    int ValidPackage() override {
        m_validations++;
        // Counts, then defers to the base parsing so the result is unchanged.
        return CPackage::ValidPackage();
    }
    int m_validations = 0;
};

TEST(FlowReaderTest, ReadsIntoAPackageWindow) {
    CVectorFlow flow;
    flow.Add("abcdef");
    flow.Add(std::string(200, 'x'));
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CCountingPackage package;
    package.ConstructAllocate(100, 20);
    package.AllocateMax();
    ASSERT_TRUE(reader.GetNext(&package));
    EXPECT_EQ("abcdef", std::string(package.Address(), static_cast<size_t>(package.Length())));
    // One header validation per record read.
    EXPECT_EQ(1, package.m_validations);
    // The next record does not fit the 6-byte window: nothing is read.
    EXPECT_FALSE(reader.GetNext(&package));
    EXPECT_EQ(1, reader.GetId());
    // The oversized record is rejected before the package is asked to validate it, and the
    // position stays on it.
    EXPECT_EQ(1, package.m_validations);
}

}  // namespace
