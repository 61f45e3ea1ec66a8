#include <gtest/gtest.h>

#include "ProtocolFakes.h"
#include "channelprotocol/Protocol.h"

using fakes::CCaptureLayer;
using fakes::CRecordingLayer;
using fakes::TBytes;

namespace {

// A unit of the layer under test: id (1 byte) | body length (1 byte) | body. Body length 0xFF
// marks a malformed unit.
class CUnitPackage : public CPackage {
public:
    DWORD GetActiveID() override { return m_id; }
    int ValidPackage() override {
        if (Length() < 2) return -1;
        const auto* p = reinterpret_cast<const unsigned char*>(Address());
        if (p[1] == 0xFF) return -5;
        int length = 2 + p[1];
        if (length > Length()) return -1;
        m_id = p[0];
        Truncate(length);
        Pop(2);
        return length;
    }
    int MakePackage() override {
        int body = Length();
        auto* p = reinterpret_cast<unsigned char*>(Push(2));
        if (p == nullptr) return -1;
        p[0] = static_cast<unsigned char>(m_id);
        p[1] = static_cast<unsigned char>(body);
        return 0;
    }
    DWORD m_id = 0;
};

// The layer under test: units as above, header reserve 2; counts the malformed units it is told
// of.
class CUnitLayer : public CProtocol {
public:
    explicit CUnitLayer(int reserve = 2)
        : CProtocol(nullptr, reserve, new CUnitPackage, new CUnitPackage) {}
    int OnRecvErrorPackage(CPackage* package) override {
        errors++;
        return CProtocol::OnRecvErrorPackage(package);
    }
    void SetSendId(DWORD id) { static_cast<CUnitPackage*>(m_pSendPackage)->m_id = id; }
    int errors = 0;
};

// A received window over its own buffer, as a lower layer hands it up.
class CReceived : public CPackage {
public:
    explicit CReceived(const TBytes& bytes) {
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        char* p = AllocateMax();
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    }
};

TEST(ProtocolTest, ReserveAddsUpFromTheBottom) {
    CCaptureLayer bottom(nullptr, 0);
    CUnitLayer middle(2);
    CUnitLayer top(20);
    middle.AttachLower(&bottom, 0);
    top.AttachLower(&middle, 7);
    EXPECT_EQ(2, middle.GetReserve());
    EXPECT_EQ(22, top.GetReserve());
    EXPECT_EQ(7u, top.GetKey());
    ASSERT_EQ(1u, middle.GetUppers().size());
    EXPECT_EQ(&top, middle.GetUppers()[0]);
}

TEST(ProtocolTest, AttachingTheSameLowerTwiceLinksItOnce) {
    CUnitLayer lower;
    CUnitLayer upper(1);
    upper.AttachLower(&lower, 3);
    upper.AttachLower(&lower, 3);
    EXPECT_EQ(1u, upper.GetLowers().size());
    EXPECT_EQ(1u, lower.GetUppers().size());
    EXPECT_EQ(5, upper.GetReserve());  // the reserve is added on every attachment
}

TEST(ProtocolTest, DetachRemovesByKeyAndIgnoresStrangers) {
    CUnitLayer lower;
    CUnitLayer stranger;
    auto* upper = new CUnitLayer;
    upper->AttachLower(&lower, 4);
    upper->DetachLower(&stranger);
    EXPECT_EQ(1u, upper->GetLowers().size());
    EXPECT_EQ(1u, lower.GetUppers().size());

    upper->DetachLower(&lower);
    EXPECT_TRUE(upper->GetLowers().empty());
    EXPECT_TRUE(lower.GetUppers().empty());

    // The destructor leaves the lower's upper list as well.
    upper->AttachLower(&lower, 4);
    delete upper;
    EXPECT_TRUE(lower.GetUppers().empty());
}

TEST(ProtocolTest, DetachingOneOfTwoUppersWithTheSameKeyKeepsTheOther) {
    CUnitLayer lower;
    CUnitLayer first, second;
    first.AttachLower(&lower, 7);
    second.AttachLower(&lower, 7);
    second.DetachLower(&lower);
    ASSERT_EQ(1u, lower.GetUppers().size());
    EXPECT_EQ(&first, lower.GetUppers()[0]);

    // RemoveUpper by key takes the first of them.
    second.AttachLower(&lower, 7);
    lower.RemoveUpper(7);
    ASSERT_EQ(1u, lower.GetUppers().size());
    EXPECT_EQ(&second, lower.GetUppers()[0]);
}

// Routing of received units by identifier: the first upper under the unit's id, else the
// default upper, else dropped with result 0.
TEST(ProtocolTest, PopRoutesByKeyThenDefaultUpper) {
    struct TCase {
        const char* name;
        unsigned char id;
        bool withDefault;
        int expectFirst, expectSecond, expectDefault;
    };
    const TCase cases[] = {
        {"matching key", 7, true, 1, 0, 0},
        {"other id to default", 3, true, 0, 0, 1},
        {"other id without default", 3, false, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnitLayer layer;
        CRecordingLayer first(nullptr), second(nullptr), fallback(nullptr);
        first.AttachLower(&layer, 7);
        second.AttachLower(&layer, 7);  // same key, attached later: never chosen
        first.handleResult = 11;
        fallback.handleResult = 12;
        if (c.withDefault) layer.SetDefaultUpper(&fallback);

        CReceived received(TBytes{c.id, 1, 'x'});
        int result = layer.HandlePackage(&received, nullptr);
        EXPECT_EQ(c.expectFirst, static_cast<int>(first.received.size()));
        EXPECT_EQ(c.expectSecond, static_cast<int>(second.received.size()));
        EXPECT_EQ(c.expectDefault, static_cast<int>(fallback.received.size()));
        EXPECT_EQ(c.expectFirst ? 11 : c.expectDefault ? 12 : 0, result);
        EXPECT_EQ(0, received.Length());  // taken in every case
        if (c.expectFirst) {
            EXPECT_EQ((TBytes{'x'}), first.received[0]);
            EXPECT_EQ(&layer, first.from[0]);
        }
    }
}

TEST(ProtocolTest, CompleteUnitsGoUpInOrderAndAHalfUnitWaits) {
    CUnitLayer layer;
    CRecordingLayer upper(nullptr);
    upper.AttachLower(&layer, 1);
    upper.handleResult = 9;
    CReceived received(TBytes{1, 2, 'a', 'b', 1, 1, 'c', 1, 3, 'd'});
    EXPECT_EQ(9, layer.HandlePackage(&received, nullptr));
    ASSERT_EQ(2u, upper.received.size());
    EXPECT_EQ((TBytes{'a', 'b'}), upper.received[0]);
    EXPECT_EQ((TBytes{'c'}), upper.received[1]);
    EXPECT_EQ((TBytes{1, 3, 'd'}), fakes::WindowOf(&received));
    EXPECT_EQ(0, layer.errors);
}

TEST(ProtocolTest, MalformedUnitStopsTheLoopAndIsReportedOnce) {
    CUnitLayer layer;
    CRecordingLayer upper(nullptr);
    upper.AttachLower(&layer, 1);
    CReceived received(TBytes{1, 1, 'a', 1, 0xFF, 1, 1, 'b'});
    EXPECT_EQ(-5, layer.HandlePackage(&received, nullptr));
    EXPECT_EQ(1, layer.errors);
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_EQ((TBytes{1, 0xFF, 1, 1, 'b'}), fakes::WindowOf(&received));
}

// A unit the upper fails is consumed all the same: the loop stops there, and the next call
// starts behind it instead of handing the same unit up again.
TEST(ProtocolTest, RefusedUnitIsConsumedAndNeverHandedUpAgain) {
    CUnitLayer layer;
    CRecordingLayer upper(nullptr);
    upper.AttachLower(&layer, 1);
    upper.handleResult = -1;
    CReceived received(TBytes{1, 1, 'a', 1, 1, 'b'});
    EXPECT_EQ(-1, layer.HandlePackage(&received, nullptr));
    EXPECT_EQ(1u, upper.received.size());
    EXPECT_EQ((TBytes{1, 1, 'b'}), fakes::WindowOf(&received));
    upper.handleResult = 0;
    EXPECT_EQ(0, layer.HandlePackage(&received, nullptr));
    ASSERT_EQ(2u, upper.received.size());
    EXPECT_EQ((TBytes{'b'}), upper.received[1]);
}

TEST(ProtocolTest, PushWritesTheHeaderIntoTheHeadroomWithoutCopying) {
    CCaptureLayer bottom(nullptr);
    CUnitLayer layer;
    layer.AttachLower(&bottom, 0);
    layer.SetSendId(6);

    CPackage body;
    body.ConstructAllocate(3, layer.GetReserve());
    char* start = body.AllocateMax();
    std::memcpy(start, "xyz", 3);
    EXPECT_EQ(0, layer.Push(&body, nullptr));
    ASSERT_EQ(1u, bottom.pushed.size());
    EXPECT_EQ((TBytes{6, 3, 'x', 'y', 'z'}), bottom.pushed[0]);
    EXPECT_EQ(start - 2, body.GetPackageBuffer()->Data());       // header landed in the headroom
    EXPECT_EQ((TBytes{'x', 'y', 'z'}), fakes::WindowOf(&body));  // sender's window untouched
    EXPECT_EQ(1, body.GetPackageBuffer()->GetRefCount());        // the layer let the buffer go
}

TEST(ProtocolTest, SendStopsAtTheFirstFailingLower) {
    CCaptureLayer first(nullptr), second(nullptr);
    CUnitLayer layer;
    layer.AttachLower(&first, 0);
    layer.AttachLower(&second, 0);
    first.pushResult = -4;

    CPackage body;
    body.ConstructAllocate(1, 8);
    body.AllocateMax();
    EXPECT_EQ(-4, layer.Push(&body, nullptr));
    EXPECT_EQ(1u, first.pushed.size());
    EXPECT_TRUE(second.pushed.empty());

    first.pushResult = 0;
    EXPECT_EQ(0, layer.Push(&body, nullptr));
    EXPECT_EQ(1u, second.pushed.size());
    EXPECT_EQ(first.senders.back(), &layer);
}

TEST(ProtocolTest, SendWithoutHeadroomFailsBeforeReachingTheLower) {
    CCaptureLayer bottom(nullptr);
    CUnitLayer layer;
    layer.AttachLower(&bottom, 0);
    CPackage body;
    body.ConstructAllocate(4, 1);  // one byte of headroom for a two-byte header
    body.AllocateMax();
    EXPECT_EQ(-1, layer.Push(&body, nullptr));
    EXPECT_TRUE(bottom.pushed.empty());
}

}  // namespace
