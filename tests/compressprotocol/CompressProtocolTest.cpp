/*
 * Tests the compression layer inside a stack of a capture layer, a framing layer and a recording
 * upper layer, driving it from both ends. Receive hands a compression-layer package straight to
 * HandlePackage as if framing had delivered it. Send pushes an upper package down, and the capture
 * layer keeps the frames that reach the bottom. The cases cover how the method is chosen on send
 * and how bodies are decoded by method on receive. They also cover LZ4 fragment gathering with its
 * 65536-byte bounds, dropping bad input without stopping the layer, and a full round trip through
 * framing into a second stack.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <random>

#include "ProtocolFakes.h"
#include "WireFixtures.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/SelectReactor.h"
#include "framingprotocol/XMPProtocol.h"

using fakes::Bytes;
using fakes::CCaptureLayer;
using fakes::CRecordingLayer;
using fakes::CStreamFeeder;
using fakes::TBytes;

namespace {

// Capacity of the stream feeder in the round trip; each fed piece is clipped to feeder.Room(), so
// no piece exceeds what the feeder can hold.
const int kReceiveBufferSize = 4358;

// Compresses into a buffer of LZ4_compressBound bytes, the worst case for this input, then trims
// to the size LZ4 reports; a size of 0 would mean the compression failed, hence the check.
TBytes Lz4Block(const TBytes& plain) {
    TBytes block(LZ4_compressBound(static_cast<int>(plain.size())));
    int size = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                    reinterpret_cast<char*>(block.data()),
                                    static_cast<int>(plain.size()), static_cast<int>(block.size()));
    EXPECT_GT(size, 0);
    block.resize(size);
    return block;
}

// A method-4 package for upper 1: the announced length is the body's unless given.
TBytes Fragment(const TBytes& body, unsigned char chain, int announced = -1) {
    // A negative announced length means the body's own size; tests pass a larger value to make a
    // fragment carry less than it announces.
    if (announced < 0) announced = static_cast<int>(body.size());
    // The header is upper key 1, method 4, the announced length low byte first, the chain byte
    // ('C' while more follow, 'L' for the last, as the tests use them) and a zero byte; only the
    // low 16 bits of the length fit.
    TBytes package = {0x01,
                      0x04,
                      static_cast<unsigned char>(announced),
                      static_cast<unsigned char>(announced >> 8),
                      chain,
                      0x00};
    package.insert(package.end(), body.begin(), body.end());
    return package;
}

// The end is clamped to the vector's size, so a slice asked to run past the end simply stops
// there.
TBytes Slice(const TBytes& bytes, size_t from, size_t to) {
    return TBytes(bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
}

// Text-like bytes that LZ4 compresses somewhat.
TBytes Sample(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    TBytes plain(size);
    // Only six letters, so repeats are frequent enough for LZ4 to shrink the data, and the seed
    // makes each sample reproducible.
    for (unsigned char& byte : plain) byte = static_cast<unsigned char>('a' + random() % 6);
    return plain;
}

// The stack under test: channel stand-in <- framing (key 0) <- compression (key 2) <- upper
// (key 1).
struct TCompressStack {
    // Attachment runs bottom up, each layer given the one below and its key: framing 0 over the
    // capture layer, compression 2 over framing, upper 1 over compression.
    explicit TCompressStack(CReactor* reactor)
        : bottom(reactor), xmp(reactor), compress(reactor), upper(reactor) {
        xmp.AttachLower(&bottom, 0);
        compress.AttachLower(&xmp, 2);
        upper.AttachLower(&compress, 1);
    }
    CCaptureLayer bottom;
    CXMPProtocol xmp;
    CCompressProtocol compress;
    CRecordingLayer upper;
};

class CompressProtocolTest : public ::testing::Test {
protected:
    // Hands one compression-layer package to the layer as one frame's content, in a buffer of
    // exactly its size.
    int Receive(const TBytes& content) {
        // The package holds exactly the content with no reserve, so a parser reading one byte too
        // far leaves the buffer; memcpy is skipped for empty content, where data() may be null.
        CPackage frame;
        frame.ConstructAllocate(static_cast<int>(content.size()), 0);
        char* p = frame.AllocateMax();
        if (!content.empty()) std::memcpy(p, content.data(), content.size());
        return compress.HandlePackage(&frame, &xmp);
    }

    int Send(const TBytes& plain) {
        CPackage body;
        // The body is allocated with the reserve the upper layer asks for, as a package coming
        // from that layer would be.
        body.ConstructAllocate(static_cast<int>(plain.size()), upper.GetReserve());
        char* p = body.AllocateMax();
        if (!plain.empty()) std::memcpy(p, plain.data(), plain.size());
        return compress.Push(&body, &upper);
    }

    bool Delivered(const TBytes& plain) const {
        return std::find(upper.received.begin(), upper.received.end(), plain) !=
               upper.received.end();
    }

    // Declared before the stack, because members are built in declaration order and every layer is
    // constructed with this reactor.
    CSelectReactor reactor;
    TCompressStack stack{&reactor};
    CCaptureLayer& bottom = stack.bottom;
    CXMPProtocol& xmp = stack.xmp;
    CCompressProtocol& compress = stack.compress;
    CRecordingLayer& upper = stack.upper;
};

TEST_F(CompressProtocolTest, SendsZeroRunOnlyWhenStrictlyShorter) {
    struct TCase {
        const char* name;
        unsigned char method;  // configured for the upper; 255: none configured
        TBytes plain, frame;
    } cases[] = {
        {"example", 3, Bytes(wire::kZeroRunPlain), Bytes(wire::kZeroRunPlainFrame)},
        {"one zero not shorter", 3, {0x00}, Bytes(wire::kOneZeroFrame)},
        {"two zeros shorter", 3, {0x00, 0x00}, Bytes(wire::kTwoZerosFrame)},
        {"same length", 3, {'A', 'B', 'C'}, {0x02, 0x00, 0x00, 0x05, 0x01, 0x00, 'A', 'B', 'C'}},
        {"no method", 255, {0x00, 0x00}, {0x02, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}},
        {"method without encoder",
         4,
         {0x00, 0x00},
         {0x02, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stack per case keeps one case's method from leaking into the next, since the
        // first SetCompressMethod for a key wins.
        TCompressStack fresh(&reactor);
        CCaptureLayer& channel = fresh.bottom;
        CCompressProtocol& layer = fresh.compress;
        CRecordingLayer& packages = fresh.upper;
        if (c.method != 255) layer.SetCompressMethod(1, c.method);
        // A key with no configured method reads back as 0.
        EXPECT_EQ(c.method == 255 ? 0 : c.method, layer.GetCompressMethod(1));

        CPackage body;
        body.ConstructAllocate(static_cast<int>(c.plain.size()), packages.GetReserve());
        std::memcpy(body.AllocateMax(), c.plain.data(), c.plain.size());
        // In these frames the content starts with key 1 and the method, and the fourth byte equals
        // the content length. In "same length" it is 5, a 2-byte header plus ABC, sent as method 0
        // because zero-run coding does not shorten it. One zero encodes to one byte with no gain
        // and goes raw. Two zeros become one token and take method 3.
        EXPECT_EQ(0, layer.Push(&body, &packages));
        ASSERT_EQ(1u, channel.pushed.size());
        EXPECT_EQ(c.frame, channel.pushed[0]);
        // Push must leave the caller's body window as it was before encoding.
        EXPECT_EQ(c.plain, fakes::WindowOf(&body));
    }
}

TEST_F(CompressProtocolTest, FirstMethodEntryForAKeyWins) {
    compress.SetCompressMethod(1, 3);
    // The second entry for key 1 is ignored rather than overwriting the first; key 5 was never set
    // and reads as 0.
    compress.SetCompressMethod(1, 0);
    EXPECT_EQ(3, compress.GetCompressMethod(1));
    EXPECT_EQ(0, compress.GetCompressMethod(5));
}

TEST_F(CompressProtocolTest, ReceivesByMethod) {
    struct TCase {
        const char* name;
        TBytes content, delivered;
    } cases[] = {
        {"none", {0x01, 0x00, 0x00, 0xE1}, {0x00, 0xE1}},
        {"method 1 as none", {0x01, 0x01, 0xE2}, {0xE2}},
        {"method 2 as none", {0x01, 0x02, 0xE2}, {0xE2}},
        {"method 5 as none", {0x01, 0x05, 0xE2}, {0xE2}},
        {"zero-run", {0x01, 0x03, 0x41, 0xE3, 0xE0, 0xE5, 0x42}, Bytes(wire::kZeroRunPlain)},
        {"zero-run, twenty zeros", {0x01, 0x03, 0xEF, 0xE5}, TBytes(20, 0)},
        {"zero-run, trailing lone escape", {0x01, 0x03, 0x41, 0xE0}, {0x41}},
        {"header only", {0x01, 0x00}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes index 0 this case's package, and each must reach upper under key 1.
        upper.received.clear();
        // Worked examples: 0xEF then 0xE5 give 15 + 5 = 20 zeros. A lone 0xE0 at the end is
        // dropped and the bytes before it are delivered. Methods 1, 2 and 5 pass their body
        // through like method 0, which keeps a leading 0x00 as data.
        EXPECT_EQ(0, Receive(c.content));
        ASSERT_EQ(1u, upper.received.size());
        EXPECT_EQ(c.delivered, upper.received[0]);
        EXPECT_EQ(1u, upper.ids[0]);
    }
}

TEST_F(CompressProtocolTest, ZeroRunBodyMustFitTheOutput) {
    TBytes exact(1, 0x01);
    exact.push_back(0x03);
    // 0xEF stands for fifteen zeros, so 546 of them make 8190. Adding 0xE2 (two zeros) reaches
    // 8192, and 0xE3 (three) makes 8193, one past what the layer decodes into.
    exact.insert(exact.end(), 546, 0xEF);  // 546 * 15 = 8190 zeros
    TBytes over = exact;
    exact.push_back(0xE2);  // 8192
    over.push_back(0xE3);   // 8193
    EXPECT_EQ(0, Receive(exact));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_EQ(TBytes(8192, 0), upper.received[0]);

    // Receive still returns 0 for the oversized body: the package is discarded rather than
    // reported as an error.
    EXPECT_EQ(0, Receive(over));
    EXPECT_EQ(1u, upper.received.size());  // dropped, not cut to 8192
}

TEST_F(CompressProtocolTest, Lz4FragmentsAreGatheredUntilTheLast) {
    TBytes plain = Sample(6000, 1);
    TBytes block = Lz4Block(plain);
    size_t third = block.size() / 3;
    // The block is split in thirds. The two 'C' fragments wait in the reassembly buffer, whose
    // length is then two thirds of the block, and nothing reaches upper until the 'L' fragment
    // completes it.
    EXPECT_EQ(0, Receive(Fragment(Slice(block, 0, third), 'C')));
    EXPECT_EQ(0, Receive(Fragment(Slice(block, third, 2 * third), 'C')));
    EXPECT_TRUE(upper.received.empty());
    EXPECT_EQ(static_cast<int>(2 * third), compress.GetLz4Reassembly()->Length());
    EXPECT_EQ(0, Receive(Fragment(Slice(block, 2 * third, block.size()), 'L')));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_EQ(plain, upper.received[0]);
    // The buffer is emptied after delivery, so the next block starts from nothing.
    EXPECT_EQ(0, compress.GetLz4Reassembly()->Length());

    // A last fragment alone is a whole block.
    EXPECT_EQ(0, Receive(Fragment(block, 'L')));
    ASSERT_EQ(2u, upper.received.size());
    EXPECT_EQ(plain, upper.received[1]);
}

TEST_F(CompressProtocolTest, FragmentShorterThanItsLengthIsDroppedWithTheBlock) {
    TBytes plain = Sample(3000, 2);
    TBytes block = Lz4Block(plain);
    // Announcing the true size delivers the block; announcing one byte more makes the fragment
    // short, and it is dropped without delivery.
    EXPECT_EQ(0, Receive(Fragment(block, 'L', static_cast<int>(block.size()))));
    EXPECT_EQ(1u, upper.received.size());
    EXPECT_EQ(0, Receive(Fragment(block, 'L', static_cast<int>(block.size()) + 1)));
    EXPECT_EQ(1u, upper.received.size());

    // First half, a fragment lost in between, second half: the halves must not be joined.
    upper.received.clear();
    size_t half = block.size() / 2;
    Receive(Fragment(Slice(block, 0, half), 'C'));
    // A 'C' fragment announcing 200 bytes but carrying 3 throws away the half gathered so far. The
    // following 'L' half is then decompressed alone and cannot give the plain text.
    Receive(Fragment({1, 2, 3}, 'C', 200));
    EXPECT_EQ(0, compress.GetLz4Reassembly()->Length());
    Receive(Fragment(Slice(block, half, block.size()), 'L'));
    EXPECT_FALSE(Delivered(plain));

    // The next block arrives whole.
    Receive(Fragment(Slice(block, 0, half), 'C'));
    Receive(Fragment(Slice(block, half, block.size()), 'L'));
    EXPECT_TRUE(Delivered(plain));
}

TEST_F(CompressProtocolTest, GatheringPast65536BytesDropsTheBlock) {
    struct TCase {
        const char* name;
        int fragments;  // 'C' fragments of 4096 bytes before the last
        int lastLength;
        int gatheredBeforeLast;
    } cases[] = {
        {"exactly 65536 with an empty last", 16, 0, 65536},
        {"one byte over on the last", 16, 1, 65536},
        {"over on a middle fragment", 17, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        upper.received.clear();
        // Sixteen fragments of 4096 bytes fill exactly 65536. A seventeenth goes over and empties
        // the buffer, which is why the third case sees 0 before the last fragment.
        for (int i = 0; i < c.fragments; i++) Receive(Fragment(TBytes(4096, 0x11), 'C'));
        EXPECT_EQ(c.gatheredBeforeLast, compress.GetLz4Reassembly()->Length());
        Receive(Fragment(TBytes(c.lastLength, 0x11), 'L'));
        EXPECT_TRUE(upper.received.empty());  // garbage in every case: nothing delivered
        // Whatever the size, gathering must be reset once the last fragment has been handled.
        EXPECT_EQ(0, compress.GetLz4Reassembly()->Length());
    }
}

TEST_F(CompressProtocolTest, DecompressedSizeIsBoundedAt65536) {
    // All-zero input of 65536 bytes decompresses in full; one byte more and the block is dropped,
    // so 65536 bounds a decompressed block.
    EXPECT_EQ(0, Receive(Fragment(Lz4Block(TBytes(65536, 0)), 'L')));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_EQ(65536u, upper.received[0].size());

    EXPECT_EQ(0, Receive(Fragment(Lz4Block(TBytes(65537, 0)), 'L')));
    EXPECT_EQ(1u, upper.received.size());
}

TEST_F(CompressProtocolTest, CorruptBlockIsDroppedAndTheLayerGoesOn) {
    TBytes plain = Sample(2000, 3);
    TBytes block = Lz4Block(plain);
    TBytes corrupt = block;
    corrupt[0] = 0xFF;  // a literal run far longer than the block
    corrupt.resize(corrupt.size() / 2);
    // Halving the size also cuts the data short. The layer returns 0 and delivers nothing, then
    // decodes the next good block normally.
    EXPECT_EQ(0, Receive(Fragment(corrupt, 'L')));
    EXPECT_TRUE(upper.received.empty());
    EXPECT_EQ(0, Receive(Fragment(block, 'L')));
    EXPECT_TRUE(Delivered(plain));
}

// Every proper prefix of a compression-layer package, as a whole frame's content in a buffer of
// exactly its size: parsed or dropped, never read past.
TEST_F(CompressProtocolTest, EveryTruncatedPackageIsHandledCleanly) {
    TBytes plain = Sample(500, 4);
    // The units are an LZ4 'L' fragment, a zero-run package ending in a lone escape, and a
    // method-0 package; the lengths stop one short of each whole unit.
    TBytes units[] = {
        Fragment(Lz4Block(plain), 'L'),
        {0x01, 0x03, 0x41, 0xE3, 0xE0, 0xE5, 0x42, 0xEF, 0xE0},
        {0x01, 0x00, 'p', 'q'},
    };
    for (const TBytes& unit : units) {
        for (size_t length = 0; length < unit.size(); length++) {
            SCOPED_TRACE(length);
            // A prefix may be dropped or delivered in part, but Receive must never return a
            // negative result.
            EXPECT_GE(Receive(Slice(unit, 0, length)), 0);
        }
    }
    // No proper prefix of the LZ4 fragment carries the whole block, so the plain text never
    // arrives, and the short 'L' prefixes leave nothing gathered.
    EXPECT_FALSE(Delivered(plain));
    EXPECT_EQ(0, compress.GetLz4Reassembly()->Length());
}

// Packages rich in zeros and token bytes, sent through compression and framing, then read back
// through another stack in uneven pieces, arrive unchanged and in order.
TEST_F(CompressProtocolTest, RoundTripThroughFraming) {
    compress.SetCompressMethod(1, 3);
    std::mt19937 random(7);
    std::vector<TBytes> sent;
    for (int i = 0; i < 50; i++) {
        TBytes plain(random() % 4095);  // with its 2-byte header within a frame's 4096
        for (unsigned char& byte : plain) {
            // About a third each of zeros, token bytes 0xE0 to 0xEF and random bytes, so both zero
            // runs and escapes occur often.
            unsigned r = random() % 3;
            byte = r == 0   ? 0
                   : r == 1 ? static_cast<unsigned char>(0xE0 + random() % 16)
                            : static_cast<unsigned char>(random());
        }
        ASSERT_EQ(0, Send(plain));
        sent.push_back(plain);
    }
    // The captured output becomes the byte stream fed to a second, independent stack.
    TBytes stream = bottom.All();

    TCompressStack receiver(&reactor);
    CStreamFeeder feeder(&receiver.xmp, kReceiveBufferSize);
    for (size_t at = 0; at < stream.size();) {
        // Piece sizes run from 1 to 3000, clipped to what is left and to the feeder's room, so
        // frames are split and joined at arbitrary points.
        size_t piece = std::min<size_t>({1 + random() % 3000, stream.size() - at, feeder.Room()});
        bool fed = false;
        ASSERT_EQ(0, feeder.Feed(stream.data() + at, piece, &fed));
        ASSERT_TRUE(fed);
        at += piece;
    }
    // Pending 0 means no partial frame is left over. The received list must equal the sent list
    // element for element, so order is checked too.
    EXPECT_EQ(0, feeder.Pending());
    EXPECT_EQ(sent, receiver.upper.received);
}

}  // namespace
