#include <gtest/gtest.h>

#include <string>

#include "userapi_ka/QometMoxlUserDialogFlow.h"

namespace {

int AppendText(CQometMoxlUserDialogFlow& queue, const std::string& text) {
    return queue.Append(const_cast<char*>(text.data()), static_cast<int>(text.size()));
}

std::string GetText(CQometMoxlUserDialogFlow& queue, int index) {
    char buffer[64];
    int length = queue.Get(index, buffer, sizeof(buffer));
    return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
}

TEST(QometMoxlUserDialogFlowTest, ReadingReleasesTheRecordRead) {
    CQometMoxlUserDialogFlow queue;
    EXPECT_EQ(0, AppendText(queue, "first"));
    EXPECT_EQ(1, AppendText(queue, "second"));
    EXPECT_EQ(2, queue.GetCount());
    EXPECT_EQ("first", GetText(queue, 0));
    EXPECT_EQ("<none>", GetText(queue, 0));  // released once read
    EXPECT_EQ("second", GetText(queue, 1));
    EXPECT_EQ(2, queue.GetCount());  // appended ever, not waiting
}

// A read that finds nothing must not release the next record, which nobody has read yet.
TEST(QometMoxlUserDialogFlowTest, FailedReadReleasesNothing) {
    CQometMoxlUserDialogFlow queue;
    AppendText(queue, "only");
    EXPECT_EQ("<none>", GetText(queue, 1));
    EXPECT_EQ("only", GetText(queue, 0));
}

// 10,000 waiting requests fill the queue; the next is refused (not lost silently) until the
// publisher has taken one.
TEST(QometMoxlUserDialogFlowTest, FullQueueRefusesUntilOneIsTaken) {
    CQometMoxlUserDialogFlow queue;
    for (int i = 0; i < QOMET_DIALOG_FLOW_MAX_WAITING; i++)
        ASSERT_EQ(i, AppendText(queue, "request"));
    EXPECT_TRUE(queue.IsFull());
    EXPECT_EQ(-1, AppendText(queue, "one too many"));
    EXPECT_EQ(QOMET_DIALOG_FLOW_MAX_WAITING, queue.GetCount());

    EXPECT_EQ("request", GetText(queue, 0));
    EXPECT_FALSE(queue.IsFull());
    EXPECT_EQ(QOMET_DIALOG_FLOW_MAX_WAITING, AppendText(queue, "fits again"));
    EXPECT_TRUE(queue.IsFull());
}

}  // namespace
