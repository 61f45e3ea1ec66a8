// qomet_testfront_server: the local test front as a program, to test an application against on
// loopback. It listens on 127.0.0.1 and speaks the session conversation: the connection
// handshake with the private half of the handshake key, the authentication challenge and its
// check, and the login (with the query frequency). It answers as a front would the requests an
// application starts with (CFrontSessionAnswers: an order insert with the order as sent and an
// order return on the private topic, a subscription with the instruments subscribed, a position
// query with the positions in what the session ordered or subscribed, a logout once); every
// other request of the engine's operation table gets the table answer: its reply TID, the same
// request id, on the request's series (numbered when that is not 0), with the response
// information and two generated records of the reply's type. A request without a reply, or of a
// TID the table does not know, is not answered. It prints one line per connection event and per
// request (named as the package catalogue names it), and runs until SIGINT or SIGTERM, or for
// the given seconds. A session that has ended leaves nothing behind in it, so it serves any
// number of sessions (CFrontProgram).
//
// With --depth-feed, a client's market-data subscriptions start a depth feed of the instruments
// it has subscribed and not unsubscribed: whole records ("snapshot", 7 per package) or one whole
// record per instrument followed by increments ("increment"), at --depth-rate packages per
// second (0: as fast as the connection takes), until the client goes; with every instrument
// unsubscribed, it pauses. With --private-rate and --public-rate it publishes numbered records
// on the private topic (trading notices) and the public topic (bulletins) at that many a second,
// so that an application can test its resume after a restart.
//
// With --udp-rate N the front's UDP side runs on the same port: it answers the UDP login and
// sends the last UDP peer N depth text records a second (0: logins only) of the instruments
// subscribed so far. With --multicast GROUP:PORT a market-data subscription is answered with the
// multicast group notice as well (sender 127.0.0.1:PORT), and N records a second go to the group
// from that address; loopback needs multicast for that (a network namespace of one's own).
//
// --help lists the options with their defaults. The keys default to the private halves of the
// project's test keys installed beside the program (share/qomet/test-keys), else to those of the
// test tree it was built from: a library built with another handshake key needs the front
// started with that key's private half. The authentication code is read from the first line of
// a file, so that it shows in no process list.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontProgram.h"

namespace {

std::atomic<bool> g_stop(false);

void OnSignal(int) {
    g_stop = true;
}

// One command-line option: its value goes to text or number.
struct TOption {
    const char* name;
    const char* value;  // the value's form in the usage
    std::string* text;  // or
    int* number;
    std::string meaning;  // with the default
};

void Usage(const std::vector<TOption>& options, FILE* to) {
    std::fprintf(to, "usage: qomet_testfront_server [OPTION VALUE]...\n");
    for (const TOption& option : options) {
        std::string left = std::string(option.name) + " " + option.value;
        std::fprintf(to, "  %-34s %s\n", left.c_str(), option.meaning.c_str());
    }
    std::fprintf(to, "  %-34s %s\n", "--help", "this list");
}

bool ParseNumber(const char* text, int* value) {
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 0 || number > 65535 * 1000L) return false;
    *value = static_cast<int>(number);
    return true;
}

// The folder of the installed test keys when the program runs from an installed tree (the
// keys are installed at QOMET_TESTFRONT_KEY_DIR relative to the program), else empty.
std::string InstalledKeyDir() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return std::string();
    std::string program(self, static_cast<size_t>(length));
    std::string relative = program.substr(0, program.rfind('/') + 1) + QOMET_TESTFRONT_KEY_DIR;
    char* real = realpath(relative.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string dir = real;
    std::free(real);
    return access((dir + "/handshake_private.pem").c_str(), R_OK) == 0 ? dir : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int seconds = 0;
    int queryFreq = -1;
    int version = 16;
    int depthRate = 0;
    int udpRate = -1;
    int privateRate = 0;
    int publicRate = 0;
    std::string multicast;
    std::string depthFeed;
    std::string keyDir = InstalledKeyDir();
    std::string handshakeKey =
        keyDir.empty() ? CFrontKeys::DefaultHandshakeKeyPath() : keyDir + "/handshake_private.pem";
    std::string collectKey =
        keyDir.empty() ? CFrontKeys::DefaultCollectKeyPath() : keyDir + "/collect_private.pem";
    std::string collectAesKey =
        keyDir.empty() ? CFrontKeys::DefaultCollectAesKeyPath() : keyDir + "/collect_aes.key";
    std::string authCodeFile;
    testfront::TConversationSettings settings;
    const std::vector<TOption> options = {
        {"--port", "N", nullptr, &port, "port on 127.0.0.1; 0 (default): one the system picks"},
        {"--seconds", "N", nullptr, &seconds,
         "stop after N seconds; 0 (default): at SIGINT or SIGTERM"},
        {"--handshake-key", "PEM", &handshakeKey, nullptr,
         "private half of the handshake key; default " + handshakeKey},
        {"--collect-key", "PEM", &collectKey, nullptr,
         "private half of the terminal-information key; default " + collectKey},
        {"--collect-aes-key", "FILE", &collectAesKey, nullptr,
         "terminal-information AES key, 32 hexadecimal digits; default " + collectAesKey},
        {"--auth-code-file", "FILE", &authCodeFile, nullptr,
         "the application's authentication code, first line of FILE; default code " +
             settings.authCode},
        {"--trading-day", "YYYYMMDD", &settings.tradingDay, nullptr,
         "trading day of the login replies; default " + settings.tradingDay},
        {"--query-freq", "N", nullptr, &queryFreq,
         "query frequency the login reply carries; default: none carried"},
        {"--version", "15|16", nullptr, &version, "header version of the replies; default 16"},
        {"--depth-feed", "snapshot|increment", &depthFeed, nullptr,
         "depth feed of the subscribed instruments; default: none"},
        {"--depth-rate", "N", nullptr, &depthRate,
         "depth feed packages a second; 0 (default): as fast as the connection takes"},
        {"--private-rate", "N", nullptr, &privateRate,
         "numbered trading notices a second on the private topic; default 0"},
        {"--public-rate", "N", nullptr, &publicRate,
         "numbered bulletins a second on the public topic; default 0"},
        {"--udp-rate", "N", nullptr, &udpRate,
         "UDP side on the same port, N depth records a second; default: no UDP side"},
        {"--multicast", "GROUP:PORT", &multicast, nullptr,
         "depth records to this group, announced on subscription; default: none"},
    };
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(options, stdout);
            return 0;
        }
        const TOption* option = nullptr;
        for (const TOption& candidate : options)
            if (std::strcmp(argv[i], candidate.name) == 0) option = &candidate;
        bool good = option != nullptr && i + 1 < argc;
        if (good && option->number != nullptr) good = ParseNumber(argv[i + 1], option->number);
        if (good && option->text != nullptr) *option->text = argv[i + 1];
        if (!good || port > 65535 || (version != 15 && version != 16) ||
            settings.tradingDay.size() != 8 ||
            (!depthFeed.empty() && depthFeed != "snapshot" && depthFeed != "increment")) {
            Usage(options, stderr);
            return 2;
        }
    }
    CFrontKeys keys;
    std::string error;
    if (!keys.Load(handshakeKey, collectKey, collectAesKey, &error)) {
        std::printf("cannot load the keys: %s\n", error.c_str());
        return 1;
    }
    std::printf("qomet test front keys: handshake %s, collect %s, AES %s\n", handshakeKey.c_str(),
                collectKey.c_str(), collectAesKey.c_str());
    if (!authCodeFile.empty()) {
        std::ifstream file(authCodeFile);
        if (!file || !std::getline(file, settings.authCode)) {
            std::printf("cannot read the authentication code from %s\n", authCodeFile.c_str());
            return 1;
        }
    }
    testfront::TFrontProgramSettings program;
    program.conversation = settings;
    program.conversation.keys = &keys;
    program.conversation.queryFreq = queryFreq;
    program.conversation.version = static_cast<unsigned char>(version);
    program.depthFeed = depthFeed;
    program.depthRate = depthRate;
    program.privateRate = privateRate;
    program.publicRate = publicRate;
    if (!multicast.empty()) {
        size_t colon = multicast.find(':');
        if (colon == std::string::npos || colon > 15 ||
            !ParseNumber(multicast.c_str() + colon + 1, &program.groupPort) ||
            program.groupPort == 0 || program.groupPort > 65535) {
            Usage(options, stderr);
            return 2;
        }
        program.groupIp = multicast.substr(0, colon);
        if (udpRate < 0) udpRate = 0;
    }
    program.udpRate = udpRate;
    testfront::CFrontProgram front(program, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!front.Start(port)) return 1;

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    for (int tenths = 0; !g_stop && (seconds == 0 || tenths < seconds * 10); tenths++) {
        usleep(100000);
        front.Tick(tenths);
    }
    front.Stop();
    std::printf("qomet test front stopped\n");
    return 0;
}
