// Helpers for the package-protocol tests: received packages written byte by byte from the
// header layout, a subscriber that counts what it takes, and wire-form records for flows. The
// test front writes its frames and big-endian numbers with the same helpers.
#ifndef QOMET_TESTS_SUPPORT_MOXLTESTSUPPORT_H
#define QOMET_TESTS_SUPPORT_MOXLTESTSUPPORT_H

#include <vector>

#include "ProtocolFakes.h"
#include "packageprotocol/MOXLProtocol.h"

namespace moxltest {

using fakes::TBytes;

inline void PutBE(TBytes& out, unsigned value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One package in wire form: header (version 0x34, chain 'L') and a body of one field of record
// 0x0001 holding bodyLength bytes of the value fill (no field when bodyLength is 0).
inline TBytes Package(WORD series, DWORD sequence, DWORD tid = 0x1001, int bodyLength = 4,
                      unsigned char fill = 0x5A, DWORD requestId = 0) {
    TBytes body;
    if (bodyLength > 0) {
        PutBE(body, 0x0001, 2);
        PutBE(body, static_cast<unsigned>(bodyLength), 2);
        body.insert(body.end(), static_cast<size_t>(bodyLength), fill);
    }
    TBytes out = {0x34, 'L'};
    PutBE(out, series, 2);
    PutBE(out, tid, 4);
    PutBE(out, sequence, 4);
    PutBE(out, bodyLength > 0 ? 1 : 0, 2);
    PutBE(out, static_cast<unsigned>(body.size()), 2);
    PutBE(out, requestId, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline TBytes Concat(const std::vector<TBytes>& parts) {
    TBytes all;
    for (const TBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Reads the big-endian header fields of a wire-form package.
inline unsigned GetBE(const TBytes& bytes, size_t offset, int length) {
    unsigned value = 0;
    for (int i = 0; i < length; i++) value = (value << 8) | bytes[offset + static_cast<size_t>(i)];
    return value;
}
inline WORD SeriesOf(const TBytes& wire) {
    return static_cast<WORD>(GetBE(wire, 2, 2));
}
inline DWORD SequenceOf(const TBytes& wire) {
    return GetBE(wire, 8, 4);
}
inline DWORD RequestIdOf(const TBytes& wire) {
    return GetBE(wire, 16, 4);
}

// A frame of type 2 carrying bytes for the package layer uncompressed: frame header (type 2, no
// extension, content length), compression header (upper 1, method 0), the packages.
inline TBytes Frame(const TBytes& packages) {
    TBytes out = {0x02, 0x00};
    PutBE(out, static_cast<unsigned>(packages.size() + 2), 2);
    out.push_back(0x01);
    out.push_back(0x00);
    out.insert(out.end(), packages.begin(), packages.end());
    return out;
}

// Cuts a written byte stream into frames and returns the packages of the type-2 frames (method
// 0), in order; control frames are skipped. whole: false when the stream ends inside a frame or
// a frame's content is not a run of whole packages.
inline std::vector<TBytes> PackagesIn(const TBytes& stream, bool* whole) {
    std::vector<TBytes> packages;
    *whole = true;
    size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 4) {
            *whole = false;
            break;
        }
        unsigned type = stream[at], ext = stream[at + 1], length = GetBE(stream, at + 2, 2);
        size_t end = at + 4 + ext + length;
        if (end > stream.size()) {
            *whole = false;
            break;
        }
        if (type == 2) {
            size_t p = at + 4 + ext;
            if (length < 2 || stream[p] != 1 || stream[p + 1] != 0) *whole = false;
            p += 2;
            while (p < end) {
                if (end - p < 20 || end - p < 20 + GetBE(stream, p + 14, 2)) {
                    *whole = false;
                    break;
                }
                size_t next = p + 20 + GetBE(stream, p + 14, 2);
                packages.emplace_back(stream.begin() + static_cast<long>(p),
                                      stream.begin() + static_cast<long>(next));
                p = next;
            }
        }
        at = end;
    }
    return packages;
}

// A subscriber that takes every package handed to it and counts it, as the engine's does.
class CCountingSubscriber : public CMOXLSubscriber {
public:
    CCountingSubscriber(WORD series, DWORD count) : series(series), count(count) {}
    void SetCommPhaseNo(WORD p) override {
        phase = p;
        count = 0;
    }
    WORD GetSequenceSeries() override { return series; }
    DWORD GetReceivedCount() override { return count; }
    void HandleMessage(CMOXLPackage* package) override {
        taken.push_back(package->SequenceNumber);
        count++;
    }
    WORD series;
    DWORD count;
    WORD phase = 0;
    std::vector<DWORD> taken;
};

}  // namespace moxltest

#endif
