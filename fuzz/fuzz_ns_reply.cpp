// Feeds arbitrary bytes to the name-server reply parser whole and cut into chunks (the chunk
// lengths taken from the input itself) and checks that both find the same fronts and end in the
// same state, that the limits per reply hold, and that every front location it yields parses,
// directly and through a proxied name server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nameserver/NsReplyParser.h"
#include "network/ServiceName.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> Locations(const std::vector<TNsFront>& fronts,
                                   const CServiceName* nameServer) {
    std::vector<std::string> out;
    for (const TNsFront& front : fronts) {
        char text[NS_LOCATION_SIZE];
        if (!FormatNsFrontLocation(front, nameServer, text, sizeof(text))) {
            Check(front.ipv6 && nameServer != nullptr);
            out.push_back("-");
            continue;
        }
        CServiceName parsed(text);
        Check(parsed.IsValid());
        Check(parsed.GetPort() == front.port);
        out.push_back(text);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the chunk lengths; the rest is the reply.
    unsigned seed = data[0];
    const uint8_t* reply = data + 1;
    size_t length = size - 1;

    CNsReplyParser whole;
    std::vector<TNsFront> wholeFronts;
    whole.Feed(reply, length, &wholeFronts);

    CNsReplyParser chunked;
    std::vector<TNsFront> chunkFronts;
    size_t at = 0;
    size_t step = 0;
    while (at < length) {
        size_t chunk = 1 + (reply[step % length] + seed * step) % 23;
        if (chunk > length - at) chunk = length - at;
        chunked.Feed(reply + at, chunk, &chunkFronts);
        at += chunk;
        step++;
    }

    Check(wholeFronts.size() <= static_cast<size_t>(NS_MAX_FRONTS_PER_REPLY));
    Check(whole.HeaderSeen() == chunked.HeaderSeen());
    Check(whole.AtReplyEnd() == chunked.AtReplyEnd());
    Check(whole.IsCapped() == chunked.IsCapped());
    static const CServiceName proxied("socks5://ns:41200/user:pw@127.0.0.1:1080");
    Check(Locations(wholeFronts, nullptr) == Locations(chunkFronts, nullptr));
    Check(Locations(wholeFronts, &proxied) == Locations(chunkFronts, &proxied));
    return 0;
}
