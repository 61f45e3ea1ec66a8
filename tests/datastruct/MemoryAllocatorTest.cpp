/*
 * Tests the normal and shared-memory allocators on the 1 MiB, 64-number region that
 * SmallRegionTest configures. The checks read the region's header directly. It holds the region's
 * own address at offset 0, a 32-bit initialised mark at 8, a 32-bit next-number hint at 12 and the
 * next free address at 16. An 8-byte address slot for each block number follows from offset 24.
 * Fatal paths run in a forked child through RunInChild, and the test checks how the child ended
 * and what it printed. Shared segments made under Key() are created, detached, reattached and
 * damaged on purpose to check that reattachment refuses them.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "FatalCapture.h"
#include "SmallRegion.h"
#include "datastruct/MemoryAllocator.h"

namespace {

// Copies through memcpy, so any byte offset can be read without alignment or aliasing concerns.
uint64_t Word64(const char* region, int offset) {
    uint64_t value;
    std::memcpy(&value, region + offset, sizeof(value));
    return value;
}

uint32_t Word32(const char* region, int offset) {
    uint32_t value;
    std::memcpy(&value, region + offset, sizeof(value));
    return value;
}

using MemoryAllocatorTest = SmallRegionTest;

TEST_F(MemoryAllocatorTest, SettingsComeFromTheConfiguration) {
    // With no configuration the constructor falls back to its built-in sizes. With the test's
    // configuration it takes MemorySize=1 as 1 MiB and MaxBlockCount=64.
    currentConfig = nullptr;
    CNormalMemoryAllocator defaults;
    EXPECT_EQ(1LL << 32, dwMemorySize);
    EXPECT_EQ(0x20000, maxBlockCount);
    currentConfig = m_config.get();
    CNormalMemoryAllocator small;
    EXPECT_EQ(kRegionSize, dwMemorySize);
    EXPECT_EQ(kBlockCount, maxBlockCount);
}

TEST_F(MemoryAllocatorTest, FreshRegionLayoutAndNumbering) {
    CNormalMemoryAllocator allocator;
    ASSERT_TRUE(allocator.init(false));
    const char* region = allocator.getStartAddress();
    // The header is 24 bytes and there are 64 slots of 8 bytes, so 24 + 512 = 536, where the first
    // block begins.
    const int tableEnd = 24 + 8 * kBlockCount;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region), Word64(region, 0));
    EXPECT_EQ(1u, Word32(region, 8));
    EXPECT_EQ(5u, Word32(region, 12));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region + tableEnd), Word64(region, 16));

    int id = -1;
    // An id of -1 asks the allocator to choose a number, and the first one it gives is the hint of
    // 5.
    char* first = static_cast<char*>(allocator.alloc(100, id, false));
    EXPECT_EQ(5, id);
    EXPECT_EQ(region + tableEnd, first);
    int three = 3;
    char* third = static_cast<char*>(allocator.alloc(10, three, false));
    ASSERT_NE(nullptr, third);
    // 100 bytes round up to 104, so the next block starts 104 bytes after the first.
    EXPECT_EQ(first + 104, third);  // blocks start on 8-byte boundaries
    EXPECT_EQ(5, allocator.GetUseCount());
    // Slot 3 is at 24 + 8 * 3 = 48 and holds the absolute address of block 3.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(third), Word64(region, 24 + 8 * 3));
    id = -1;
    allocator.alloc(1, id, false);
    EXPECT_EQ(6, id);

    // Taken or outside numbers give nothing; reuse finds placed blocks only.
    for (int taken : {3, 5, -2, kBlockCount}) {
        // Numbers 3 and 5 are already placed, -2 is negative without meaning "choose", and 64 is
        // past the last slot; none of them may be given out.
        int n = taken;
        EXPECT_EQ(nullptr, allocator.alloc(8, n, false)) << taken;
    }
    for (int lookup : {4, -1, kBlockCount}) {
        int n = lookup;
        // With reuse set, the size is ignored and only a placed number returns its block; 4 was
        // never placed.
        EXPECT_EQ(nullptr, allocator.alloc(0, n, true)) << lookup;
    }
    three = 3;
    EXPECT_EQ(third, allocator.alloc(0, three, true));
    EXPECT_TRUE(allocator.IsBlockUsed(3));
    EXPECT_FALSE(allocator.IsBlockUsed(4));
    // A number outside 0..63 reports as used, as does every number on an invalid allocator.
    EXPECT_TRUE(allocator.IsBlockUsed(kBlockCount));
}

TEST_F(MemoryAllocatorTest, ExhaustionIsFatal) {
    struct TCase {
        std::function<void(CMemoryAllocator&)> body;
        const char* line;
    };
    const TCase cases[] = {
        {[](CMemoryAllocator& a) {
             int id = -1;
             // The whole 1 MiB cannot fit, because the header and table already take 536 bytes.
             a.alloc(static_cast<int>(kRegionSize), id, false);
         },
         "RuntimeError:Insufficient meomry space controled by allocator in line"},
        {[](CMemoryAllocator& a) {
             // The loop asks for 65 automatic numbers, more than the 64 slots, so one request must
             // run out.
             for (int i = 0; i <= kBlockCount; i++) {
                 int id = -1;
                 a.alloc(1, id, false);
             }
         },
         "RuntimeError:Insufficient meomry space controled by allocator(block count overflow)"},
        {[](CMemoryAllocator& a) { a.init(true); }, "DesignError:Normal memory can not reuse"},
    };
    for (const TCase& c : cases) {
        TChildOutcome outcome = RunInChild([&] {
            CNormalMemoryAllocator allocator;
            allocator.init(false);
            c.body(allocator);
        });
        EXPECT_TRUE(outcome.signaled);
        // rfind with position 0 returns 0 only when the output starts with the expected message.
        EXPECT_EQ(0u, outcome.output.rfind(c.line, 0)) << outcome.output;
    }
}

using ShareMemoryTest = SmallRegionTest;

TEST_F(ShareMemoryTest, CreatesAPrivateSegmentOnlyOnce) {
    CShareMemoryAllocator allocator(Key());
    ASSERT_TRUE(allocator.init(false));
    Attached(allocator.getStartAddress());
    struct shmid_ds state;
    ASSERT_EQ(0, shmctl(allocator.getSegmentId(), IPC_STAT, &state));
    // Only the owner may read or write the segment, and its size is exactly the configured region.
    EXPECT_EQ(0600u, state.shm_perm.mode & 0777u);
    EXPECT_EQ(static_cast<size_t>(kRegionSize), state.shm_segsz);

    TChildOutcome outcome = RunInChild([] {
        // A second creation under the same key must fail, printing the error and then 0 from init.
        CShareMemoryAllocator again(Key());
        std::printf("%d\n", again.init(false) ? 1 : 0);
    });
    EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:Not Enough Memory!"))
        << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("\n0\n"));
}

TEST_F(ShareMemoryTest, ReattachFindsBlocksAtTheirAddresses) {
    CShareMemoryAllocator first(Key());
    ASSERT_TRUE(first.init(false));
    char* start = first.getStartAddress();
    int id = -1;
    char* block = static_cast<char*>(first.alloc(32, id, false));
    std::strcpy(block, "kept across attachments");
    Detach(start);

    CShareMemoryAllocator second(Key());
    // init(true) attaches to the existing segment and must map it at the same address, because the
    // header and slots store absolute pointers.
    ASSERT_TRUE(second.init(true));
    Attached(second.getStartAddress());
    EXPECT_EQ(start, second.getStartAddress());
    int lookup = id;
    ASSERT_EQ(block, second.alloc(0, lookup, true));
    EXPECT_STREQ("kept across attachments", block);
    int next = -1;
    EXPECT_NE(nullptr, second.alloc(8, next, false));
    // The next-number hint lives in the segment, so numbering continues from the first allocator's
    // last number.
    EXPECT_EQ(id + 1, next);
}

struct TCorruption {
    const char* what;
    std::function<void(char* region, int segment)> apply;
};

// Every stored value that reattachment would follow is checked first; a failing segment is
// refused, not used.
TEST_F(ShareMemoryTest, ReattachRefusesADamagedSegment) {
    // Each damage is applied to a freshly made segment with one 64-byte block, numbered 5. The
    // 4096-byte offset in the block-9 case is therefore past the next free address at 536 + 64.
    const int tableEnd = 24 + 8 * kBlockCount;
    auto put64 = [](char* region, int offset, uint64_t value) {
        std::memcpy(region + offset, &value, sizeof(value));
    };
    const TCorruption corruptions[] = {
        {"signature zero", [&](char* r, int) { put64(r, 0, 0); }},
        {"signature unaligned", [&](char* r, int) { put64(r, 0, Word64(r, 0) + 1); }},
        {"signature in the first page", [&](char* r, int) { put64(r, 0, 4096); }},
        {"not initialised", [&](char* r, int) { std::memset(r + 8, 0, 4); }},
        {"hint past the table", [&](char* r, int) { std::memset(r + 12, 0x7f, 4); }},
        {"next free past the end",
         [&](char* r, int) { put64(r, 16, Word64(r, 0) + kRegionSize + 8); }},
        {"next free inside the table", [&](char* r, int) { put64(r, 16, Word64(r, 0) + 24); }},
        {"block past next free",
         [&](char* r, int) { put64(r, 24 + 8 * 9, Word64(r, 0) + tableEnd + 4096); }},
        {"block inside the header", [&](char* r, int) { put64(r, 24 + 8 * 9, Word64(r, 0) + 8); }},
        {"open permissions",
         [&](char*, int segment) {
             struct shmid_ds state;
             shmctl(segment, IPC_STAT, &state);
             state.shm_perm.mode = 0666;
             shmctl(segment, IPC_SET, &state);
         }},
    };
    for (const TCorruption& c : corruptions) {
        SCOPED_TRACE(c.what);
        CShareMemoryAllocator maker(Key());
        ASSERT_TRUE(maker.init(false));
        char* start = maker.getStartAddress();
        int id = -1;
        maker.alloc(64, id, false);
        c.apply(start, maker.getSegmentId());
        Detach(start);

        TChildOutcome outcome = RunInChild([] {
            CShareMemoryAllocator reuse(Key());
            bool attached = reuse.init(true);
            // Number 5 is the block the maker placed, so a refused reattach must still answer null
            // for it.
            int block = 5;
            std::printf("%d %d %p\n", attached ? 1 : 0, reuse.isValid() ? 1 : 0,
                        reuse.alloc(0, block, true));
        });
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:")) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("0 0 (nil)\n")) << outcome.output;
        // The segment is removed so that the next round's maker can create one under the same key,
        // since creation refuses an existing segment.
        shmctl(maker.getSegmentId(), IPC_RMID, nullptr);
    }
}

TEST_F(ShareMemoryTest, ReattachRefusesAMissingOrResizedSegment) {
    CShareMemoryAllocator missing(Key());
    // Nothing exists under the key yet. Every query on the invalid allocator gives its empty
    // answer: a count of 0, a null address, used for any number, and containing nothing.
    EXPECT_FALSE(missing.init(true));
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(0, missing.GetUseCount());
    EXPECT_EQ(nullptr, missing.GetEmptyAddress());
    EXPECT_TRUE(missing.IsBlockUsed(5));
    EXPECT_FALSE(missing.contains(&missing, 1));

    CShareMemoryAllocator maker(Key());
    ASSERT_TRUE(maker.init(false));
    Detach(maker.getStartAddress());
    CShareMemoryAllocator resized(Key());
    // The size is changed after construction but before init, so init asks for twice the stored
    // segment's size and the reattach is refused.
    dwMemorySize = kRegionSize * 2;
    EXPECT_FALSE(resized.init(true));
}

}  // namespace
