/*
 * Exercises a fixed-size unit pool carved from a region allocator: its size arithmetic, growth by
 * whole blocks, reuse of freed units, iteration over used units, misuse that aborts, text output,
 * and reattaching a pool found again by its reuse number. Each test gets a fresh heap from the
 * fixture, so the addresses a pool receives follow directly from what earlier pools in the same
 * test took. Fatal misuse and damaged reattachment run in a child process so an abort or exit can
 * be observed without ending the test run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "SmallRegion.h"
#include "datastruct/FixMem.h"

namespace {

// Pools on a fresh 1 MiB heap region (the allocator is made once the small settings are in place).
class FixMemTest : public SmallRegionTest {
protected:
    // The base setup must run first because the allocator reads the small region settings when it
    // is made, and init(false) has to succeed before any pool can take memory from it.
    void SetUp() override {
        SmallRegionTest::SetUp();
        m_heap = std::make_unique<CNormalMemoryAllocator>();
        ASSERT_TRUE(m_heap->init(false));
    }
    // Owned by the fixture and recreated in every SetUp, so no test sees units left by another.
    std::unique_ptr<CNormalMemoryAllocator> m_heap;
};

TEST_F(FixMemTest, GeometryOfTwentyByteUnits) {
    char* before = m_heap->GetEmptyAddress();
    CFixMem pool(20, 100, m_heap.get());
    // Worked geometry for 20-byte units and 100 units per block: the stride becomes 24, the bitmap
    // needs 100 bits (13 bytes, rounded up to 16), and the first block takes a 40-byte header plus
    // the bitmap plus 100 × 24 bytes of units.
    EXPECT_EQ(24, pool.getUnitStride());
    EXPECT_EQ(16, pool.getBitmapLength());
    EXPECT_EQ(40 + 16 + 2400, pool.FirstBlockSize());
    // The region pointer moves by exactly that block size, 40 + 16 + 2400 = 2456, and the units
    // start after the 56 bytes of header and bitmap.
    EXPECT_EQ(before + 2456, m_heap->GetEmptyAddress());
    EXPECT_EQ(5, pool.GetReuseID());
    EXPECT_EQ(static_cast<const char*>(static_cast<void*>(before)) + 56, pool.getStartAddress());

    // Zero-byte units still get an 8-byte stride, and the bitmap stays at 8 bytes even for a
    // single unit.
    CFixMem empty(0, 1, m_heap.get());
    EXPECT_EQ(8, empty.getUnitStride());
    EXPECT_EQ(8, empty.getBitmapLength());
    // The seventh argument sets units per block apart from the maximum; 65 units need 65 bits,
    // which the test expects to round to a 16-byte bitmap.
    CFixMem wide(8, 10, m_heap.get(), false, -1, 0, 65);
    EXPECT_EQ(65, wide.getUnitsPerBlock());
    EXPECT_EQ(16, wide.getBitmapLength());
}

TEST_F(FixMemTest, GrowsByBlocksAndReusesLastFreed) {
    CFixMem pool(20, 100, m_heap.get());
    std::vector<void*> units;
    // Exactly 100 units fill the first block, handed out in ascending address order one stride
    // apart.
    for (int i = 0; i < 100; i++) units.push_back(pool.alloc());
    EXPECT_EQ(1, pool.getBlockCount());
    EXPECT_EQ(static_cast<char*>(units[0]) + 24, units[1]);  // address order within a block
    void* first = pool.alloc();                              // the 101st adds a block
    EXPECT_EQ(2, pool.getBlockCount());
    // Unit ids run across blocks, so the first unit of the second block has id 100, while
    // getIDByAddress below reports that unit's block index, 1.
    EXPECT_EQ(100, pool.GetBlockID(first));
    EXPECT_EQ(101, pool.getCount());
    // Freeing and allocating again returns the same unit: the most recently freed unit is handed
    // out first.
    pool.free(first);
    EXPECT_EQ(first, pool.alloc());
    EXPECT_EQ(1, pool.getIDByAddress(first));
    // An address one byte before the first unit belongs to no block, so the lookup gives -1.
    EXPECT_EQ(-1, pool.getIDByAddress(static_cast<char*>(units[0]) - 1));
    EXPECT_TRUE(pool.checkAddress(units[7]));
    // checkAddress accepts only the start of a unit; an address 8 bytes into a 24-byte unit is
    // refused.
    EXPECT_FALSE(pool.checkAddress(static_cast<char*>(units[7]) + 8));
    EXPECT_EQ(units[42], pool.getObject(42));
    pool.free(units[42]);
    // getObject returns null for an id whose unit is free.
    EXPECT_EQ(nullptr, pool.getObject(42));
}

TEST_F(FixMemTest, IterationCoversUsedUnitsOnly) {
    // With 4 units per block, six allocations span two blocks, so the walk has to cross a block
    // boundary and skip the freed units 1 and 4.
    CFixMem pool(16, 4, m_heap.get());
    std::vector<void*> units;
    for (int i = 0; i < 6; i++) units.push_back(pool.alloc());
    pool.free(units[1]);
    pool.free(units[4]);
    std::vector<const void*> seen;
    for (const void* p = pool.getFirst(); p != nullptr; p = pool.getNext()) seen.push_back(p);
    EXPECT_EQ((std::vector<const void*>{units[0], units[2], units[3], units[5]}), seen);
    // Once the walk has ended, further getNext calls keep returning null.
    EXPECT_EQ(nullptr, pool.getNext());
    pool.getFirst();
    // endGet stops a walk early; getNext afterwards behaves as at the end.
    pool.endGet();
    EXPECT_EQ(nullptr, pool.getNext());

    for (int i : {0, 2, 3, 5}) pool.free(units[i]);
    // After every unit is freed the high-water mark returns to 0 and a new walk finds nothing.
    EXPECT_EQ(0, pool.getHighWaterMark());
    EXPECT_EQ(nullptr, pool.getFirst());
}

TEST_F(FixMemTest, FreeAllAndFreeOfARun) {
    CFixMem pool(8, 4, m_heap.get());
    std::vector<void*> units;
    for (int i = 0; i < 7; i++) units.push_back(pool.alloc());
    // Worked run: with 4 units per block, one call frees units 2, 3 and 4, leaving 7 - 3 = 4 in
    // use; unit 4 is the first of the second block and unit 5 stays used.
    pool.free(units[2], 3);  // crosses into the second block
    EXPECT_EQ(4, pool.getCount());
    EXPECT_FALSE(pool.GetBlockUsedState(4));
    EXPECT_TRUE(pool.GetBlockUsedState(5));
    // A run starting at null is accepted without aborting, since the test carries on past it.
    pool.free(nullptr, 3);
    pool.freeAll();
    EXPECT_EQ(0, pool.getCount());
    EXPECT_EQ(nullptr, pool.getFirst());
    // The free list is in block and address order again.
    for (int i = 0; i < 7; i++) EXPECT_EQ(units[i], pool.alloc()) << i;
}

// Each case must abort with its message; the pool and its read-only twin, made with the sixth
// argument set to 1, are built inside the child so every case starts from new pools.
TEST_F(FixMemTest, MisuseIsADesignError) {
    struct TCase {
        std::function<void(CFixMem&, CFixMem&)> body;
        const char* line;
    };
    const TCase cases[] = {
        {[](CFixMem&, CFixMem& readOnly) { readOnly.alloc(); },
         "DesignError:m_readOnly fix memory can not alloc"},
        {[](CFixMem& pool, CFixMem& readOnly) { readOnly.free(pool.getStartAddress()); },
         "DesignError:m_readOnly fix memory can not free"},
        {[](CFixMem&, CFixMem& readOnly) { readOnly.updateObject(nullptr); },
         "DesignError:m_readOnly fix memory can not update"},
        {[](CFixMem& pool, CFixMem&) { pool.free(pool.getStartAddress()); },
         "DesignError:Incorrect object to be free"},
        {[](CFixMem& pool, CFixMem&) {
             void* unit = pool.alloc();
             // Freeing an address 8 bytes into a live unit is refused, just as freeing the start
             // of a pool that has allocated nothing is.
             pool.free(static_cast<char*>(unit) + 8);
         },
         "DesignError:Incorrect object to be free"},
        {[](CFixMem& pool, CFixMem&) {
             int local = 0;
             // A stack address outside every block is refused.
             pool.free(&local);
         },
         "DesignError:Incorrect object to be free"},
        {[](CFixMem& pool, CFixMem&) {
             void* unit = pool.alloc();
             pool.free(unit);
             // The second free of the same unit is caught, so a freed unit cannot be freed twice.
             pool.free(unit);
         },
         "DesignError:Incorrect object to be free"},
        {[](CFixMem& pool, CFixMem&) { pool.getObject(4); },
         "DesignError:invalid id in getting CFixMem object"},
        {[](CFixMem& pool, CFixMem&) { pool.getObject(-1); },
         "DesignError:invalid id in getting CFixMem object"},
    };
    for (const TCase& c : cases) {
        TChildOutcome outcome = RunInChild([&] {
            CFixMem pool(8, 4, m_heap.get());
            CFixMem readOnly(8, 4, m_heap.get(), false, -1, 1);
            c.body(pool, readOnly);
        });
        EXPECT_TRUE(outcome.signaled);
        // rfind at position 0 checks that the output starts with the expected message, allowing
        // anything after it.
        EXPECT_EQ(0u, outcome.output.rfind(c.line, 0)) << outcome.output;
    }
}

TEST_F(FixMemTest, OutputAndDump) {
    CFixMem pool(20, 100, m_heap.get());
    // One unit is allocated so the output shows alloc_unit=1.
    pool.alloc();
    CRecordingLogger logger;
    pool.output(&logger, 0);
    char expected[160];
    // The start address is printed with %p so the expected text matches however the platform
    // formats pointers.
    std::snprintf(expected, sizeof(expected),
                  "\nCFixMem:readWrite:unit_size=20,max_unit=100,alloc_unit=1,address=%p,",
                  pool.getStartAddress());
    EXPECT_EQ(expected, logger.text);
    char buffer[512] = "";
    // fmemopen gives a FILE backed by the zeroed stack buffer, so the dump can be read back as a
    // string once fclose has flushed it.
    FILE* file = fmemopen(buffer, sizeof(buffer), "w");
    pool.dump(file);
    std::fclose(file);
    EXPECT_EQ(0u, std::string(buffer).find("CFixMem={ this="));
    EXPECT_NE(std::string::npos, std::string(buffer).find("\tUnitSize=20,  maxUnit=100\n"));
    EXPECT_NE(std::string::npos, std::string(buffer).find("\tallocCount=1, m_lastId=-2\n}\n"));
}

// A pool built in a region is found again by its reuse number with its units in place.
TEST_F(FixMemTest, ReattachKeepsUnitsAndFreeList) {
    // With 3 units per block, seven units fill three blocks, the last holding one; each unit is
    // filled with its own letter so surviving contents can be checked.
    CFixMem pool(24, 3, m_heap.get());
    std::vector<void*> units;
    for (int i = 0; i < 7; i++) {
        units.push_back(pool.alloc());
        std::memset(units.back(), 'a' + i, 24);
    }
    pool.free(units[3]);
    pool.free(units[5]);

    // The second pool attaches to the same memory by passing true and the first pool's reuse
    // number instead of carving new blocks.
    CFixMem again(24, 3, m_heap.get(), true, pool.GetReuseID());
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(5, again.getCount());
    EXPECT_EQ(3, again.getBlockCount());
    std::vector<const void*> seen;
    for (const void* p = again.getFirst(); p != nullptr; p = again.getNext()) seen.push_back(p);
    EXPECT_EQ((std::vector<const void*>{units[0], units[1], units[2], units[4], units[6]}), seen);
    // seen[3] is units[4], which was filled with 'a' + 4.
    EXPECT_EQ('e', *static_cast<const char*>(seen[3]));
    // The free list survived: unit 5, freed last, comes back first, then unit 3.
    EXPECT_EQ(units[5], again.alloc());
    EXPECT_EQ(units[3], again.alloc());
}

// A named way to damage a live pool's raw memory before it is reattached.
struct TPoolDamage {
    const char* what;
    std::function<void(CFixMem& pool, std::vector<void*>& units)> apply;
};

// Everything a reattached pool follows is checked: a damaged pool is refused and stays unusable.
TEST_F(FixMemTest, ReattachRefusesADamagedPool) {
    // The header is taken as the 40 bytes just before the 8-byte bitmap that 3 units need; the
    // cases write at offsets 0, 4, 12, 20, 24 and 32 and the bitmap at 40, matching the fields
    // their names give.
    auto header = [](CFixMem& pool) {
        return static_cast<char*>(const_cast<void*>(pool.getStartAddress())) - 40 - 8;
    };
    // Writes the pointer value itself as 8 raw bytes, used for the free-list head, the next-block
    // link and a free unit's link.
    auto put64 = [](void* at, const void* value) { std::memcpy(at, &value, 8); };
    const TPoolDamage damages[] = {
        {"unit size", [&](CFixMem& p, std::vector<void*>&) { header(p)[0] = 99; }},
        {"units per block", [&](CFixMem& p, std::vector<void*>&) { header(p)[4] = 4; }},
        {"no blocks", [&](CFixMem& p, std::vector<void*>&) { std::memset(header(p) + 20, 0, 4); }},
        {"block count too high", [&](CFixMem& p, std::vector<void*>&) { header(p)[20] = 3; }},
        {"second block outside the region",
         [&](CFixMem& p, std::vector<void*>&) { put64(header(p) + 32, header(p) - 4096); }},
        {"second block overlaps the first",
         [&](CFixMem& p, std::vector<void*>&) { put64(header(p) + 32, header(p) + 8); }},
        {"chain does not end", [&](CFixMem& p, std::vector<void*>&) { header(p)[20] = 1; }},
        {"count off by one", [&](CFixMem& p, std::vector<void*>&) { header(p)[12] = 2; }},
        {"free-list head inside a unit",
         [&](CFixMem& p, std::vector<void*>& u) {
             // Points the free-list head 8 bytes into the freed unit 1, away from any unit start.
             put64(header(p) + 24, static_cast<char*>(u[1]) + 8);
         }},
        {"free-list head on a used unit",
         [&](CFixMem& p, std::vector<void*>& u) { put64(header(p) + 24, u[0]); }},
        {"free-list cycle",
         [&](CFixMem& p, std::vector<void*>& u) {
             // Makes the freed unit link to itself, so following the list never ends.
             put64(header(p) + 24, u[1]);
             put64(u[1], u[1]);
         }},
        {"free-list head outside the pool",
         [&](CFixMem& p, std::vector<void*>&) { put64(header(p) + 24, header(p) - 64); }},
        {"bit past the units", [&](CFixMem& p, std::vector<void*>&) { header(p)[40] |= 0x01; }},
    };
    for (const TPoolDamage& d : damages) {
        SCOPED_TRACE(d.what);
        CFixMem pool(24, 3, m_heap.get());
        std::vector<void*> units;
        // Four allocations with 3 units per block give two blocks; freeing unit 1 leaves 3 in use
        // and one free-list entry, so setting the count byte to 2, or the block count to 1 or 3,
        // makes each disagree with the memory by one.
        for (int i = 0; i < 4; i++) units.push_back(pool.alloc());
        pool.free(units[1]);
        d.apply(pool, units);
        TChildOutcome outcome = RunInChild([&] {
            // The reattach runs in a child so its error path can be watched; the pool must end up
            // invalid, empty, unable to allocate and with nothing to walk.
            CFixMem again(24, 3, m_heap.get(), true, pool.GetReuseID());
            std::printf("%d %d %p %p\n", again.isValid() ? 1 : 0, again.getCount(), again.alloc(),
                        again.getFirst());
        });
        // A refused pool exits normally rather than aborting, unlike the misuse cases above, and
        // reports a RuntimeError.
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:")) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("0 0 (nil) (nil)\n")) << outcome.output;
    }
    TChildOutcome missing = RunInChild([&] {
        // Reuse number 40 names no block in this heap, so the reattach is refused with its own
        // message.
        CFixMem again(24, 3, m_heap.get(), true, 40);
        std::printf("%d\n", again.isValid() ? 1 : 0);
    });
    EXPECT_NE(std::string::npos, missing.output.find("CFixMem reuse refused: no such block"));
    EXPECT_NE(std::string::npos, missing.output.find("\n0\n"));
}

}  // namespace
