/*
 * Cuts the reply stream into units sized by the parser's state: a 2-byte group header when the
 * current group has no records left, otherwise a 6- or 18-byte record chosen by the group type.
 * Feed gathers bytes until a unit is whole and hands it to TakeUnit, which opens a group or
 * appends one front; FormatNsFrontLocation turns a front into a location string.
 */
#include "nameserver/NsReplyParser.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "network/ServiceName.h"

void CNsReplyParser::Reset() {
    m_nHave = 0;
    m_bHeaderSeen = false;
    // Before any header the type is 1 (IPv4), but no record is read until a header sets it.
    m_nGroupType = 1;
    m_nRecordsLeft = 0;
    m_nFronts = 0;
    m_nGroups = 0;
    m_bCapped = false;
}

int CNsReplyParser::UnitSize() const {
    if (m_nRecordsLeft == 0) return NS_GROUP_HEADER_SIZE;
    return m_nGroupType < 3 ? NS_IPV4_RECORD_SIZE : NS_IPV6_RECORD_SIZE;
}

void CNsReplyParser::Feed(const unsigned char* data, size_t length, std::vector<TNsFront>* fronts) {
    size_t at = 0;
    while (at < length && !m_bCapped) {
        size_t need = static_cast<size_t>(UnitSize() - m_nHave);
        // Takes only what the current unit still needs: an IPv4 record cut after 5 bytes keeps
        // them, and the next chunk's first byte completes it.
        size_t take = length - at < need ? length - at : need;
        std::memcpy(m_Unit + m_nHave, data + at, take);
        m_nHave += static_cast<int>(take);
        at += take;
        if (take == need) TakeUnit(fronts);
    }
}

void CNsReplyParser::TakeUnit(std::vector<TNsFront>* fronts) {
    m_nHave = 0;
    if (m_nRecordsLeft == 0) {
        // The cap is checked before counting, so the 257th header stops parsing without opening a
        // group.
        if (m_nGroups == NS_MAX_GROUPS_PER_REPLY) {
            m_bCapped = true;
            return;
        }
        m_nGroups++;
        m_bHeaderSeen = true;
        m_nGroupType = static_cast<signed char>(m_Unit[0]);
        int count = static_cast<signed char>(m_Unit[1]);
        // A count of zero or below opens an empty group, so the next unit is again a header.
        m_nRecordsLeft = count > 0 ? count : 0;
        return;
    }
    m_nRecordsLeft--;
    // The 129th record sets the cap and is dropped.
    if (m_nFronts == NS_MAX_FRONTS_PER_REPLY) {
        m_bCapped = true;
        return;
    }
    m_nFronts++;
    TNsFront front = {};
    front.groupType = m_nGroupType;
    front.ipv6 = m_nGroupType >= 3;
    int addressSize = front.ipv6 ? 16 : 4;
    std::memcpy(front.address, m_Unit, static_cast<size_t>(addressSize));
    // Port bytes are little-endian (0x50 0x00 gives 80), while the address stays in network order
    // for inet_ntop.
    front.port = m_Unit[addressSize] | (m_Unit[addressSize + 1] << 8);
    fronts->push_back(front);
}

bool FormatNsFrontLocation(const TNsFront& front, const CServiceName* nameServer, char* out,
                           size_t size) {
    char address[INET6_ADDRSTRLEN];
    inet_ntop(front.ipv6 ? AF_INET6 : AF_INET, front.address, address, sizeof(address));
    const char* proxyType = nameServer != nullptr ? nameServer->GetProxyType() : "";
    int written;
    if (proxyType[0] != '\0') {
        if (front.ipv6) return false;
        written = std::snprintf(out, size, "%s://%s:%d/%s:%s@%s:%d", proxyType, address, front.port,
                                nameServer->GetProxyUser(), nameServer->GetProxyPassword(),
                                nameServer->GetProxyHost(), nameServer->GetProxyPort());
    } else {
        const char* scheme;
        switch (front.groupType) {
            case 0:
                scheme = "udp";
                break;
            case 2:
                scheme = "ssl";
                break;
            case 4:
                scheme = "ssl6";
                break;
            default:
                scheme = front.ipv6 ? "tcp6" : "tcp";
                break;
        }
        written = std::snprintf(out, size, "%s://%s:%d", scheme, address, front.port);
    }
    // snprintf returns the length it wanted, so a location that does not fit the buffer also gives
    // false.
    return written > 0 && static_cast<size_t>(written) < size;
}
