// The name-server reply parser and the front locations it yields. Replies are written byte by
// byte from the reply layout: group type, count, then 6-byte IPv4 or 18-byte IPv6 records whose
// port is little-endian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nameserver/NsReplyParser.h"
#include "network/ServiceName.h"

namespace {

// Each int is cut to a char, so 0x80 or -1 give the matching single byte.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

// The port is written low byte first: 443 gives 0xBB, 0x01.
std::string Ipv4(int a, int b, int c, int d, int port) {
    return Bytes({a, b, c, d, port & 0xFF, port >> 8});
}

// Fifteen zero bytes followed by a 1 make the 16-byte ::1 address, then the little-endian port.
std::string Ipv6Loopback(int port) {
    return std::string(15, '\0') + Bytes({1, port & 0xFF, port >> 8});
}

std::vector<std::string> Locations(const std::vector<TNsFront>& fronts,
                                   const CServiceName* nameServer = nullptr) {
    std::vector<std::string> out;
    for (const TNsFront& front : fronts) {
        char text[NS_LOCATION_SIZE];
        // "-" stands for a front that FormatNsFrontLocation refuses to name.
        out.push_back(FormatNsFrontLocation(front, nameServer, text, sizeof(text)) ? text : "-");
    }
    return out;
}

std::vector<TNsFront> FeedChunks(CNsReplyParser* parser, const std::string& reply,
                                 const std::vector<size_t>& cuts) {
    std::vector<TNsFront> fronts;
    size_t at = 0;
    // Cuts are ascending positions in the reply; each Feed gets the bytes from the last cut to
    // this one, and the fronts from every call pile up in one vector.
    for (size_t cut : cuts) {
        parser->Feed(reinterpret_cast<const unsigned char*>(reply.data()) + at, cut - at, &fronts);
        at = cut;
    }
    // The rest after the last cut is fed too, so an empty cut list means one Feed of the whole
    // reply.
    parser->Feed(reinterpret_cast<const unsigned char*>(reply.data()) + at, reply.size() - at,
                 &fronts);
    return fronts;
}

TEST(NsReplyParserTest, TwoIPv4RecordsWithLittleEndianPorts) {
    // 01 02, 10.0.0.1 port 443 (BB 01), 10.0.0.2 port 80 (50 00).
    std::string reply = Bytes({0x01, 0x02, 10, 0, 0, 1, 0xBB, 0x01, 10, 0, 0, 2, 0x50, 0x00});
    CNsReplyParser parser;
    std::vector<TNsFront> fronts = FeedChunks(&parser, reply, {});
    EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:443", "tcp://10.0.0.2:80"}),
              Locations(fronts));
    EXPECT_TRUE(parser.HeaderSeen());
    EXPECT_TRUE(parser.AtReplyEnd());
}

TEST(NsReplyParserTest, GroupTypeChoosesTheScheme) {
    struct {
        int type;
        bool ipv6;
        const char* location;
    } cases[] = {
        {0, false, "udp://10.0.0.9:9000"}, {1, false, "tcp://10.0.0.9:9000"},
        {2, false, "ssl://10.0.0.9:9000"}, {-1, false, "tcp://10.0.0.9:9000"},
        {3, true, "tcp6://::1:9000"},      {4, true, "ssl6://::1:9000"},
        {5, true, "tcp6://::1:9000"},      {127, true, "tcp6://::1:9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Masking with 0xFF turns type -1 into the single byte 0xFF, which the table expects to
        // name as tcp.
        std::string reply =
            Bytes({c.type & 0xFF, 1}) + (c.ipv6 ? Ipv6Loopback(9000) : Ipv4(10, 0, 0, 9, 9000));
        CNsReplyParser parser;
        EXPECT_EQ(std::vector<std::string>{c.location}, Locations(FeedChunks(&parser, reply, {})));
        EXPECT_TRUE(parser.AtReplyEnd());
    }
}

// Each byte is taken exactly once: every cut into two chunks, and one byte per chunk, give the
// fronts of the whole reply.
TEST(NsReplyParserTest, ChunkedFeedingGivesTheSameFronts) {
    // Four groups: type 1 with two IPv4 records, an empty type-5 group, type 4 with one IPv6
    // record, and type 2 with one IPv4 record, giving four fronts.
    std::string reply = Bytes({1, 2}) + Ipv4(10, 0, 0, 1, 443) + Ipv4(10, 0, 0, 2, 80) +
                        Bytes({5, 0}) + Bytes({4, 1}) + Ipv6Loopback(41205) + Bytes({2, 1}) +
                        Ipv4(127, 0, 0, 1, 41206);
    CNsReplyParser whole;
    std::vector<std::string> expected = Locations(FeedChunks(&whole, reply, {}));
    ASSERT_EQ(4u, expected.size());
    // Every split point between the first and last byte is tried, including cuts inside headers
    // and records.
    for (size_t cut = 1; cut < reply.size(); cut++) {
        SCOPED_TRACE(cut);
        CNsReplyParser parser;
        EXPECT_EQ(expected, Locations(FeedChunks(&parser, reply, {cut})));
    }
    // Cutting at every position feeds the reply one byte per Feed call.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < reply.size(); cut++) everyByte.push_back(cut);
    CNsReplyParser parser;
    EXPECT_EQ(expected, Locations(FeedChunks(&parser, reply, everyByte)));
    EXPECT_TRUE(parser.AtReplyEnd());
}

TEST(NsReplyParserTest, ReplyEnd) {
    struct {
        const char* name;
        std::string bytes;
        bool headerSeen;
        bool atEnd;
        size_t fronts;
    } cases[] = {
        {"one byte", Bytes({1}), false, false, 0},
        {"empty first group", Bytes({1, 0}), true, true, 0},
        {"negative count", Bytes({1, 0x80}), true, true, 0},
        {"two of three records", Bytes({1, 3}) + Ipv4(1, 2, 3, 4, 5) + Ipv4(1, 2, 3, 4, 6), true,
         false, 2},
        {"inside a record", Bytes({1, 1, 10, 0}), true, false, 0},
        {"a byte of the next header", Bytes({1, 1}) + Ipv4(1, 2, 3, 4, 5) + Bytes({1}), true, false,
         1},
    };
    // A count byte of 0 or 0x80 ends the reply at once; running out of input inside a record or a
    // header leaves it unfinished, keeping the fronts already whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNsReplyParser parser;
        EXPECT_EQ(c.fronts, FeedChunks(&parser, c.bytes, {}).size());
        EXPECT_EQ(c.headerSeen, parser.HeaderSeen());
        EXPECT_EQ(c.atEnd, parser.AtReplyEnd());
    }
}

// A reply is taken from an unauthenticated peer: fronts and groups per reply are bounded.
TEST(NsReplyParserTest, FrontsAndGroupsPerReplyAreBounded) {
    std::string reply;
    for (int group = 0; group < 3; group++) {
        // Three full groups hold 381 records in all, and the parser is expected to stop at its
        // front limit and mark itself capped.
        reply += Bytes({1, 127});
        for (int i = 0; i < 127; i++) reply += Ipv4(10, 0, group, i, 1000 + i);
    }
    CNsReplyParser parser;
    EXPECT_EQ(static_cast<size_t>(NS_MAX_FRONTS_PER_REPLY), FeedChunks(&parser, reply, {}).size());
    EXPECT_TRUE(parser.IsCapped());
    EXPECT_TRUE(parser.AtReplyEnd());

    std::string empties;
    // Ten more empty groups than the group limit come before the only group with a record, so the
    // parser is capped before any front is counted.
    for (int group = 0; group < NS_MAX_GROUPS_PER_REPLY + 10; group++) empties += Bytes({1, 0});
    CNsReplyParser groups;
    FeedChunks(&groups, empties + Bytes({1, 1}) + Ipv4(1, 1, 1, 1, 1), {});
    EXPECT_TRUE(groups.IsCapped());
    EXPECT_EQ(0, groups.GetFrontCount());
}

// Through a SOCKS name server every front goes through the same proxy, with its user and
// password; an IPv6 front cannot be named there.
TEST(NsReplyParserTest, FrontsOfAProxiedNameServer) {
    // Type 2 names an ssl front on its own, yet through a SOCKS name server it becomes a socks5
    // location that goes through the name server's proxy.
    TNsFront front = {2, false, {10, 0, 0, 7}, 443};
    CServiceName withLogin("socks5://ns.example:41200/alice:pw@10.1.1.1:1080");
    CServiceName withoutLogin("socks5://ns.example:41200/10.1.1.1:1080");
    EXPECT_EQ(std::vector<std::string>{"socks5://10.0.0.7:443/alice:pw@10.1.1.1:1080"},
              Locations({front}, &withLogin));
    // With no login in the name server's location the user and password are left empty, giving
    // ":@".
    EXPECT_EQ(std::vector<std::string>{"socks5://10.0.0.7:443/:@10.1.1.1:1080"},
              Locations({front}, &withoutLogin));
    TNsFront ipv6 = {4, true, {}, 443};
    ipv6.address[15] = 1;
    // An IPv6 front cannot be written as a proxy location, so formatting fails.
    EXPECT_EQ(std::vector<std::string>{"-"}, Locations({ipv6}, &withLogin));
}

}  // namespace
