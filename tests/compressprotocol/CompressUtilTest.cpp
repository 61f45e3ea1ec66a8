/*
 * Tests the zero-run codec of CompressUtil. A run of one to fifteen zeros becomes one token byte
 * from 0xE1 to 0xEF, and a data byte in the token range 0xE0 to 0xEF is escaped with 0xE0. All
 * other bytes pass unchanged. Encode and Decode wrap the in-out length: it goes in as the buffer's
 * room and comes back as the bytes written. Golden cases, random round trips, decoding edge cases
 * and a byte-at-a-time reference check the codec, and a child process checks that encoding without
 * room ends in a fatal report.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "FatalCapture.h"
#include "ProtocolFakes.h"
#include "WireFixtures.h"
#include "ZeroRunReference.h"
#include "compressprotocol/CompressUtil.h"

using fakes::Bytes;
using fakes::TBytes;

namespace {

TBytes Encode(const TBytes& plain) {
    // Twice the input is the most the encoder writes, with every byte escaped into two. The extra
    // byte keeps the buffer non-empty for empty input, since a null output is a fatal report.
    TBytes out(plain.size() * 2 + 1);
    unsigned long length = out.size();
    EXPECT_EQ(0, CompressUtil::Zerocompress(plain.data(), plain.size(), out.data(), length));
    // length now holds the bytes written, so the vector is trimmed to the encoding.
    out.resize(length);
    return out;
}

// Decodes into exactly room bytes; result receives Zerodecompress's return value.
TBytes Decode(const TBytes& encoded, size_t room, int* result = nullptr) {
    // The room is exact, so tests can see where decoding stops when output runs out; length comes
    // back as the bytes written, even alongside a -1 result.
    TBytes out(room);
    unsigned long length = room;
    int r = CompressUtil::Zerodecompress(encoded.data(), encoded.size(), out.data(), length);
    if (result != nullptr) *result = r;
    out.resize(length);
    return out;
}

TEST(CompressUtilTest, GoldenEncodings) {
    struct TCase {
        const char* name;
        TBytes plain, encoded;
    } cases[] = {
        {"mixed", Bytes(wire::kZeroRunPlain), Bytes(wire::kZeroRunEncoded)},
        {"twenty zeros", TBytes(20, 0), Bytes(wire::kTwentyZerosEncoded)},
        {"one zero", {0x00}, {0xE1}},
        {"fifteen zeros", TBytes(15, 0), {0xEF}},
        {"sixteen zeros", TBytes(16, 0), {0xEF, 0xE1}},
        {"token bytes escaped", {0xE0, 0xEF, 0xDF, 0xF0}, {0xE0, 0xE0, 0xE0, 0xEF, 0xDF, 0xF0}},
        {"empty", {}, {}},
    };
    // Worked examples: sixteen zeros take 0xEF for fifteen and 0xE1 for the sixteenth. 0xDF and
    // 0xF0 lie just outside the token range and pass unchanged. Every decode gets 8192 bytes of
    // room and must return 0.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, Encode(c.plain));
        // result starts at 1, so a Decode that never set it fails the check for 0.
        int result = 1;
        EXPECT_EQ(c.plain, Decode(c.encoded, 8192, &result));
        EXPECT_EQ(0, result);
    }
}

TEST(CompressUtilTest, RoundTripOnDataRichInZerosAndTokenBytes) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; round++) {
        size_t size = random() % 4097;
        TBytes plain(size);
        for (unsigned char& byte : plain) {
            // Half the bytes are zeros (cases 0 and 2), a quarter token bytes and a quarter
            // random, giving many runs and escapes.
            switch (random() % 4) {
                case 0:
                    byte = 0;
                    break;
                case 1:
                    byte = static_cast<unsigned char>(0xE0 + random() % 16);
                    break;
                case 2:
                    byte = 0;
                    break;
                default:
                    byte = static_cast<unsigned char>(random());
                    break;
            }
        }
        TBytes encoded = Encode(plain);
        // The encoding never exceeds twice the input, the bound the Encode helper's buffer relies
        // on.
        ASSERT_LE(encoded.size(), 2 * plain.size());
        int result = 1;
        ASSERT_EQ(plain, Decode(encoded, plain.size(), &result));  // exactly the room needed
        ASSERT_EQ(0, result);
    }
}

TEST(CompressUtilTest, DecodingQuirks) {
    struct TCase {
        const char* name;
        TBytes encoded;
        size_t room;
        TBytes decoded;
        int result;
    } cases[] = {
        {"trailing lone escape ends the decoding", {0x41, 0xE0}, 16, {0x41}, 0},
        {"zero byte written unchanged", {0x00, 0x42}, 16, {0x00, 0x42}, 0},
        {"escape of an ordinary byte", {0xE0, 0x41}, 16, {0x41}, 0},
        {"exact fit", {0xE3, 0x41}, 4, {0, 0, 0, 0x41}, 0},
        {"run does not fit", {0x41, 0xE3}, 3, {0x41}, -1},
        {"plain byte past the room", {0x41, 0x42, 0x43}, 2, {0x41, 0x42}, -1},
        {"escape past the room", {0x41, 0xE0, 0xE5}, 1, {0x41}, -1},
        {"lone escape at a full output", {0x41, 0xE0}, 1, {0x41}, 0},
    };
    // In failing cases the bytes decoded before room ran out stay in the output. After 0x41 a run
    // of three zeros cannot fit in three bytes, so only 0x41 remains and the result is -1. A
    // trailing lone 0xE0 is ignored even when the output is already full.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 1;
        EXPECT_EQ(c.decoded, Decode(c.encoded, c.room, &result));
        EXPECT_EQ(c.result, result);
    }
}

// The codec works a word at a time: a token byte or a zero at every offset of the words around
// it, zero runs across word boundaries, and decoding into every room up to the whole output,
// each against the byte-at-a-time reading of the rules.
TEST(CompressUtilTest, MatchesTheByteAtATimeCodecAtEveryOffset) {
    const unsigned char specials[] = {0x00, 0xE0, 0xE7, 0xEF};
    for (size_t length = 1; length <= 24; length++) {
        for (size_t at = 0; at < length; at++) {
            // Runs step by five through 1, 6, 11, 16 and 21, so runs past fifteen zeros, which
            // need two tokens, are covered as well.
            for (size_t run = 1; at + run <= length; run += 5) {
                for (unsigned char special : specials) {
                    TBytes plain(length, 0x41);
                    for (size_t i = at; i < at + run; i++) plain[i] = special;
                    TBytes expected(2 * length);
                    unsigned long expectedLength = expected.size();
                    zerorun_reference::Encode(plain.data(), plain.size(), expected.data(),
                                              expectedLength);
                    expected.resize(expectedLength);
                    ASSERT_EQ(expected, Encode(plain)) << length << " " << at << " " << run;
                    // Every room from 0 to the full length is tried, so each point where decoding
                    // runs out of room is compared on both output and return value.
                    for (size_t room = 0; room <= length; room++) {
                        TBytes reference(room);
                        unsigned long referenceLength = room;
                        int referenceResult = zerorun_reference::Decode(
                            expected.data(), expected.size(), reference.data(), referenceLength);
                        reference.resize(referenceLength);
                        int result = 1;
                        ASSERT_EQ(reference, Decode(expected, room, &result)) << room;
                        ASSERT_EQ(referenceResult, result);
                    }
                }
            }
        }
    }
}

TEST(CompressUtilTest, EncoderWithoutRoomIsAFatalReport) {
    struct TCase {
        const char* name;
        TBytes plain;
        size_t room;
        bool nullOutput;
        const char* text;
    } cases[] = {
        {"plain byte", {0x41, 0x42}, 1, false, "DesignError:iteratorOut < outputNumBytes"},
        {"escape needs two bytes", {0xE5}, 1, false, "DesignError:iteratorOut < outputNumBytes"},
        {"null output", {0x41}, 4, true, "DesignError:__null != outputBuffer"},
    };
    // An escaped 0xE5 needs two bytes, so one byte of room fails even for one input byte.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fatal report ends the process, so it runs in a child, which must die by SIGSEGV with
        // the failed condition's text in its output.
        TChildOutcome outcome = RunInChild([&c] {
            TBytes out(c.room);
            unsigned long length = c.room;
            CompressUtil::Zerocompress(c.plain.data(), c.plain.size(),
                                       c.nullOutput ? nullptr : out.data(), length);
        });
        EXPECT_TRUE(outcome.signaled);
        EXPECT_EQ(SIGSEGV, outcome.signal);
        EXPECT_NE(std::string::npos, outcome.output.find(c.text)) << outcome.output;
    }
}

}  // namespace
