/*
 * Checks CTimerHeap against firing times, re-arming, removal and the wrap and re-base of its
 * 32-bit millisecond clock. Most tests drive a bare heap through THeapFixture with a synthetic
 * clock. Some go through the timer queue of a CSelectReactor that is never started, so the
 * handlers' own SetTimer and KillTimer reach the heap. CTimerProbe appends each firing to a log
 * that the test owns. ExpireAt clears that log before each pass, so its result holds that pass
 * alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "event/SelectReactor.h"
#include "event/TimerHeap.h"

namespace {

// As a std::pair it orders by tag and then id, so sorted logs compare equal whatever order the
// heap fires in.
typedef std::pair<int, int> TFiring;  // handler tag, timer id

// Logs its firings; may kill or re-set a timer from inside OnTimer.
class CTimerProbe : public CEventHandler {
public:
    CTimerProbe(CReactor* reactor, int tag, std::vector<TFiring>* log)
        : CEventHandler(reactor), m_tag(tag), m_log(log) {}
    // The firing is logged before any kill or reset, so it is recorded even when the handler
    // removes or re-arms its timer here.
    void OnTimer(int id) override {
        m_log->push_back({m_tag, id});
        if (killOnFire) KillTimer(id);
        if (resetOnFire > 0) SetTimer(id, resetOnFire);
    }
    bool killOnFire = false;
    int resetOnFire = 0;

private:
    int m_tag;
    std::vector<TFiring>* m_log;
};

// The heap driven with a synthetic clock, starting from an arbitrary base.
struct THeapFixture {
    // ExpireAt adds its offset to base in unsigned arithmetic, so offsets that pass 2^32 wrap the
    // heap's clock just as a real tick count would.
    explicit THeapFixture(unsigned base) : heap(base), base(base) {}
    // Sets a timer the way the dispatcher does: replaces the one with the same id.
    void Set(CEventHandler* h, int id, int ms) {
        heap.RemoveTimer(h, id);
        heap.RegisterTimer(h, id, ms);
    }
    std::vector<TFiring> ExpireAt(unsigned offset) {
        log.clear();
        heap.Expire(base + offset);
        return log;
    }
    CTimerHeap heap;
    unsigned base;
    std::vector<TFiring> log;
};

TEST(TimerHeapTest, FiresAtItsIntervalThenCountsFromTheFiringPass) {
    // The base lies 1024 ms below 2^32, so every pass from offset 1999 on runs after the wrap.
    THeapFixture f(0xFFFFFC00u);  // the clock wraps during the test
    CTimerProbe probe(nullptr, 1, &f.log);
    f.Set(&probe, 7, 1000);
    // At 1000 the timer fires and re-arms for 2000. At 2500, late, it fires once and re-arms from
    // that pass, for 3500 and not 3000. At 9000, many intervals late, it still fires only once.
    const struct {
        unsigned at;
        size_t firings;
    } passes[] = {{999, 0},  {1000, 1}, {1999, 0}, {2500, 1},
                  {3499, 0}, {3500, 1}, {9000, 1}, {9001, 0}};
    for (const auto& p : passes) {
        EXPECT_EQ(p.firings, f.ExpireAt(p.at).size()) << "at " << p.at;
        EXPECT_FALSE(f.heap.CheckExpire(0)) << "re-armed into the future";
    }
}

TEST(TimerHeapTest, KillByIdOrAll) {
    struct Case {
        int killId;
        std::vector<TFiring> expected;
    };
    // Id 0 removes all of a's timers; id 3 matches none, so all three still fire.
    const Case cases[] = {
        {1, {{1, 2}, {2, 1}}},
        {0, {{2, 1}}},
        {3, {{1, 1}, {1, 2}, {2, 1}}},
    };
    for (const Case& c : cases) {
        THeapFixture f(5000);
        CTimerProbe a(nullptr, 1, &f.log), b(nullptr, 2, &f.log);
        f.Set(&a, 1, 100);
        f.Set(&a, 2, 100);
        f.Set(&b, 1, 100);
        // Only the given handler's timers are touched; b's timer of the same id survives every
        // case.
        f.heap.RemoveTimer(&a, c.killId);
        std::vector<TFiring> fired = f.ExpireAt(100);
        std::sort(fired.begin(), fired.end());
        EXPECT_EQ(c.expected, fired) << "kill " << c.killId;
    }
}

TEST(TimerHeapTest, SetTimerOfTheSameIdReplacesIt) {
    CSelectReactor reactor;  // not started: its timer queue is driven by hand
    // The cast checks that the reactor's timer queue really is a heap, so Expire and GetBase can
    // be called on it.
    CTimerHeap* heap = dynamic_cast<CTimerHeap*>(reactor.GetTimerQueue());
    ASSERT_NE(nullptr, heap);
    std::vector<TFiring> log;
    CTimerProbe probe(&reactor, 1, &log);
    probe.SetTimer(5, 100);
    probe.SetTimer(5, 2000);
    // Only the 2000 ms setting is live: nothing fires at 1999. Re-armed from 2000, it fires again
    // at 4000.
    heap->Expire(heap->GetBase() + 1999);
    EXPECT_TRUE(log.empty());
    heap->Expire(heap->GetBase() + 2000);
    EXPECT_EQ((std::vector<TFiring>{{1, 5}}), log);
    heap->Expire(heap->GetBase() + 4000);
    EXPECT_EQ(2u, log.size());
    probe.KillTimer(5);
    heap->Expire(heap->GetBase() + 10000);
    EXPECT_EQ(2u, log.size());
}

TEST(TimerHeapTest, KillOrResetInsideOnTimerActsOnTheRearmedTimer) {
    CSelectReactor reactor;  // not started: its timer queue is driven by hand
    CTimerHeap* heap = dynamic_cast<CTimerHeap*>(reactor.GetTimerQueue());
    ASSERT_NE(nullptr, heap);
    std::vector<TFiring> log;
    CTimerProbe killer(&reactor, 1, &log), resetter(&reactor, 2, &log);
    killer.killOnFire = true;
    resetter.resetOnFire = 500;
    // Both fire at 10. The killer's KillTimer inside OnTimer removes its re-armed timer for good.
    // The resetter's SetTimer re-arms from the pass at 10, so it fires at 510 and then at 1010.
    killer.SetTimer(1, 10);
    resetter.SetTimer(1, 10);
    const struct {
        unsigned at;
        std::vector<TFiring> fired;
    } passes[] = {{10, {{1, 1}, {2, 1}}}, {20, {}},   {509, {}},
                  {510, {{2, 1}}},        {1009, {}}, {1010, {{2, 1}}}};
    for (const auto& p : passes) {
        log.clear();
        heap->Expire(heap->GetBase() + p.at);
        std::sort(log.begin(), log.end());
        EXPECT_EQ(p.fired, log) << "at " << p.at;
    }
}

TEST(TimerHeapTest, ZeroIntervalFiresAtMostOncePerNodeHeldAtTheStart) {
    THeapFixture f(77);
    CTimerProbe zero(nullptr, 1, &f.log), far(nullptr, 2, &f.log);
    // A zero interval re-arms at the current time, so every pass at the same time fires it again.
    f.Set(&zero, 1, 0);
    EXPECT_EQ(1u, f.ExpireAt(0).size());
    EXPECT_TRUE(f.heap.CheckExpire(0)) << "re-armed at the current time";
    EXPECT_EQ(1u, f.ExpireAt(0).size());
    f.Set(&far, 1, 100000);
    f.Set(&far, 2, 100000);
    EXPECT_EQ(3u, f.ExpireAt(1).size()) << "three nodes held: the zero timer fires three times";
}

TEST(TimerHeapTest, RebaseAfterADayKeepsRemainingTimesAndFiresOverdueOnes) {
    // One day in milliseconds; passing it makes the heap re-base its clock to 0.
    const unsigned day = 86400000u;
    THeapFixture f(0xF0000000u);
    CTimerProbe probe(nullptr, 1, &f.log);
    f.Set(&probe, 1, 50000000);  // overdue at the re-base
    f.Set(&probe, 2, day + 600);
    // The pass at day+300 re-bases, so current time becomes 0 and base moves by day+300. Timer 1
    // is overdue and fires, then re-arms 50000000 ms after that pass. Timer 2 keeps its remaining
    // 300 ms.
    EXPECT_EQ((std::vector<TFiring>{{1, 1}}), f.ExpireAt(day + 300));
    EXPECT_EQ(0u, f.heap.GetCurrentTime());
    EXPECT_EQ(f.base + day + 300, f.heap.GetBase());
    EXPECT_TRUE(f.ExpireAt(day + 599).empty());
    EXPECT_EQ((std::vector<TFiring>{{1, 2}}), f.ExpireAt(day + 600));
    EXPECT_EQ((std::vector<TFiring>{{1, 1}}), f.ExpireAt(day + 300 + 50000000));
}

TEST(TimerHeapTest, ExpireOnAnEmptyHeapOnlySynchronises) {
    THeapFixture f(100);
    EXPECT_TRUE(f.ExpireAt(5000).empty());
    EXPECT_EQ(5000u, f.heap.GetCurrentTime());
    // Even an empty heap re-bases once more than a day has passed.
    EXPECT_TRUE(f.ExpireAt(86400001u).empty());
    EXPECT_EQ(0u, f.heap.GetCurrentTime());
    EXPECT_EQ(100u + 86400001u, f.heap.GetBase());
    EXPECT_FALSE(f.heap.CheckExpire(0));
}

// Reference: absolute 64-bit times, a timer fires once per Expire when due and is re-armed from
// that Expire's time.
TEST(TimerHeapTest, AgreesWithAReferenceModel) {
    // The model keeps 64-bit absolute times that never wrap. ExpireAt's cast hands the heap the
    // same times taken modulo 2^32 from three bases: zero, just below the wrap and mid-range.
    // Seeding with base+1 makes each run repeat.
    for (unsigned base : {0u, 0xFFFFF000u, 0x80000000u}) {
        THeapFixture f(base);
        std::vector<CTimerProbe*> probes;
        for (int tag = 0; tag < 3; ++tag) probes.push_back(new CTimerProbe(nullptr, tag, &f.log));
        struct TModelTimer {
            int interval;
            unsigned long long due;
        };
        std::map<TFiring, TModelTimer> model;
        unsigned long long now = 0;
        std::mt19937 random(base + 1);
        const int intervals[] = {1, 5, 100, 1000, 60000, 3600000};
        const unsigned long long steps[] = {0, 1, 3, 50, 999, 1000, 5000, 86400000, 90000000};
        for (int op = 0; op < 20000; ++op) {
            int tag = static_cast<int>(random() % 3);
            int id = static_cast<int>(random() % 3) + 1;
            // A quarter of operations set a timer, a quarter remove one, and half advance the
            // clock.
            switch (random() % 4) {
                case 0: {
                    int ms = intervals[random() % 6];
                    f.Set(probes[static_cast<size_t>(tag)], id, ms);
                    model[{tag, id}] = {ms, now + static_cast<unsigned long long>(ms)};
                    break;
                }
                case 1:
                    // One remove in four uses id 0 and clears all three ids of that probe.
                    if (random() % 4 == 0) {
                        f.heap.RemoveTimer(probes[static_cast<size_t>(tag)], 0);
                        for (int i = 1; i <= 3; ++i) model.erase({tag, i});
                    } else {
                        f.heap.RemoveTimer(probes[static_cast<size_t>(tag)], id);
                        model.erase({tag, id});
                    }
                    break;
                default: {
                    size_t pick = random() % 100;
                    // Picks 0 to 96 choose among the first seven steps. Picks 97 to 99 choose a
                    // day or more, so about 3% of steps force a re-base.
                    unsigned long long step = steps[pick < 97 ? pick % 7 : 7 + pick % 2];
                    now += step;
                    std::vector<TFiring> expected;
                    // Each due timer fires once and re-arms from now, however many intervals it is
                    // late.
                    for (auto& entry : model) {
                        if (entry.second.due > now) continue;
                        expected.push_back(entry.first);
                        entry.second.due =
                            now + static_cast<unsigned long long>(entry.second.interval);
                    }
                    std::vector<TFiring> fired = f.ExpireAt(static_cast<unsigned>(now));
                    std::sort(fired.begin(), fired.end());
                    ASSERT_EQ(expected, fired) << "base " << base << " op " << op << " now " << now;
                }
            }
        }
        for (CTimerProbe* p : probes) delete p;
    }
}

}  // namespace

namespace {

// The reactor's wait: time to the earliest node, across a wrapping clock; a removed node counts
// by its expiry (it is dropped when due), never as due at once.
TEST(TimerHeapTest, WaitRunsToTheEarliestNode) {
    // The base lies 256 ms below 2^32, so the earliest expiry at 300 falls after the wrap.
    THeapFixture f(0xFFFFFF00u);
    std::vector<TFiring> log;
    CTimerProbe a(nullptr, 1, &log), b(nullptr, 2, &log);
    // An empty heap reports -1. Otherwise the wait is expiry minus now, floored at 0 once due.
    EXPECT_EQ(-1, f.heap.GetWaitMs(f.base));
    f.Set(&a, 1, 5000);
    f.Set(&b, 1, 300);
    const struct {
        unsigned at;
        int wait;
    } cases[] = {{0, 300}, {40, 260}, {299, 1}, {300, 0}, {1000, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.wait, f.heap.GetWaitMs(f.base + c.at)) << c.at;
    f.heap.RemoveTimer(&b, 1);
    EXPECT_EQ(300, f.heap.GetWaitMs(f.base));  // the removed node wakes the reactor once
    f.ExpireAt(300);                           // ... and goes
    EXPECT_EQ(4700, f.heap.GetWaitMs(f.base + 300));
    // Removing a leaves its node in place, so the wait still runs to its old expiry.
    f.heap.RemoveTimer(&a, 0);
    EXPECT_EQ(4700, f.heap.GetWaitMs(f.base + 300));
}

}  // namespace
