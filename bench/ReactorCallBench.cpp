// The latency of cancellable reactor calls sent from another thread to an owner whose reactor
// keeps sending itself events back to back (each holding the dispatcher's lock about 20 µs, in
// rounds of ten, every round posting the next), beside the same calls to an idle reactor
// measured in the same run. A call that meets the lock held waits for it; the numbers show
// whether the waiting call gets in between the reactor's holds and how soon after a release.
// Also the reactor's own cost of one self-sent event with nobody waiting, beside a raw
// recursive mutex lock and unlock. And calls that each meet one hold of 300 µs: the time from
// the release to the call's return.
//
// Printed: ns per self-sent event and per raw lock/unlock pair; the median and longest time after
// a single release; calls done, their median and longest latency (idle and busy) with the
// busy/idle ratio of the medians.
//
//   reactor_call_bench [--calls N] [--max-gap-us G] [--hold-us H] [--cap-s S]
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "event/ReactorCall.h"
#include "event/SelectReactor.h"

namespace {

const int EVENT_CALL = 1;       // the calls' event: returns at once
const int EVENT_ROUND = 2;      // self-sends SENDS_PER_ROUND holds, then posts the next round
const int EVENT_HOLD = 3;       // sent on the reactor's own thread: spins for the hold
const int EVENT_EMPTY = 4;      // sent on the reactor's own thread: nothing
const int EVENT_ONE_HOLD = 5;   // self-sends one EVENT_LONG_HOLD
const int EVENT_LONG_HOLD = 6;  // sent on the reactor's own thread: spins ONE_HOLD_NS
const uint64_t ONE_HOLD_NS = 300 * 1000;
const int SENDS_PER_ROUND = 10;

void SpinFor(uint64_t ns) {
    uint64_t until = NowNs() + ns;
    while (NowNs() < until) {
    }
}

class CBusyOwner : public CEventHandler {
public:
    CBusyOwner(CReactor* reactor, uint64_t holdNs) : CEventHandler(reactor), m_holdNs(holdNs) {}
    int HandleEvent(int id, DWORD, void*) override {
        switch (id) {
            case EVENT_CALL:
                return 1;
            case EVENT_ROUND:
                for (int i = 0; i < SENDS_PER_ROUND && busy.load(std::memory_order_relaxed); ++i)
                    SendEvent(EVENT_HOLD, 0, nullptr);
                if (busy.load(std::memory_order_relaxed)) PostEvent(EVENT_ROUND, 0, nullptr);
                return 0;
            case EVENT_HOLD:
                SpinFor(m_holdNs);
                return 0;
            case EVENT_ONE_HOLD:
                SendEvent(EVENT_LONG_HOLD, 0, nullptr);
                return 0;
            case EVENT_LONG_HOLD:
                holding = true;
                SpinFor(ONE_HOLD_NS);
                releasedAt = NowNs();
                return 0;
            default:
                return 0;
        }
    }
    std::atomic<bool> busy{false};
    std::atomic<bool> holding{false};
    std::atomic<uint64_t> releasedAt{0};  // just before the release of the last long hold

private:
    uint64_t m_holdNs;
};

struct TCallRun {
    std::vector<uint64_t> latencies;  // of the calls done, ns
    int sent = 0;
    double seconds = 0;
};

// Sends calls calls from a thread of its own, with a random gap of 0 to maxGapUs between them;
// after capS seconds the call still waiting is cancelled and no more are sent.
TCallRun SendCalls(CBusyOwner* owner, int calls, int maxGapUs, int capS, unsigned seed) {
    TCallRun run;
    CReactorCall call;
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> gap(0, maxGapUs);
        uint64_t start = NowNs();
        for (int i = 0; i < calls && !call.IsCancelled(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
            uint64_t before = NowNs();
            int result = call.Send(owner, EVENT_CALL, 0, nullptr);
            run.sent++;
            if (result == 1) run.latencies.push_back(NowNs() - before);
        }
        run.seconds = static_cast<double>(NowNs() - start) / 1e9;
        finished = true;
    });
    uint64_t deadline = NowNs() + static_cast<uint64_t>(capS) * 1000000000ull;
    while (!finished && NowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!finished) call.Cancel();
    caller.join();
    return run;
}

// Each call is sent while the reactor thread holds its lock once, ONE_HOLD_NS long; the samples
// are the times from the release to the call's return.
std::vector<uint64_t> CallsAfterOneHold(CBusyOwner* owner, int calls) {
    std::vector<uint64_t> afterRelease;
    CReactorCall call;
    for (int i = 0; i < calls; ++i) {
        owner->holding = false;
        owner->PostEvent(EVENT_ONE_HOLD, 0, nullptr);
        while (!owner->holding) {
        }
        call.Send(owner, EVENT_CALL, 0, nullptr);
        afterRelease.push_back(NowNs() - owner->releasedAt);
    }
    return afterRelease;
}

void PrintRun(const char* name, const TCallRun& run, int calls) {
    std::vector<uint64_t> sorted = run.latencies;
    std::sort(sorted.begin(), sorted.end());
    double median = Percentile(sorted, 0.5) / 1e6;
    double longest = sorted.empty() ? 0 : static_cast<double>(sorted.back()) / 1e6;
    std::printf("%-5s calls done %3zu of %d in %6.2f s  median %8.3f ms  longest %8.3f ms\n", name,
                sorted.size(), calls, run.seconds, median, longest);
}

// Nanoseconds per self-sent empty event on the reactor's thread, nobody else taking the lock.
double SelfSendNs(CBusyOwner* owner, int sends) {
    double ns = 0;
    owner->RunOnReactor([&] {
        uint64_t start = NowNs();
        for (int i = 0; i < sends; ++i) owner->SendEvent(EVENT_EMPTY, 0, nullptr);
        ns = static_cast<double>(NowNs() - start) / sends;
    });
    return ns;
}

double RawLockNs(int pairs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    uint64_t start = NowNs();
    for (int i = 0; i < pairs; ++i) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    double ns = static_cast<double>(NowNs() - start) / pairs;
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attr);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 100;
    int maxGapUs = 2000;
    int holdUs = 20;
    int capS = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        int value = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, value);
        if (std::strcmp(argv[i], "--max-gap-us") == 0) maxGapUs = value;
        if (std::strcmp(argv[i], "--hold-us") == 0) holdUs = value;
        if (std::strcmp(argv[i], "--cap-s") == 0) capS = std::max(1, value);
    }

    CSelectReactor reactor;
    CBusyOwner owner(&reactor, static_cast<uint64_t>(holdUs) * 1000u);
    if (!reactor.Create()) return 1;

    // Interleaved blocks, so that both see the same load of the machine.
    const int blocks = 21;
    const int sends = 100000;
    std::vector<double> selfSend, rawLock, ratios;
    for (int i = 0; i < blocks; ++i) {
        selfSend.push_back(SelfSendNs(&owner, sends));
        rawLock.push_back(RawLockNs(sends));
        ratios.push_back(selfSend.back() / rawLock.back());
    }
    TSpread ratio = SpreadOf(ratios);
    std::printf(
        "self-sent event %.1f ns, raw recursive lock/unlock %.1f ns (medians of %d blocks;"
        " ratio min/median/max %.2f/%.2f/%.2f)\n",
        SpreadOf(selfSend).median, SpreadOf(rawLock).median, blocks, ratio.min, ratio.median,
        ratio.max);

    std::vector<uint64_t> afterOneHold = CallsAfterOneHold(&owner, calls);
    std::sort(afterOneHold.begin(), afterOneHold.end());
    std::printf("after one hold of %d us: median %.3f ms, longest %.3f ms from the release\n",
                static_cast<int>(ONE_HOLD_NS / 1000), Percentile(afterOneHold, 0.5) / 1e6,
                static_cast<double>(afterOneHold.back()) / 1e6);

    TCallRun idle = SendCalls(&owner, calls, maxGapUs, capS, 1);
    owner.busy = true;
    owner.PostEvent(EVENT_ROUND, 0, nullptr);
    TCallRun busy = SendCalls(&owner, calls, maxGapUs, capS, 1);
    owner.busy = false;

    std::printf("reactor sending itself events of %d us back to back, %d per round\n", holdUs,
                SENDS_PER_ROUND);
    PrintRun("idle", idle, calls);
    PrintRun("busy", busy, calls);
    double idleMedian = Percentile(idle.latencies, 0.5);
    if (idleMedian > 0 && !busy.latencies.empty())
        std::printf("busy/idle median ratio %.2f\n", Percentile(busy.latencies, 0.5) / idleMedian);

    reactor.Stop(0);
    reactor.Join();
    return 0;
}
