// Sequences, the error engine, the bump allocator and the finite-state machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FatalCapture.h"
#include "RecordingLogger.h"
#include "utility/ErrorEngine.h"
#include "utility/FiniteState.h"
#include "utility/Memory.h"
#include "utility/Sequence.h"

namespace {

TEST(MemorySequenceTest, CountsFromTheStartValue) {
    // getNextValue adds one before returning, so a start of 100 gives 101 and then 102.
    CMemorySequence sequence(100);
    EXPECT_EQ(101, sequence.getNextValue());
    EXPECT_EQ(102, sequence.getNextValue());
    sequence.initValue(5);
    EXPECT_EQ(6, sequence.getNextValue());
    // getCurrentValue returns the value last given without moving on.
    EXPECT_EQ(6, sequence.getCurrentValue());
    CRecordingLogger logger;
    sequence.output(&logger);
    EXPECT_NE(std::string::npos, logger.text.find("CMemorySequence:start=100,current=6"));
    EXPECT_TRUE(sequence.isA("CBaseObject"));
    EXPECT_TRUE(sequence.isA("CSequenceInterface"));
    // isA accepts the names of the base classes but not unrelated ones.
    EXPECT_FALSE(sequence.isA("CMemory"));
}

TEST(ErrorEngineTest, ReportsAndClearsTheLastError) {
    // GBK: 0xD5 0xFD 0xC8 0xB7 is the word for correct.
    EXPECT_EQ(std::string("ZQX:\xD5\xFD\xC8\xB7"), kErrorEngineInitialText);
    EXPECT_EQ(std::string("\xD5\xFD\xC8\xB7"), kErrorEngineClearedText);

    // The entry with id 0 ends the table.
    static const TErrorType table[] = {{1, "A"}, {2, "B"}, {0, "end"}};
    CErrorEngine engine;
    int id = -1;
    const char* text = nullptr;
    engine.getLastErrorWithoutClear(&id, &text);
    EXPECT_EQ(0, id);
    EXPECT_STREQ(kErrorEngineInitialText, text);

    engine.registerErrorType(table);
    EXPECT_STREQ("A", engine.getErrorMsg(1));
    // Id 0 has no message of its own.
    EXPECT_EQ(nullptr, engine.getErrorMsg(0));
    EXPECT_STREQ("B", engine.reportError(2));
    engine.getLastError(&id, &text);
    EXPECT_EQ(2, id);
    EXPECT_STREQ("B", text);
    engine.getLastError(&id, nullptr);
    engine.getLastError(nullptr, &text);
    // getLastError clears what it reports, so the later calls, which each leave one out-pointer
    // null, see id 0 and the cleared text.
    EXPECT_EQ(0, id);
    EXPECT_STREQ(kErrorEngineClearedText, text);

    engine.reportError(1);
    engine.reportError("other text");
    engine.getLastError(&id, &text);
    EXPECT_EQ(1, id);
    // Reporting a text after id 1 keeps the id and replaces only the text.
    EXPECT_STREQ("other text", text);
}

TEST(ErrorEngineTest, MisuseIsADesignError) {
    struct Case {
        void (*body)();
        const char* line;
    };
    const Case cases[] = {
        {[] {
             CErrorEngine engine;
             engine.registerErrorType(1, "A");
             // A second registration of id 1 is a design error, and so is reporting an id that was
             // never registered.
             engine.registerErrorType(1, "again");
         },
         "DesignError:duplicate errorID definition:1 in line "},
        {[] {
             CErrorEngine engine;
             engine.registerErrorType(1, "A");
             engine.reportError(3);
         },
         "DesignError:undefined error id 3 in line "},
    };
    for (const Case& c : cases) {
        TChildOutcome out = RunInChild(c.body);
        EXPECT_TRUE(out.signaled);
        EXPECT_EQ(0u, out.output.rfind(c.line, 0)) << out.output;
    }
}

TEST(MemoryTest, BumpsThroughBlocks) {
    CMemory memory(10240);
    char* first = static_cast<char*>(memory.alloc(6000));
    // 6000 bytes leave 4240 of the 10240-byte block, too few for 5000, so the second allocation
    // comes from a new block.
    char* second = static_cast<char*>(memory.alloc(5000));
    EXPECT_TRUE(second < first || second >= first + 6000);  // a new block
    // A single allocation of exactly one block is allowed.
    char* third = static_cast<char*>(memory.alloc(10240));
    EXPECT_NE(nullptr, third);
    char* empty = memory.dup("");
    EXPECT_EQ('\0', empty[0]);
    char* copy = memory.dup("abc");
    EXPECT_STREQ("abc", copy);
    EXPECT_EQ(empty + 1, copy);  // unaligned, back to back
    CRecordingLogger logger;
    memory.output(&logger);
    // offset=5 is the 1 byte of the empty copy plus the 4 of "abc", both in the block begun after
    // the full allocation.
    EXPECT_NE(std::string::npos, logger.text.find("CMemory:block_size=10240,offset=5"));

    TChildOutcome out = RunInChild([] {
        CMemory small(10240);
        // One byte more than a block is a design error.
        small.alloc(10241);
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(0u, out.output.rfind("DesignError:too large single memory alloc", 0)) << out.output;
}

class CCountingMachine : public CFiniteState {
public:
    using CFiniteState::CFiniteState;
    // Each move is recorded as from*10+to, so 0 to 1 is 1 and 1 to 2 is 12.
    void shiftAction(int from, int to) override { moves.push_back(from * 10 + to); }
    std::vector<int> moves;
};

TEST(FiniteStateTest, MovesOnlyAlongTheTable) {
    // Bit i of masks[s] allows the move from state s to state i: state 0 may move only to 1, state
    // 1 only to 2, and state 2 only to 0.
    static const int masks[] = {0b010, 0b100, 0b001};
    static const char* const names[] = {"idle", "busy", "done"};
    CCountingMachine machine(3, masks, names, 0);
    // Bit 2 of 0b010 is clear, so 0 to 2 is refused, and so are a move to the current state and
    // the out-of-range states 3 and -1.
    EXPECT_FALSE(machine.shiftState(2));
    EXPECT_TRUE(machine.shiftState(1));
    EXPECT_FALSE(machine.shiftState(1));
    EXPECT_FALSE(machine.shiftState(3));
    EXPECT_FALSE(machine.shiftState(-1));
    EXPECT_TRUE(machine.shiftState(2));
    EXPECT_EQ(2, machine.getState());
    EXPECT_EQ((std::vector<int>{1, 12}), machine.moves);
    CRecordingLogger logger;
    machine.output(&logger);
    // output marks the current state with '*'.
    EXPECT_NE(std::string::npos, logger.text.find("done*"));
    EXPECT_EQ(std::string::npos, logger.text.find("busy*"));
}

TEST(FiniteStateTest, InvalidMachinesAreDesignErrors) {
    static int masks[33] = {};
    static const char* names[33] = {};
    // 33 states, a start state equal to the count, and a negative start state each make the
    // machine invalid.
    const int shapes[][2] = {{33, 0}, {3, 3}, {3, -1}};
    for (const auto& shape : shapes) {
        TChildOutcome out = RunInChild([&] { CFiniteState(shape[0], masks, names, shape[1]); });
        EXPECT_TRUE(out.signaled);
        EXPECT_EQ(0u, out.output.rfind("DesignError:invalid finite state machine", 0))
            << out.output;
    }
}

}  // namespace
