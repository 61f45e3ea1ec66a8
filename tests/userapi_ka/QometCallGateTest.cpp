// CQometCallGate: the operations pass while the gate is open and are refused once it is closed;
// a refused operation leaves the gate's word as it found it, so that a release waits only for the
// operations admitted before the close, however many threads go on calling.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "userapi_ka/QometCallGate.h"

namespace {

TEST(CallGateTest, OperationsPassWhileOpenAndAreRefusedOnceClosed) {
    CQometCallGate gate;
    int ran = 0;
    EXPECT_EQ(7, gate.Pass([&] { return ++ran, 7; }));
    EXPECT_STREQ("20261214", gate.Pass([&]() -> const char* { return ++ran, "20261214"; }));
    gate.Pass([&] { ++ran; });
    EXPECT_EQ(3, ran);
    gate.WaitDrained();  // REQUIRES closed, but nothing is inside: returns at once either way

    gate.Close();
    gate.Close();
    EXPECT_EQ(-1, gate.Pass([&] { return ++ran, 7; }));
    EXPECT_STREQ("", gate.Pass([&]() -> const char* { return ++ran, "20261214"; }));
    gate.Pass([&] { ++ran; });
    EXPECT_EQ(3, ran);
    gate.WaitDrained();
}

// The gate on a page of its own that the test makes read-only once the gate is closed: a
// refused operation that wrote the gate's word (even to put it back) would fault.
TEST(CallGateTest, ARefusedOperationWritesNothing) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page =
        mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    CQometCallGate* gate = new (page) CQometCallGate;
    EXPECT_EQ(1, gate->Pass([] { return 1; }));
    gate->Close();
    ASSERT_EQ(0, mprotect(page, pageSize, PROT_READ));
    // More callers than cores, each refused over and over, in a child process so that a fault
    // fails this test alone.
    EXPECT_EXIT(
        {
            std::vector<std::thread> callers;
            int refused[64] = {};
            for (int i = 0; i < 64; i++)
                callers.emplace_back([gate, &refused, i] {
                    for (int n = 0; n < 1000; n++)
                        refused[i] += gate->Pass([] { return 0; }) == -1 ? 1 : 0;
                });
            for (std::thread& caller : callers) caller.join();
            for (int count : refused)
                if (count != 1000) std::_Exit(1);
            gate->WaitDrained();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    gate->WaitDrained();
    munmap(page, pageSize);
}

}  // namespace
