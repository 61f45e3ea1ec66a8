// The cost of one request call on the application thread, beside one raw write(2) of the same
// bytes, measured in interleaved blocks of the same run. The request call is what the engine
// does for an order insert on the dialog queue: take the request lock, prepare the request
// package, encode the order record through its descriptor, finish the package and append it to
// the queue. The raw baseline writes the finished package's bytes on a loopback TCP socket that a
// second thread drains. Between blocks the queue is emptied as the publisher would, outside the
// timing; the wake-up of the reactor belongs to the reactor and is not part of this call.
//
// Printed: ns per call of both and min/median/max of the block ratios call/write (target: at
// most 0.5).
//
//   request_call_bench [--blocks N] [--calls-per-block C]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "MoxData.h"
#include "MoxPackageIds.h"
#include "userapi_ka/QometMoxlRequestRoads.h"
#include "userapi_ka/QometMoxlUserSubscriber.h"

namespace {

typedef std::chrono::steady_clock TClock;

// A connected loopback TCP pair: [0] written by the benchmark, [1] drained by a thread.
bool LoopbackPair(int fds[2]) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fds[0], reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
    fds[1] = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fds[1] >= 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 20;
    int calls = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--calls-per-block") == 0)
            calls = std::min(QOMET_DIALOG_FLOW_MAX_WAITING, std::max(1, std::atoi(argv[i + 1])));
    }

    CQometMoxlUserSubscriber query(nullptr, QOMET_SERIES_QUERY, nullptr);
    CQometMoxlRequestRoads roads(&query);
    {
        CMutexGuard1 guard(roads.GetLock());
        roads.CreateDialogFlow();
    }
    CMOXInputOrderField order = {};
    std::strcpy(order.BrokerID, "9999");
    std::strcpy(order.InstrumentID, "rb2605");
    order.LimitPrice = 3650.0;
    order.VolumeTotalOriginal = 3;

    auto requestCall = [&](int requestId) {
        CMutexGuard1 guard(roads.GetLock());
        roads.Prepare(kTidReqOrderInsert, static_cast<DWORD>(requestId));
        roads.AppendRecord(CMOXInputOrderField::m_Describe, &order);
        return roads.RequestToDialogFlow();
    };
    // The same bytes for the baseline: one finished package.
    requestCall(0);
    std::vector<char> bytes(QOMET_DIALOG_FLOW_BLOCK_SIZE);
    int packageLength = roads.GetDialogFlow()->Get(0, bytes.data(), static_cast<int>(bytes.size()));
    int nextToDrain = 1;

    int fds[2];
    if (!LoopbackPair(fds)) {
        std::perror("loopback pair");
        return 1;
    }
    std::atomic<bool> done(false);
    std::thread drainer([&] {
        std::vector<char> sink(1 << 16);
        while (read(fds[1], sink.data(), sink.size()) > 0) {
        }
        done = true;
    });

    std::vector<double> callNs, writeNs, ratios;
    for (int block = 0; block < blocks; block++) {
        TClock::time_point start = TClock::now();
        for (int i = 0; i < calls; i++)
            if (requestCall(i) != 0) std::abort();
        double call =
            std::chrono::duration<double, std::nano>(TClock::now() - start).count() / calls;

        start = TClock::now();
        for (int i = 0; i < calls; i++)
            if (write(fds[0], bytes.data(), static_cast<size_t>(packageLength)) != packageLength)
                std::abort();
        double raw =
            std::chrono::duration<double, std::nano>(TClock::now() - start).count() / calls;

        // The publisher's part, untimed: every queued record is read and released.
        CQometMoxlUserDialogFlow* queue = roads.GetDialogFlow();
        while (nextToDrain < queue->GetCount())
            queue->Get(nextToDrain++, bytes.data(), static_cast<int>(bytes.size()));

        callNs.push_back(call);
        writeNs.push_back(raw);
        ratios.push_back(call / raw);
    }
    shutdown(fds[0], SHUT_WR);
    drainer.join();
    close(fds[0]);
    close(fds[1]);

    std::printf("request call (order insert, %d-byte package): median %.1f ns\n", packageLength,
                Median(callNs));
    std::printf("raw write(2) of the same bytes:               median %.1f ns\n", Median(writeNs));
    std::printf(
        "ratio call/write over %d blocks of %d: min %.3f median %.3f max %.3f "
        "(target <= 0.5)\n",
        blocks, calls, *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
        *std::max_element(ratios.begin(), ratios.end()));
    return done ? 0 : 1;
}
