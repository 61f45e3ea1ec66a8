// The input of fuzz_engine, written by engine_fuzz_seeds and read by the target: the packages
// a front might send to an engine, one after another, each with the way it enters the engine.
//
//   byte 0          set-up: bit 0 subscribes the private topic, bit 1 the public topic;
//                   bits 2-3: what the callback object does once it has taken as many
//                   callbacks as bits 4-7 say (0-15): bit 2 registers a null callback object
//                   with the engine, bit 3 releases itself (closes its callback slot, as a
//                   facade's release does, so that the engine counts what it misses)
//   then, per package, until the input ends:
//   1   control     bits 0-2: series (value % 5; 0 is outside any series)
//                   bit 3: raw TID follows (else an index into the dispatched TIDs)
//                   bit 4: raw sequence number follows (else the series' next number)
//                   bit 5: chain 'C' (else 'L')
//                   bit 6: version byte follows (else kDefaultVersion)
//   [1] version
//   2|4 TID         index (big-endian, modulo the table's size) or the TID itself
//   [4] sequence number
//   4   request id
//   2   body length, cut to the bytes left and to kMaxBody (the longest body the receive
//       side hands on: a package decompressed from LZ4 fills up to CRP_LZ4_BUFFER_LENGTH)
//   n   body: fields as on the wire (identifier 2, length 2, encoded record)
//
// Everything is big-endian. The reader never fails: a short input just ends the packages.
#ifndef QOMET_FUZZ_ENGINEFUZZINPUT_H
#define QOMET_FUZZ_ENGINEFUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MoxOperations.h"
#include "MoxPackageIds.h"
#include "compressprotocol/CompressProtocol.h"
#include "packageprotocol/MOXLPackage.h"

namespace enginefuzz {

const uint8_t kSetupPrivate = 0x01;
const uint8_t kSetupPublic = 0x02;
const uint8_t kSetupStoreNull = 0x04;
const uint8_t kSetupRelease = 0x08;
const int kSetupCallbacksShift = 4;

const uint8_t kSeriesMask = 0x07;
const uint8_t kRawTid = 0x08;
const uint8_t kRawSequence = 0x10;
const uint8_t kChainContinued = 0x20;
const uint8_t kVersionFollows = 0x40;

const uint8_t kDefaultVersion = 16;
const size_t kMaxBody = CRP_LZ4_BUFFER_LENGTH - MOXL_HEADER_LENGTH;

// Every TID the engine dispatches or takes in before dispatch.
inline const std::vector<uint32_t>& DispatchedTids() {
    static const std::vector<uint32_t> tids = {
#define ENGINEFUZZ_TID(Tid) Tid,
        QOMET_DISPATCHED_TIDS(ENGINEFUZZ_TID)
#undef ENGINEFUZZ_TID
            kTidNtfMulticastGroupInfo,
        kTidRspApiHandshake,
    };
    return tids;
}

struct TPackage {
    uint8_t control = 0;
    uint8_t version = kDefaultVersion;
    uint32_t tid = 0;  // the TID itself (the writer looks its index up)
    uint32_t sequence = 0;
    uint32_t requestId = 0;
    std::vector<uint8_t> body;
};

inline void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Appends the package in input form; a TID outside the table is written raw.
inline void Write(std::vector<uint8_t>& out, TPackage package) {
    const std::vector<uint32_t>& tids = DispatchedTids();
    size_t index = 0;
    while (index < tids.size() && tids[index] != package.tid) index++;
    if (index == tids.size()) package.control |= kRawTid;
    if (package.version != kDefaultVersion) package.control |= kVersionFollows;
    out.push_back(package.control);
    if (package.control & kVersionFollows) out.push_back(package.version);
    if (package.control & kRawTid)
        Put(out, package.tid, 4);
    else
        Put(out, static_cast<uint32_t>(index), 2);
    if (package.control & kRawSequence) Put(out, package.sequence, 4);
    Put(out, package.requestId, 4);
    Put(out, static_cast<uint32_t>(package.body.size()), 2);
    out.insert(out.end(), package.body.begin(), package.body.end());
}

// Reads the input a package at a time.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The set-up byte (0 for an empty input).
    uint8_t Setup() { return m_at < m_size ? m_data[m_at++] : 0; }

    // The next package; false when the input has ended. A package whose sequence number is to be
    // the series' next has kRawSequence clear in control and sequence 0.
    bool Next(TPackage* package) {
        if (m_at >= m_size) return false;
        *package = TPackage();
        package->control = m_data[m_at++];
        if (package->control & kVersionFollows) package->version = Byte();
        if (package->control & kRawTid) {
            package->tid = Number(4);
        } else {
            const std::vector<uint32_t>& tids = DispatchedTids();
            package->tid = tids[Number(2) % tids.size()];
        }
        if (package->control & kRawSequence) package->sequence = Number(4);
        package->requestId = Number(4);
        size_t length = Number(2);
        if (length > kMaxBody) length = kMaxBody;
        if (length > m_size - m_at) length = m_size - m_at;
        package->body.assign(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return true;
    }

private:
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Number(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; i++) value = (value << 8) | Byte();
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace enginefuzz

#endif
