// qomet_testfront_server: the local test front as a program, for trying a client by hand. It
// listens on 127.0.0.1 and speaks the session conversation: the connection handshake with the
// private half of the handshake key, the authentication challenge and its check, and the login
// (with the query frequency). Every other request of the engine's operation table is answered as
// the table says: its reply TID, the same request id, on the request's series (numbered when that
// is not 0), with the response information and two generated records of the reply's type; a
// request without a reply, or of a TID the table does not know, is not answered. It prints one
// line per connection event and per request, and runs until SIGINT or SIGTERM, or for the given
// seconds. With --depth-feed, a market-data subscription (0x4401) starts a depth
// feed of the subscribed instruments to that client: whole records ("snapshot", 7 per package)
// or one whole record per instrument followed by increments ("increment"), at --depth-rate
// packages per second (0: as fast as the connection takes), until the client goes.
//
// With --udp-rate N the front's UDP side runs on the same port: it answers the UDP login and
// sends the last UDP peer N depth text records a second (0: logins only) of the instruments
// subscribed so far. With --multicast GROUP:PORT a market-data subscription is answered with the
// multicast group notice as well (sender 127.0.0.1:PORT), and N records a second go to the group
// from that address; loopback needs multicast for that (a network namespace of one's own).
//
//   qomet_testfront_server [--port N] [--seconds N] [--handshake-key PEM] [--collect-key PEM]
//                          [--collect-aes-key FILE] [--auth-code-file FILE]
//                          [--trading-day YYYYMMDD] [--query-freq N] [--version 15|16]
//                          [--depth-feed snapshot|increment] [--depth-rate N]
//                          [--udp-rate N] [--multicast GROUP:PORT]
//
// Port 0 (the default) lets the system pick one; the first line printed names it. The keys
// default to the private halves of the test tree (the build settings
// QOMET_TEST_HANDSHAKE_PRIVATE_KEY, QOMET_TEST_COLLECT_PRIVATE_KEY, QOMET_COLLECT_AES_KEY): a
// library built with another handshake key needs the front started with that key's private
// half. The authentication code is read from the first line of a file, so that it shows in no
// process list.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "TestFront.h"
#include "TestFrontUdp.h"

namespace {

std::atomic<bool> g_stop(false);

void OnSignal(int) {
    g_stop = true;
}

void Usage() {
    std::printf(
        "usage: qomet_testfront_server [--port N] [--seconds N] [--handshake-key PEM]\n"
        "         [--collect-key PEM] [--collect-aes-key FILE] [--auth-code-file FILE]\n"
        "         [--trading-day YYYYMMDD] [--query-freq N] [--version 15|16]\n"
        "         [--depth-feed snapshot|increment] [--depth-rate N]\n"
        "         [--udp-rate N] [--multicast GROUP:PORT]\n");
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
    int queryFreq = -1;
    int version = 16;
    int depthRate = 0;
    int udpRate = -1;
    std::string multicast;
    std::string depthFeed;
    std::string handshakeKey = CFrontKeys::DefaultHandshakeKeyPath();
    std::string collectKey = CFrontKeys::DefaultCollectKeyPath();
    std::string collectAesKey = CFrontKeys::DefaultCollectAesKeyPath();
    std::string authCodeFile;
    testfront::TConversationSettings settings;
    for (int i = 1; i < argc; i += 2) {
        int* number = nullptr;
        std::string* text = nullptr;
        if (std::strcmp(argv[i], "--port") == 0) number = &port;
        if (std::strcmp(argv[i], "--seconds") == 0) number = &seconds;
        if (std::strcmp(argv[i], "--query-freq") == 0) number = &queryFreq;
        if (std::strcmp(argv[i], "--version") == 0) number = &version;
        if (std::strcmp(argv[i], "--depth-rate") == 0) number = &depthRate;
        if (std::strcmp(argv[i], "--depth-feed") == 0) text = &depthFeed;
        if (std::strcmp(argv[i], "--udp-rate") == 0) number = &udpRate;
        if (std::strcmp(argv[i], "--multicast") == 0) text = &multicast;
        if (std::strcmp(argv[i], "--handshake-key") == 0) text = &handshakeKey;
        if (std::strcmp(argv[i], "--collect-key") == 0) text = &collectKey;
        if (std::strcmp(argv[i], "--collect-aes-key") == 0) text = &collectAesKey;
        if (std::strcmp(argv[i], "--auth-code-file") == 0) text = &authCodeFile;
        if (std::strcmp(argv[i], "--trading-day") == 0) text = &settings.tradingDay;
        bool good = i + 1 < argc && (number != nullptr || text != nullptr);
        if (good && number != nullptr) good = ParseNumber(argv[i + 1], number);
        if (good && text != nullptr) *text = argv[i + 1];
        if (!good || port > 65535 || (version != 15 && version != 16) ||
            settings.tradingDay.size() != 8 ||
            (!depthFeed.empty() && depthFeed != "snapshot" && depthFeed != "increment")) {
            Usage();
            return 2;
        }
    }

    CFrontKeys keys;
    std::string error;
    if (!keys.Load(handshakeKey, collectKey, collectAesKey, &error)) {
        std::printf("cannot load the keys: %s\n", error.c_str());
        return 1;
    }
    if (!authCodeFile.empty()) {
        std::ifstream file(authCodeFile);
        if (!file || !std::getline(file, settings.authCode)) {
            std::printf("cannot read the authentication code from %s\n", authCodeFile.c_str());
            return 1;
        }
    }
    settings.keys = &keys;
    settings.queryFreq = queryFreq;
    settings.version = static_cast<unsigned char>(version);
    testfront::CFrontConversation conversation(settings);

    testfront::CTestFront front;
    front.SetConversation(&conversation);
    front.SetLog([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    // The depth feeds, one per subscribing client; started on the reactor thread by the
    // script, stopped here before the front stops.
    std::mutex feedsLock;
    std::map<int, std::unique_ptr<testfront::CFrontDepthFeed>> feeds;
    bool feedsClosed = false;
    // UDP and multicast: the instruments subscribed so far (guarded by feedsLock).
    std::vector<std::string> udpInstruments;
    std::string groupIp;
    int groupPort = 0;
    if (!multicast.empty()) {
        size_t colon = multicast.find(':');
        if (colon == std::string::npos || colon > 15 ||
            !ParseNumber(multicast.c_str() + colon + 1, &groupPort) || groupPort == 0 ||
            groupPort > 65535) {
            Usage();
            return 2;
        }
        groupIp = multicast.substr(0, colon);
        if (udpRate < 0) udpRate = 0;
    }
    front.SetScript([&](int client, const testfront::TFrontPackage& request) {
        if (udpRate >= 0 && request.tid == 0x4401) {
            std::lock_guard<std::mutex> guard(feedsLock);
            for (const CMOXSpecificInstrumentField& instrument :
                 testfront::RecordsOf<CMOXSpecificInstrumentField>(request))
                udpInstruments.push_back(instrument.InstrumentID);
        }
        if (!groupIp.empty() && request.tid == 0x4401) {
            CMOXMulticastGroupInfoField group = {};
            std::strncpy(group.GroupIP, groupIp.c_str(), sizeof(group.GroupIP) - 1);
            group.GroupPort = groupPort;
            std::strcpy(group.SourceIP, "127.0.0.1");
            testfront::TFrontPackage notice = testfront::MakePackage(0x3012);
            testfront::AddRecord(notice, group);
            front.Send(client, notice);
        }
        if (!depthFeed.empty() && request.tid == 0x4401) {
            testfront::TDepthFeedSettings feed;
            for (const CMOXSpecificInstrumentField& instrument :
                 testfront::RecordsOf<CMOXSpecificInstrumentField>(request))
                feed.instruments.push_back(instrument.InstrumentID);
            feed.increments = depthFeed == "increment";
            feed.packagesPerSecond = depthRate;
            std::lock_guard<std::mutex> guard(feedsLock);
            std::unique_ptr<testfront::CFrontDepthFeed>& running = feeds[client];
            if (!feedsClosed && running == nullptr && !feed.instruments.empty()) {
                running.reset(new testfront::CFrontDepthFeed(&front, client, feed));
                running->Start();
            }
        }
        std::printf("client %d request tid=0x%08x series=%u sequence=%u request id=%u fields=%zu\n",
                    client, request.tid, request.series, request.sequence, request.requestId,
                    request.fields.size());
        std::fflush(stdout);
        return testfront::TableAnswer(request);
    });
    if (!front.Start(port)) {
        std::printf("cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("qomet test front listening on 127.0.0.1:%d\n", front.GetPort());
    std::fflush(stdout);
    testfront::CTestFrontUdp udp;
    testfront::CTestFrontMulticast group;
    if (udpRate >= 0 && groupIp.empty() && !udp.Start(front.GetPort())) {
        std::printf("cannot bind UDP 127.0.0.1:%d\n", front.GetPort());
        return 1;
    }
    if (!groupIp.empty() && !group.Open("127.0.0.1", groupIp, groupPort)) {
        std::printf("cannot send to the group %s:%d from 127.0.0.1\n", groupIp.c_str(), groupPort);
        return 1;
    }
    int tick = 0;

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    for (int tenths = 0; !g_stop && (seconds == 0 || tenths < seconds * 10); tenths++) {
        usleep(100000);
        std::vector<std::string> instruments;
        {
            std::lock_guard<std::mutex> guard(feedsLock);
            instruments = udpInstruments;
        }
        // udpRate records a second, spread over the tenths.
        for (int n = udpRate * tenths / 10;
             udpRate > 0 && !instruments.empty() && n < udpRate * (tenths + 1) / 10; n++, tick++) {
            CMOXDepthMarketDataField record = testfront::MakeDepthRecord(
                instruments[static_cast<size_t>(tick) % instruments.size()], tick);
            if (groupIp.empty())
                udp.SendDepth(tick, record);
            else
                group.SendDepth(tick, record);
        }
    }
    // Stopped outside the lock: a feed's thread waits for the reactor, which may be waiting
    // for the lock in the script.
    std::map<int, std::unique_ptr<testfront::CFrontDepthFeed>> stopping;
    {
        std::lock_guard<std::mutex> guard(feedsLock);
        feedsClosed = true;
        stopping.swap(feeds);
    }
    stopping.clear();
    front.Stop();
    std::printf("qomet test front stopped\n");
    return 0;
}
