// The multicast receiver's subscription filter: exchange first, then instrument; entries flip
// but stay; keys are cut to their field widths; and changes from application threads while the
// receiver's thread reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "userapi_ka/QometMulticastFilter.h"

namespace {

// The zeroed field plus a copy of at most its size minus one keeps ExchangeID terminated even when
// id is longer than the field.
CQometMoxlExchangeField Exchange(const char* id) {
    CQometMoxlExchangeField field = {};
    strncpy(field.ExchangeID, id, sizeof(field.ExchangeID) - 1);
    return field;
}

// Each case's name becomes the test's suffix through the generator at the end of the
// instantiation, so it must stay a valid identifier.
struct TFilterCase {
    const char* name;
    const char* exchange;
    const char* instrument;
    bool passes;
};

class MulticastFilterTest : public ::testing::TestWithParam<TFilterCase> {};

// The resulting state is: ag2606 and rb2610 subscribed, cu2607 unsubscribed, zn2601 and m2609
// never seen; SHFE subscribed, DCE unsubscribed, CZCE never seen. By the cases, a subscribed
// instrument passes even under an unsubscribed exchange, and an unsubscribed instrument fails
// under an unknown exchange.
TEST_P(MulticastFilterTest, ExchangeThenInstrument) {
    CQometMulticastFilter filter;
    char a[] = "ag2606", b[] = "cu2607", c[] = "rb2610";
    char* subscribed[] = {a, b, c};
    filter.SetInstruments(subscribed, 3, true);
    char* dropped[] = {b};
    filter.SetInstruments(dropped, 1, false);
    CQometMoxlExchangeField exchanges[] = {Exchange("SHFE"), Exchange("DCE")};
    filter.SetExchanges(exchanges, 2, true);
    filter.SetExchanges(&exchanges[1], 1, false);
    const TFilterCase& c0 = GetParam();
    EXPECT_EQ(c0.passes, filter.Passes(c0.exchange, c0.instrument));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MulticastFilterTest,
    ::testing::Values(TFilterCase{"InstrumentSubscribedExchangeUnknown", "CZCE", "ag2606", true},
                      TFilterCase{"ExchangeSubscribedInstrumentNever", "SHFE", "zn2601", true},
                      TFilterCase{"InstrumentUnsubscribed", "CZCE", "cu2607", false},
                      TFilterCase{"ExchangeUnsubscribedInstrumentSubscribed", "DCE", "rb2610",
                                  true},
                      TFilterCase{"ExchangeUnsubscribedInstrumentNever", "DCE", "m2609", false},
                      TFilterCase{"NothingKnown", "", "", false}),
    [](const ::testing::TestParamInfo<TFilterCase>& info) { return info.param.name; });

// After ClearAll nothing passes, yet subscribing again works as on a new filter.
TEST(MulticastFilter, ClearAllUnsubscribesEverything) {
    CQometMulticastFilter filter;
    char a[] = "ag2606";
    char* list[] = {a};
    filter.SetInstruments(list, 1, true);
    CQometMoxlExchangeField exchange = Exchange("SHFE");
    filter.SetExchanges(&exchange, 1, true);
    filter.ClearAll();
    EXPECT_FALSE(filter.Passes("SHFE", "ag2606"));
    filter.SetInstruments(list, 1, true);
    EXPECT_TRUE(filter.Passes("SHFE", "ag2606"));
}

// Counts of 0 and -1 and the null lists must add nothing, so the check below still fails.
TEST(MulticastFilter, NullAndCountsAtOrBelowZeroChangeNothing) {
    CQometMulticastFilter filter;
    char a[] = "ag2606";
    char* list[] = {a, nullptr};
    filter.SetInstruments(list, 0, true);
    filter.SetInstruments(list, -1, true);
    filter.SetInstruments(nullptr, 2, true);
    filter.SetExchanges(nullptr, 1, true);
    EXPECT_FALSE(filter.Passes("", "ag2606"));
    // A null element is the empty identifier.
    filter.SetInstruments(list, 2, true);
    EXPECT_TRUE(filter.Passes("", ""));
}

// A 100-character identifier is kept as its first 80 characters: 80 x's match it, 79 do not.
TEST(MulticastFilter, KeysAreCutToTheFieldWidths) {
    CQometMulticastFilter filter;
    std::string longId(100, 'x');
    std::vector<char> text(longId.begin(), longId.end());
    text.push_back('\0');
    char* list[] = {text.data()};
    filter.SetInstruments(list, 1, true);
    EXPECT_TRUE(filter.Passes("", std::string(80, 'x').c_str()));
    EXPECT_FALSE(filter.Passes("", std::string(79, 'x').c_str()));
}

// Application threads flip entries while the receiver's thread tests records.
TEST(MulticastFilter, ChangedWhileRead) {
    CQometMulticastFilter filter;
    // The reader polls stop, and the join comes before the final check, so nothing reads the
    // filter while it is asserted.
    std::atomic<bool> stop(false);
    std::thread reader([&] {
        while (!stop.load()) filter.Passes("SHFE", "ag2606");
    });
    char a[] = "ag2606";
    char* list[] = {a};
    CQometMoxlExchangeField exchange = Exchange("SHFE");
    // The last round, i = 1999, leaves the final state: 1999 % 2 = 1 unsubscribes the instrument,
    // 1999 % 3 = 1 unsubscribes the exchange, and 1999 % 100 = 99 skips ClearAll, so the final
    // check expects false.
    for (int i = 0; i < 2000; ++i) {
        filter.SetInstruments(list, 1, i % 2 == 0);
        filter.SetExchanges(&exchange, 1, i % 3 == 0);
        if (i % 100 == 0) filter.ClearAll();
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(filter.Passes("SHFE", "ag2606"));
}

}  // namespace
