// CQometCallbackSlot: what a read finds after each sequence of stores and closes, and which reads
// count as missed callbacks. A closed slot stays closed: a RegisterSpi already under way when the
// release began may store only after the close, and that store must not bring callbacks back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "userapi_ka/QometCallbackSlot.h"

namespace {

struct TSpi {};

struct TCase {
    const char* steps;  // 'a', 'b': store that object; '0': store null; 'c': close
    const char* read;   // what a read finds: "a", "b" or "" (null)
    int missed;         // the reads of the two that counted as missed
};

const TCase kCases[] = {
    {"", "", 0},     {"a", "a", 0},  {"ab", "b", 0},
    {"a0", "", 0},                                    // a null callback object is no close
    {"a0b", "b", 0}, {"c", "", 0},                    // closed empty: nothing to miss
    {"ac", "", 2},   {"acc", "", 2}, {"acb", "", 2},  // a store after the close reopens nothing
    {"ac0", "", 2},  {"cb", "", 0},  {"a0c", "", 0},
};

TEST(CallbackSlotTest, ReadsAfterStoresAndCloses) {
    TSpi a, b;
    for (const TCase& c : kCases) {
        CQometCallbackSlot<TSpi> slot;
        for (const char* step = c.steps; *step != '\0'; step++) {
            switch (*step) {
                case 'a':
                    slot.Store(&a);
                    break;
                case 'b':
                    slot.Store(&b);
                    break;
                case '0':
                    slot.Store(nullptr);
                    break;
                default:
                    slot.Close();
                    break;
            }
        }
        TSpi* read = slot.Load();
        slot.Load();
        const std::string found = read == &a ? "a" : read == &b ? "b" : read == nullptr ? "" : "?";
        EXPECT_EQ(c.read, found) << "after " << c.steps;
        EXPECT_EQ(static_cast<uint64_t>(c.missed), slot.Missed()) << "after " << c.steps;
    }
}

}  // namespace
