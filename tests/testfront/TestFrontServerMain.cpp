// qomet_testfront_server: the local test front as a program, for trying a client by hand. It
// listens on 127.0.0.1, answers every request with the request's TID + 1, the same fields and
// the same request id (numbered on the request's series when that is not 0), prints one line per
// connection event and per request, and runs until SIGINT or SIGTERM, or for the given seconds.
//
//   qomet_testfront_server [--port N] [--seconds N]
//
// Port 0 (the default) lets the system pick one; the first line printed names it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestFront.h"

namespace {

std::atomic<bool> g_stop(false);

void OnSignal(int) {
    g_stop = true;
}

void Usage() {
    std::printf("usage: qomet_testfront_server [--port N] [--seconds N]\n");
}

bool ParseNumber(const char* text, int* value) {
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 0 || number > 65535 * 1000L) return false;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int seconds = 0;
    for (int i = 1; i < argc; i += 2) {
        int* target = nullptr;
        if (std::strcmp(argv[i], "--port") == 0) target = &port;
        if (std::strcmp(argv[i], "--seconds") == 0) target = &seconds;
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], target) ||
            (target == &port && port > 65535)) {
            Usage();
            return 2;
        }
    }

    testfront::CTestFront front;
    front.SetLog([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    front.SetScript([](int client, const testfront::TFrontPackage& request) {
        std::printf("client %d request tid=0x%08x series=%u sequence=%u request id=%u fields=%zu\n",
                    client, request.tid, request.series, request.sequence, request.requestId,
                    request.fields.size());
        std::fflush(stdout);
        testfront::TFrontPackage reply = request;
        reply.tid = request.tid + 1;
        reply.chain = 'L';
        return std::vector<testfront::TFrontPackage>{reply};
    });
    if (!front.Start(port)) {
        std::printf("cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("qomet test front listening on 127.0.0.1:%d\n", front.GetPort());
    std::fflush(stdout);

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    for (int tenths = 0; !g_stop && (seconds == 0 || tenths < seconds * 10); tenths++)
        usleep(100000);
    front.Stop();
    std::printf("qomet test front stopped\n");
    return 0;
}
