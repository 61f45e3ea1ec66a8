/*
 * Tests CMOXLPackage in both directions. Building a package writes a 20-byte big-endian header
 * into the headroom in front of the fields already allocated. ValidPackage parses a header at the
 * front of received bytes and leaves the window on the body. TOutgoing gives each building test a
 * package with 155 bytes of headroom, the wire fixtures hold the expected byte forms, and WindowOf
 * reads back the bytes the package's window covers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ProtocolFakes.h"
#include "WireFixtures.h"
#include "packageprotocol/MOXLPackage.h"

using fakes::Bytes;
using fakes::TBytes;
using fakes::WindowOf;

namespace {

// A package with room for a body behind the headroom of a whole stack.
struct TOutgoing {
    // The second argument is the headroom; MakePackage needs 20 bytes of it for the header, as the
    // headroom test shows.
    TOutgoing() { package.ConstructAllocate(MOXL_PACKAGE_ROOM, 155); }
    void AddField(WORD fid, const TBytes& body) {
        // A failed assertion here ends only this helper, not the calling test.
        char* p = package.AllocField(fid, static_cast<WORD>(body.size()));
        ASSERT_NE(p, nullptr);
        // An empty body is not copied, so memcpy never gets the data pointer of an empty vector.
        if (!body.empty()) std::memcpy(p, body.data(), body.size());
    }
    CMOXLPackage package;
};

TEST(MOXLPackageTest, MakePackageWritesTheHeaderBigEndianInFrontOfTheBody) {
    TOutgoing one;
    one.package.PreparePackage(0x00001001, MOXL_CHAIN_LAST, MOXL_VERSION);
    one.package.SequenceSeries = 1;
    one.package.SequenceNumber = 8;
    one.package.RequestId = 0x102;
    one.AddField(0x0012, {0x01, 0x02, 0x03, 0x04});
    // Content length 8 is one field: 4 bytes besides its body plus its 4 body bytes.
    ASSERT_EQ(one.package.MakePackage(), 0);
    EXPECT_EQ(WindowOf(&one.package), Bytes(wire::kPackageOneField));
    EXPECT_EQ(one.package.FieldCount, 1);
    EXPECT_EQ(one.package.MOXLContentLength, 8);

    TOutgoing empty;
    empty.package.PreparePackage(0x00003001, MOXL_CHAIN_LAST, MOXL_VERSION);
    ASSERT_EQ(empty.package.MakePackage(), 0);
    EXPECT_EQ(WindowOf(&empty.package), Bytes(wire::kPackageEmpty));
}

TEST(MOXLPackageTest, PreparePackageResetsTheHeaderAndEmptiesTheBody) {
    TOutgoing out;
    out.package.PreparePackage(0x1001, MOXL_CHAIN_LAST, MOXL_VERSION);
    out.package.SequenceSeries = 3;
    out.package.SequenceNumber = 9;
    out.package.RequestId = 77;
    out.AddField(0x0001, {1, 2});
    // A second prepare on a filled package empties the body and zeroes the series, sequence and
    // request id.
    out.package.PreparePackage(0x2002, 'C', 0x35);
    EXPECT_EQ(out.package.Length(), 0);
    EXPECT_EQ(out.package.TransactionId, 0x2002u);
    EXPECT_EQ(out.package.Chain, 'C');
    EXPECT_EQ(out.package.Version, 0x35);
    EXPECT_EQ(out.package.SequenceSeries, 0);
    EXPECT_EQ(out.package.SequenceNumber, 0u);
    EXPECT_EQ(out.package.RequestId, 0u);

    CMOXLPackage request;
    request.RequestId = 42;
    // A response takes its request id from the request it answers.
    out.package.PrepareResponse(&request, 0x2003, MOXL_CHAIN_LAST, MOXL_VERSION);
    EXPECT_EQ(out.package.RequestId, 42u);
}

TEST(MOXLPackageTest, FieldCountAndContentLengthFollowTheBody) {
    TOutgoing out;
    out.package.PreparePackage(0x1001, MOXL_CHAIN_LAST, MOXL_VERSION);
    out.AddField(0x0001, {1, 2, 3});
    out.AddField(0x0002, {});
    out.AddField(0x0003, {9});
    ASSERT_EQ(out.package.MakePackage(), 0);
    EXPECT_EQ(out.package.FieldCount, 3);
    // Fields of 3, 0 and 1 bytes each count 4 extra bytes: 7 + 4 + 5 = 16 content bytes, and the
    // whole package is that plus the 20-byte header.
    EXPECT_EQ(out.package.MOXLContentLength, (4 + 3) + 4 + (4 + 1));
    EXPECT_EQ(out.package.Length(), 20 + 16);
}

// With headroom 19, one byte short of the header, MakePackage fails with -1 and leaves the package
// empty.
TEST(MOXLPackageTest, MakePackageNeedsTwentyBytesOfHeadroom) {
    CMOXLPackage package;
    package.ConstructAllocate(100, 19);
    package.PreparePackage(0x1001, MOXL_CHAIN_LAST, MOXL_VERSION);
    EXPECT_EQ(package.MakePackage(), -1);
    EXPECT_EQ(package.Length(), 0);
}

// Parsing one package at the front of a window of received bytes.
TEST(MOXLPackageTest, ValidPackageParsesTheHeaderInPlace) {
    TBytes oneField = Bytes(wire::kPackageOneField);
    TBytes withTrailer = oneField;
    withTrailer.insert(withTrailer.end(), {0xAA, 0xBB});
    struct TCase {
        const char* name;
        TBytes bytes;
        int result;
        int body;  // window length afterwards
    };
    // The result is the whole package length (20 plus content) or a negative code. On success the
    // window covers only the body, so trailing bytes stay outside it; input shorter than a header
    // gives -1 and leaves the window as it was.
    const TCase cases[] = {
        {"19 bytes", TBytes(oneField.begin(), oneField.begin() + 19), -1, 19},
        {"header alone", Bytes(wire::kPackageEmpty), 20, 0},
        {"one field", oneField, 28, 8},
        {"bytes behind the package", withTrailer, 28, 8},
        {"content past the body", Bytes(wire::kPackageContentPastBody), MOXL_MALFORMED_PACKAGE, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBytes bytes = c.bytes;
        CMOXLPackage package;
        package.SetData(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
        EXPECT_EQ(package.ValidPackage(), c.result);
        EXPECT_EQ(package.Length(), c.body);
        if (c.result < 0) continue;
        // The header stays in front of the body: stepping back gives the wire form again.
        ASSERT_NE(package.Push(MOXL_HEADER_LENGTH), nullptr);
        EXPECT_EQ(WindowOf(&package), TBytes(c.bytes.begin(), c.bytes.begin() + c.result));
    }
}

TEST(MOXLPackageTest, ValidPackageReadsEveryHeaderField) {
    // Read big-endian as version, chain, series 3, transaction id, sequence 0x80000001, zero field
    // count and content length, and request id 0xFFFFFFFE. The top bits set in the last two check
    // that they read as unsigned values.
    const unsigned char bytes[] = {0x35, 'C',  0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x80, 0x00,
                                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
    TBytes copy = Bytes(bytes);
    CMOXLPackage package;
    package.SetData(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()));
    ASSERT_EQ(package.ValidPackage(), 20);
    EXPECT_EQ(package.Version, 0x35);
    EXPECT_EQ(package.Chain, 'C');
    EXPECT_EQ(package.SequenceSeries, 3);
    EXPECT_EQ(package.GetActiveID(), 3u);
    EXPECT_EQ(package.TransactionId, 0x12345678u);
    EXPECT_EQ(package.SequenceNumber, 0x80000001u);
    EXPECT_EQ(package.FieldCount, 0);
    EXPECT_EQ(package.MOXLContentLength, 0);
    EXPECT_EQ(package.RequestId, 0xFFFFFFFEu);
}

}  // namespace
