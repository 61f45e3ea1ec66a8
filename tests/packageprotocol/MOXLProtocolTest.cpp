#include <gtest/gtest.h>

#include <string>

#include "MOXLTestSupport.h"
#include "ProtocolFakes.h"
#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLProtocol.h"

using fakes::CCaptureLayer;
using fakes::CEventRecorder;
using fakes::TBytes;
using moxltest::CCountingSubscriber;
using moxltest::Concat;
using moxltest::Package;

namespace {

// Records the packages that reach the default upper, with the layer they came from.
class CDefaultUpper : public CProtocolCallback {
public:
    int HandlePackage(CPackage* package, CProtocol* from) override {
        auto* moxl = static_cast<CMOXLPackage*>(package);
        series.push_back(moxl->SequenceSeries);
        bodies.push_back(fakes::WindowOf(package));
        froms.push_back(from);
        return 0;
    }
    std::vector<WORD> series;
    std::vector<TBytes> bodies;
    std::vector<CProtocol*> froms;
};

// The layer on a capturing lower (under key 1), with a recorder as its session.
struct TLayer {
    TLayer() : lower(&reactor, 2), layer(&reactor), recorder(&reactor) {
        layer.AttachLower(&lower, 1);
        layer.SetDefaultUpper(&upper);
        layer.SetErrorHandler(&recorder);
    }
    // Offers bytes as one decoded compression-layer body.
    int Receive(TBytes bytes) {
        CPackage body;
        body.SetData(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
        return layer.HandlePackage(&body, &lower);
    }

    CSelectReactor reactor;
    CCaptureLayer lower;
    CMOXLProtocol layer;
    CEventRecorder recorder;
    CDefaultUpper upper;
};

// In-order delivery: only the next expected package of a subscribed series is handed on; the
// others are dropped without a word and the packages behind them are still processed.
TEST(MOXLProtocolTest, SubscribedSeriesDeliversTheNextExpectedPackageOnly) {
    struct TCase {
        const char* name;
        std::vector<DWORD> arriving;
        std::vector<DWORD> taken;
    };
    const TCase cases[] = {
        {"next expected", {8}, {8}},
        {"duplicate and gap dropped, the next still taken", {7, 9, 8}, {8}},
        {"a run in order", {8, 9, 10}, {8, 9, 10}},
        {"taken once", {8, 8, 10, 9}, {8, 9}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLayer t;
        CCountingSubscriber subscriber(2, 7);
        t.layer.RegisterSubscriber(&subscriber);
        std::vector<TBytes> packages;
        for (DWORD sequence : c.arriving) packages.push_back(Package(2, sequence));
        EXPECT_EQ(t.Receive(Concat(packages)), 0);
        EXPECT_EQ(subscriber.taken, c.taken);
        EXPECT_TRUE(t.upper.series.empty());
        EXPECT_TRUE(t.recorder.events.empty());
    }
}

TEST(MOXLProtocolTest, SeriesWithoutSubscriberGoesToTheDefaultUpper) {
    TLayer t;
    CCountingSubscriber subscriber(2, 0);
    t.layer.RegisterSubscriber(&subscriber);
    EXPECT_EQ(t.Receive(Concat(
                  {Package(0, 0, 0x3001, 6, 0x11), Package(2, 1), Package(4, 1, 0x1002, 0)})),
              0);
    EXPECT_EQ(t.upper.series, (std::vector<WORD>{0, 4}));
    ASSERT_EQ(t.upper.bodies.size(), 2u);
    EXPECT_EQ(t.upper.bodies[0].size(), 10u);  // the body alone: one field of 6 bytes
    EXPECT_TRUE(t.upper.bodies[1].empty());
    EXPECT_EQ(t.upper.froms[0], &t.layer);
    EXPECT_EQ(subscriber.taken, std::vector<DWORD>{1});
}

TEST(MOXLProtocolTest, SubscriberRegistrationKeepsTheFirstPerSeries) {
    TLayer t;
    CCountingSubscriber first(3, 0), second(3, 0), other(1, 0);
    t.layer.RegisterSubscriber(&first);
    t.layer.RegisterSubscriber(&second);
    t.layer.RegisterSubscriber(&other);
    EXPECT_EQ(t.layer.GetSubEndPoint(3)->GetSubscriber(), &first);

    t.layer.SetCommPhaseNo(5);
    EXPECT_EQ(first.phase, 5);
    EXPECT_EQ(other.phase, 5);
    EXPECT_EQ(second.phase, 0);

    t.layer.UnRegisterSubscriber(&first);
    EXPECT_EQ(t.layer.GetSubEndPoint(3), nullptr);
    t.Receive(Package(3, 1));
    EXPECT_EQ(t.upper.series, std::vector<WORD>{3});
    t.layer.Clear();
    EXPECT_EQ(t.layer.GetSubEndPoint(1), nullptr);
}

// Every cut of two packages back to back: whole packages go up, a cut header waits silently,
// and a cut body (its content length runs past the bytes) ends the session with 0xA001 instead
// of being read past its end.
TEST(MOXLProtocolTest, EveryTruncationOfTwoPackagesFailsCleanly) {
    const TBytes first = Package(0, 0, 0x1001, 5, 0x11);
    const TBytes second = Package(0, 0, 0x1002, 3, 0x22);
    const TBytes both = Concat({first, second});
    for (size_t cut = 0; cut <= both.size(); cut++) {
        SCOPED_TRACE(cut);
        TLayer t;
        // The cut bytes in a buffer of their own, so that reading past them is caught.
        t.Receive(TBytes(both.begin(), both.begin() + static_cast<long>(cut)));
        size_t whole = cut >= both.size() ? 2 : cut >= first.size() ? 1 : 0;
        EXPECT_EQ(t.upper.series.size(), whole);
        size_t rest = cut - (whole == 2 ? both.size() : whole == 1 ? first.size() : 0);
        bool malformed = rest >= MOXL_HEADER_LENGTH;
        EXPECT_EQ(t.recorder.Ids(),
                  malformed ? std::vector<int>{MOXL_EVENT_MALFORMED_PACKAGE} : std::vector<int>{});
    }
}

// Flows in wire form, published through the layer to the capturing lower.
struct TPublisher : TLayer {
    TPublisher() : dialog(false, 0, 8192), query(false, 0, 8192) {}
    void Queue(CCachedFlow& flow, int count) {
        for (int i = 0; i < count; i++) {
            TBytes record = Package(0, 0, 0x1001, 4, 0, static_cast<DWORD>(flow.GetCount()));
            flow.Append(record.data(), static_cast<int>(record.size()));
        }
    }
    std::vector<DWORD> Sent(WORD series) const {
        std::vector<DWORD> sequences;
        for (const TBytes& wire : lower.pushed)
            if (moxltest::SeriesOf(wire) == series) sequences.push_back(moxltest::SequenceOf(wire));
        return sequences;
    }
    CCachedFlow dialog;
    CCachedFlow query;
};

std::vector<DWORD> Range(DWORD from, DWORD to) {
    std::vector<DWORD> values;
    for (DWORD v = from; v <= to; v++) values.push_back(v);
    return values;
}

TEST(MOXLProtocolTest, PublishingSendsAtMostFortyPerSeriesPerCallNumberedFromOne) {
    TPublisher t;
    t.Queue(t.dialog, 100);
    t.layer.Publish(&t.dialog, 1, 0);
    EXPECT_EQ(t.layer.PublishSend(), 40);
    EXPECT_EQ(t.Sent(1), Range(1, 40));
    EXPECT_EQ(t.layer.PublishSend(), 40);
    EXPECT_EQ(t.layer.PublishSend(), 20);
    EXPECT_EQ(t.layer.PublishSend(), 0);
    EXPECT_EQ(t.Sent(1), Range(1, 100));
    // Record n carries request id n - 1, so each record went out once, in flow order.
    for (size_t i = 0; i < t.lower.pushed.size(); i++) {
        EXPECT_EQ(moxltest::RequestIdOf(t.lower.pushed[i]), i);
        EXPECT_EQ(t.lower.pushed[i].size(), 28u);
        EXPECT_EQ(t.lower.senders[i], &t.layer);
    }
}

TEST(MOXLProtocolTest, PublishServesSeriesInMapOrderAndRepublishMovesTheReader) {
    TPublisher t;
    t.Queue(t.query, 3);
    t.Queue(t.dialog, 10);
    t.layer.Publish(&t.query, 4, 0);
    t.layer.Publish(&t.dialog, 1, 0);
    t.layer.PublishSend();
    ASSERT_EQ(t.lower.pushed.size(), 13u);
    EXPECT_EQ(moxltest::SeriesOf(t.lower.pushed.front()), 1);
    EXPECT_EQ(moxltest::SeriesOf(t.lower.pushed.back()), 4);

    // Publishing series 1 again with another flow keeps the first flow, from record 5.
    t.lower.pushed.clear();
    t.layer.Publish(&t.query, 1, 5);
    EXPECT_EQ(t.layer.GetPubEndPoint(1)->GetFlow(), &t.dialog);
    t.layer.PublishSend();
    EXPECT_EQ(t.Sent(1), Range(6, 10));

    t.layer.UnPublish(1);
    EXPECT_EQ(t.layer.GetPubEndPoint(1), nullptr);
    EXPECT_NE(t.layer.GetPubEndPoint(4), nullptr);
}

// A refused send (the channel's cache at its high-water mark) stops the endpoint; the record
// is offered again on the next pass, never lost.
TEST(MOXLProtocolTest, RefusedSendStopsTheEndpointAndKeepsThatRecord) {
    TPublisher t;
    t.Queue(t.dialog, 3);
    t.layer.Publish(&t.dialog, 1, 0);
    t.lower.pushResult = -1;
    EXPECT_EQ(t.layer.PublishSend(), 0);
    EXPECT_EQ(t.lower.pushed.size(), 1u);
    t.lower.pushResult = 0;
    t.lower.pushed.clear();
    EXPECT_EQ(t.layer.PublishSend(), 3);
    EXPECT_EQ(t.Sent(1), Range(1, 3));
}

// A record that is no well-formed package is stepped over rather than sent.
TEST(MOXLProtocolTest, MalformedRecordIsSteppedOver) {
    TPublisher t;
    t.Queue(t.dialog, 1);
    unsigned char shortRecord[10] = {};
    t.dialog.Append(shortRecord, sizeof(shortRecord));
    t.Queue(t.dialog, 1);
    t.layer.Publish(&t.dialog, 1, 0);
    EXPECT_EQ(t.layer.PublishSend(), 2);
    EXPECT_EQ(t.Sent(1), (std::vector<DWORD>{1, 3}));
}

}  // namespace
