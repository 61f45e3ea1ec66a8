// Several threads collecting at once on this machine: the collector keeps no state and uses no
// shared result buffer (local time, error texts, address formatting), so each thread gets the
// same record apart from its time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clientdatacollect/linux/LinuxDataCollect.h"

namespace {

std::string WithoutTime(const std::string& record) {
    const size_t first = record.find('@');
    const size_t second = record.find('@', first + 1);
    return record.substr(0, first + 1) + record.substr(second);
}

TEST(CollectThreadsTest, ConcurrentCollectionsAgree) {
    constexpr int kThreads = 4;
    std::vector<std::string> records(kThreads);
    std::vector<int> masks(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            char out[kRecordBufferBytes];
            int length = 0;
            masks[i] = CTerminalInfoCollector(SystemHostQueries()).GetRealSystemInfo(out, length);
            records[i].assign(out, static_cast<size_t>(length));
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(WithoutTime(records[0]), WithoutTime(records[i]));
        EXPECT_EQ(masks[0], masks[i]);
    }
}

}  // namespace
