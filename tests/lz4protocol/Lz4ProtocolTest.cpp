/*
 * Tests the LZ4 layer that sits between an upper layer and the framing layer, using two stacks
 * that share one reactor. Each stack's framing output lands in a capture layer, and the test hands
 * those bytes to the other stack's feeder by hand. Frames and units are built byte by byte with
 * Frame and Unit, so each test checks the exact wire bytes. Real LZ4 blocks come from the lz4
 * library to check that compression round-trips. The tests cover activation, fragmenting,
 * pass-through, losing a partial block, failures, and attaching to a lower layer.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include "FatalCapture.h"
#include "ProtocolFakes.h"
#include "event/SelectReactor.h"
#include "framingprotocol/XMPProtocol.h"
#include "lz4protocol/Lz4Protocol.h"

using fakes::CCaptureLayer;
using fakes::CRecordingLayer;
using fakes::CStreamFeeder;
using fakes::TBytes;

namespace {

// A frame of the framing layer: type, no extension, content length big-endian, content.
TBytes Frame(unsigned char type, const TBytes& content) {
    // The content length is cut to 16 bits big-endian; for 300 bytes the length bytes are 0x01,
    // 0x2C.
    TBytes frame = {type, 0x00, static_cast<unsigned char>(content.size() >> 8),
                    static_cast<unsigned char>(content.size())};
    frame.insert(frame.end(), content.begin(), content.end());
    return frame;
}

// One LZ4 unit: upper id, method, length little-endian (the body's unless given), chain, flag.
TBytes Unit(unsigned char upperId, unsigned char method, unsigned char chain, unsigned char flag,
            const TBytes& body, int announced = -1) {
    // With no announced length given, the length field tells the truth; a larger value builds a
    // unit whose body is shorter than it claims.
    if (announced < 0) announced = static_cast<int>(body.size());
    TBytes unit = {upperId,
                   method,
                   static_cast<unsigned char>(announced),
                   static_cast<unsigned char>(announced >> 8),
                   chain,
                   flag};
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

// Read through Unit's layout this is upper id 0, method 5, length 0, chain 'L', flag 'A', with no
// body; b's activation is compared against these exact bytes.
const TBytes kActivation = {0x00, 0x05, 0x00, 0x00, 'L', 'A'};

TBytes Random(size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so block sizes found by PlainWithBlockOf
    // stay the same.
    std::mt19937 random(seed);
    TBytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

TBytes Lz4Block(const TBytes& plain) {
    // The buffer is sized to LZ4_compressBound so it fits the worst case, then cut down to the
    // real compressed size.
    TBytes block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
    int size = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                    reinterpret_cast<char*>(block.data()),
                                    static_cast<int>(plain.size()), static_cast<int>(block.size()));
    // If compression fails the block is empty rather than a negative resize.
    block.resize(static_cast<size_t>(size > 0 ? size : 0));
    return block;
}

// Random bytes whose LZ4 block is exactly blockSize bytes long.
TBytes PlainWithBlockOf(size_t blockSize) {
    // Random bytes barely compress, so the block is a little larger than the input; trying input
    // sizes from blockSize - 40 up to blockSize finds one whose block is exactly blockSize.
    for (size_t size = blockSize - 40; size <= blockSize; size++) {
        TBytes plain = Random(size, 11);
        if (Lz4Block(plain).size() == blockSize) return plain;
    }
    ADD_FAILURE() << "no input compresses to " << blockSize;
    return {};
}

// Channel stand-in <- framing (key 0) <- LZ4 layer (key 5) <- upper (key 1); a second upper
// under key 2 receives the frames of type 2 that pass through.
struct TLz4Stack {
    explicit TLz4Stack(CReactor* reactor)
        : bottom(reactor),
          xmp(reactor),
          lz4(reactor),
          upper(reactor),
          other(reactor),
          feeder(&xmp, 8192) {
        // Attached bottom to top; the LZ4 layer takes its frames from the framing layer under
        // LZ4P_KEY, and uppers 1 and 2 sit on the LZ4 layer.
        xmp.AttachLower(&bottom, 0);
        lz4.AttachLower(&xmp, LZ4P_KEY);
        upper.AttachLower(&lz4, 1);
        other.AttachLower(&lz4, 2);
        // Upper 1 gets method 4, which appears as the method byte of each unit it sends once
        // compression is active.
        lz4.SetCompressMethod(1, 4);
    }
    int Send(const TBytes& plain) {
        CPackage body;
        // The package reserves the upper's header room before the plain bytes are copied into it.
        body.ConstructAllocate(static_cast<int>(plain.size()), upper.GetReserve());
        if (!plain.empty()) std::memcpy(body.AllocateMax(), plain.data(), plain.size());
        return lz4.Push(&body, &upper);
    }
    int Receive(const TBytes& frame) { return feeder.Feed(frame); }

    CCaptureLayer bottom;
    CXMPProtocol xmp;
    CLz4Protocol lz4;
    CRecordingLayer upper;
    CRecordingLayer other;
    CStreamFeeder feeder;
};

// Two independent stacks on one reactor; whatever a sends is only seen by b when a test passes it
// to b.Receive.
class Lz4ProtocolTest : public ::testing::Test {
protected:
    CSelectReactor reactor;
    TLz4Stack a{&reactor};
    TLz4Stack b{&reactor};
};

TEST_F(Lz4ProtocolTest, SendsUncompressedUntilThePeerActivates) {
    TBytes plain(100, 'q');
    // Before the peer has activated, the data goes out as a plain frame of type 1, with no unit
    // header.
    EXPECT_EQ(0, a.Send(plain));
    ASSERT_EQ(1u, a.bottom.pushed.size());
    EXPECT_EQ(Frame(1, plain), a.bottom.pushed[0]);

    EXPECT_EQ(0, b.lz4.ActivateRemoteCompress());
    ASSERT_EQ(1u, b.bottom.pushed.size());
    EXPECT_EQ(Frame(5, kActivation), b.bottom.pushed[0]);
    EXPECT_FALSE(a.lz4.IsRemoteCompressActive());
    // The activation frame switches on compression toward b, and nothing from it reaches the
    // upper.
    EXPECT_EQ(0, a.Receive(b.bottom.pushed[0]));
    EXPECT_TRUE(a.lz4.IsRemoteCompressActive());
    EXPECT_TRUE(a.upper.received.empty());

    // An upper without a method still goes unchanged.
    a.lz4.SetCompressMethod(1, 0);
    // Method 0 means no compression for upper 1, so even with remote compression active the frame
    // is plain type 1.
    EXPECT_EQ(0, a.Send(plain));
    EXPECT_EQ(Frame(1, plain), a.bottom.pushed.back());
}

TEST_F(Lz4ProtocolTest, CutsTheBlockIntoFragments) {
    // Feeding the activation frame by hand lets a compress without going through b.
    a.Receive(Frame(5, kActivation));
    struct Case {
        size_t blockSize;
        std::vector<size_t> fragments;
    };
    // Fragments hold at most 4086 bytes of block: 4087 splits as 4086 + 1, and 9000 as 4086 + 4086
    // + 828.
    const Case cases[] = {{4086, {4086}}, {4087, {4086, 1}}, {9000, {4086, 4086, 828}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        TBytes plain = PlainWithBlockOf(c.blockSize);
        TBytes block = Lz4Block(plain);
        a.bottom.pushed.clear();
        EXPECT_EQ(0, a.Send(plain));
        ASSERT_EQ(c.fragments.size(), a.bottom.pushed.size());
        size_t offset = 0;
        for (size_t i = 0; i < c.fragments.size(); i++) {
            bool last = i + 1 == c.fragments.size();
            TBytes piece(block.begin() + static_cast<long>(offset),
                         block.begin() + static_cast<long>(offset + c.fragments[i]));
            // Every fragment but the last is marked 'C' and the last 'L'; the unit length is the
            // fragment's size, not the block's.
            EXPECT_EQ(Frame(5, Unit(1, 4, last ? 'L' : 'C', 0, piece)), a.bottom.pushed[i]) << i;
            offset += c.fragments[i];
            // b never activated compression, yet it still reassembles and decompresses what it
            // receives.
            b.Receive(a.bottom.pushed[i]);
        }
        // Only after the 'L' fragment does b deliver one package, the whole plain text, under
        // upper id 1.
        ASSERT_EQ(1u, b.upper.received.size());
        EXPECT_EQ(plain, b.upper.received[0]);
        EXPECT_EQ(1u, b.upper.ids[0]);
        b.upper.received.clear();
    }
}

TEST_F(Lz4ProtocolTest, OtherFramesAndUncompressedUnitsPassThrough) {
    // Frames of types without an upper of their own reach the layer through the framing
    // layer's default upper.
    a.xmp.SetDefaultUpper(&a.lz4);
    // Type 2 has no upper on the framing layer, so it reaches the LZ4 layer through the default
    // upper, which passes it to the upper attached under key 2.
    EXPECT_EQ(0, a.Receive(Frame(2, {'A', 'B', 'C'})));
    ASSERT_EQ(1u, a.other.received.size());
    EXPECT_EQ((TBytes{'A', 'B', 'C'}), a.other.received[0]);
    EXPECT_TRUE(a.upper.received.empty());

    // Two units in one frame: an uncompressed one and a whole block.
    TBytes plain(300, 'z');
    // A method-0 unit carries its body unchanged, and a second unit in the same frame is still
    // parsed and decompressed.
    TBytes content = Unit(1, 0, 'L', 0, {'x', 'y'});
    TBytes second = Unit(1, 4, 'L', 0, Lz4Block(plain));
    content.insert(content.end(), second.begin(), second.end());
    EXPECT_EQ(0, a.Receive(Frame(5, content)));
    ASSERT_EQ(2u, a.upper.received.size());
    EXPECT_EQ((TBytes{'x', 'y'}), a.upper.received[0]);
    EXPECT_EQ(plain, a.upper.received[1]);
}

TEST_F(Lz4ProtocolTest, ADroppedFragmentEmptiesThePartialBlock) {
    TBytes plain = Random(3000, 5);
    // Keeping only the low three bits makes the data compress well, so the block is much smaller
    // than 3000 bytes.
    for (unsigned char& byte : plain) byte &= 0x07;  // compressible
    TBytes block = Lz4Block(plain);
    size_t half = block.size() / 2;
    TBytes first(block.begin(), block.begin() + static_cast<long>(half));
    TBytes second(block.begin() + static_cast<long>(half), block.end());

    struct Case {
        const char* what;
        TBytes dropped;  // frame content that loses a fragment
    };
    // One unit announces 200 bytes but carries 3; the other is only 3 bytes, shorter than the
    // 6-byte unit header.
    const Case cases[] = {
        {"cut short of its length", Unit(1, 4, 'C', 0, {1, 2, 3}, 200)},
        {"header cut short", TBytes{0x01, 0x04, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.upper.received.clear();
        a.Receive(Frame(5, Unit(1, 4, 'C', 0, first)));
        EXPECT_EQ(static_cast<int>(half), a.lz4.GetReassembly()->Length());
        a.Receive(Frame(5, c.dropped));
        // Either bad unit throws away the half block already gathered.
        EXPECT_EQ(0, a.lz4.GetReassembly()->Length());
        a.Receive(Frame(5, Unit(1, 4, 'L', 0, second)));
        // The lone second half cannot make a block, so nothing is delivered.
        EXPECT_TRUE(a.upper.received.empty());
        // The next block arrives whole.
        a.Receive(Frame(5, Unit(1, 4, 'C', 0, first)));
        a.Receive(Frame(5, Unit(1, 4, 'L', 0, second)));
        ASSERT_EQ(1u, a.upper.received.size());
        EXPECT_EQ(plain, a.upper.received[0]);
    }

    // A fragment beyond the 65536 bytes gathered.
    a.upper.received.clear();
    // 16 × 4090 = 65440 bytes are gathered, and 97 more would make 65537, one past 65536.
    for (int i = 0; i < 16; i++) a.Receive(Frame(5, Unit(1, 4, 'C', 0, TBytes(4090, 0x11))));
    EXPECT_EQ(16 * 4090, a.lz4.GetReassembly()->Length());
    a.Receive(Frame(5, Unit(1, 4, 'C', 0, TBytes(97, 0x22))));
    // The overflowing fragment empties the buffer instead of being added.
    EXPECT_EQ(0, a.lz4.GetReassembly()->Length());
    // A whole block right after the overflow is decoded normally.
    a.Receive(Frame(5, Unit(1, 4, 'L', 0, Lz4Block(plain))));
    ASSERT_EQ(1u, a.upper.received.size());
    EXPECT_EQ(plain, a.upper.received[0]);
}

TEST_F(Lz4ProtocolTest, CorruptBlocksAndFailedCompressionAreReported) {
    TBytes corrupt = Lz4Block(Random(2000, 9));
    // The changed first byte and the halved length make the block fail to decode; Receive still
    // returns 0 and nothing is delivered.
    corrupt[0] = 0xFF;
    corrupt.resize(corrupt.size() / 2);
    EXPECT_EQ(0, a.Receive(Frame(5, Unit(1, 4, 'L', 0, corrupt))));
    EXPECT_TRUE(a.upper.received.empty());

    a.Receive(Frame(5, kActivation));
    EXPECT_EQ(LZ4P_COMPRESS_FAILED, a.Send(Random(70000, 3)));  // beyond the block buffer
    a.bottom.pushResult = -4;
    // The 9000-byte block would need three fragments; the bottom layer fails the first push with
    // -4, and that code is returned as it is.
    EXPECT_EQ(-4, a.Send(PlainWithBlockOf(9000)));
    EXPECT_EQ(1u, a.bottom.pushed.size());  // the loop stops at the first failure
}

TEST_F(Lz4ProtocolTest, AttachesToOneFramingLayerOnly) {
    CXMPProtocol second(&reactor);
    // A second framing lower is ignored, so only the first one is kept.
    a.lz4.AttachLower(&second, LZ4P_KEY);
    EXPECT_EQ(1u, a.lz4.GetLowers().size());
    // Attaching to a layer that is not a framing layer stops the process, so it runs in a child,
    // and the test checks the signal and the DesignError text.
    TChildOutcome out = RunInChild([&] {
        CLz4Protocol lonely(&reactor);
        lonely.AttachLower(&a.bottom, LZ4P_KEY);
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_NE(std::string::npos,
              out.output.find("DesignError:dynamic_cast<CXMPProtocol*>(pLower) != __null"))
        << out.output;
}

}  // namespace
