// Appenders on several threads write one cached file flow through to its file, with the append
// time log on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "datastruct/CachedFileFlow.h"

namespace {

TEST(CachedFileFlowThreadTest, ConcurrentAppendsAllReachTheFile) {
    CTempFolder folder;
    const std::string dir = folder.Path();
    const int kThreads = 4;
    const int kEach = 150;
    {
        CCachedFileFlow flow("T", dir.c_str(), false, 50, 4096, true, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&flow, t] {
                for (int i = 0; i < kEach; i++) {
                    // t*1000+i is distinct for each thread and index because i stays below 1000;
                    // e.g. t=2, i=5 gives "2005".
                    std::string record = std::to_string(t * 1000 + i);
                    flow.Append(&record[0], static_cast<int>(record.size()));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        // Every append is counted once, even though four threads append at the same time.
        EXPECT_EQ(kThreads * kEach, flow.GetCount());
    }
    CFileFlow file("T", dir.c_str(), true);
    ASSERT_EQ(kThreads * kEach, file.GetCount());
    std::set<std::string> seen;
    for (int id = 0; id < file.GetCount(); id++) {
        char buffer[16];
        // Records are at most 4 digits, so a 16-byte buffer holds any of them.
        int length = file.Get(id, buffer, sizeof(buffer));
        seen.insert(std::string(buffer, static_cast<size_t>(length)));
    }
    // A lost or duplicated record would leave fewer distinct strings than the 600 records in the
    // file.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
}

}  // namespace
