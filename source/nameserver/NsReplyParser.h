// CNsReplyParser: reads a name server's reply, a stream of groups of front addresses, from
// chunks as they arrive. Each byte is consumed exactly once: a unit (group header or record) cut
// by a chunk's end is held, at most 17 bytes, and completed by the next chunk, so that the fronts
// found do not depend on how the reply was cut. Plain value; the name-server client uses it on
// its reactor thread.
//
// Reply layout (binary, no framing):
//   group:  type (1, signed) | count (1, signed) | count records (none when count <= 0)
//   record, type < 3:   IPv4 address (4, network order) | port (2, little-endian)
//   record, type >= 3:  IPv6 address (16, network order) | port (2, little-endian)
//
// The reply is unauthenticated: at most NS_MAX_FRONTS_PER_REPLY fronts and NS_MAX_GROUPS_PER_REPLY
// groups are taken from one reply; bytes past either limit are ignored.
#ifndef QOMET_NAMESERVER_NSREPLYPARSER_H
#define QOMET_NAMESERVER_NSREPLYPARSER_H

#include <cstddef>
#include <vector>

class CServiceName;

const int NS_IPV4_RECORD_SIZE = 6;
const int NS_IPV6_RECORD_SIZE = 18;
const int NS_GROUP_HEADER_SIZE = 2;
const int NS_MAX_FRONTS_PER_REPLY = 128;
const int NS_MAX_GROUPS_PER_REPLY = 256;
// Room for the longest front location that a record yields.
const int NS_LOCATION_SIZE = 600;

// One record of the reply.
struct TNsFront {
    int groupType;
    bool ipv6;
    unsigned char address[16];  // 4 bytes used for IPv4
    int port;
};

class CNsReplyParser {
public:
    CNsReplyParser() { Reset(); }

    // Forgets everything: the next byte begins a reply.
    void Reset();
    // Consumes the chunk and appends the records it completes to fronts.
    void Feed(const unsigned char* data, size_t length, std::vector<TNsFront>* fronts);

    // The first group header has been read (the reply has begun).
    bool HeaderSeen() const { return m_bHeaderSeen; }
    // The bytes so far end on a group boundary with every announced record read, or a limit was
    // reached: the reply is complete when no more bytes are on their way.
    bool AtReplyEnd() const {
        return m_bCapped || (m_bHeaderSeen && m_nRecordsLeft == 0 && m_nHave == 0);
    }
    // A limit was reached; later bytes are ignored.
    bool IsCapped() const { return m_bCapped; }
    int GetFrontCount() const { return m_nFronts; }

private:
    int UnitSize() const;
    void TakeUnit(std::vector<TNsFront>* fronts);

    unsigned char m_Unit[NS_IPV6_RECORD_SIZE];  // the unit being assembled
    int m_nHave;                                // bytes of it so far
    bool m_bHeaderSeen;
    int m_nGroupType;
    int m_nRecordsLeft;  // of the current group
    int m_nFronts;
    int m_nGroups;
    bool m_bCapped;
};

// Writes the front location of one record. Reached directly, the group type chooses the scheme:
// 0 "udp", 2 "ssl", 4 "ssl6", 3 and above 4 "tcp6", 1 and below 0 "tcp". Reached through a
// SOCKS name server (its proxy type not empty) every front goes through the same proxy,
// "%s://%s:%d/%s:%s@%s:%d". False when the record has no such location: an IPv6 front cannot be
// named in the host position of a proxy location.
bool FormatNsFrontLocation(const TNsFront& front, const CServiceName* nameServer, char* out,
                           size_t size);

#endif
