#include "compressprotocol/CompressUtil.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "utility/FatalError.h"

// Both directions work through the input 16 bytes at a time with vector instructions (SSSE3 and
// POPCNT, which every x86-64 processor of the last fifteen years has; without them, and for the
// last bytes, one byte at a time). Encoding compacts each block at once: plain bytes stay, every
// zero run becomes its token, the run lengths coming from a doubling scan, and bytes 0xE0 to 0xEF
// get their escapes inserted after; a run crossing a block boundary continues the token left
// open. Decoding places each block's bytes at offsets from a prefix sum of their output lengths
// over a span of zeros. The output is exactly that of a byte-at-a-time reading of the token rules.

namespace {

const unsigned char ZERO_RUN_BASE = 0xE0;  // 0xE0: escape; 0xE1..0xEF: 1..15 zeros
const unsigned char ZERO_RUN_MASK = 0xF0;
const unsigned long MAX_ZERO_RUN = 15;
const unsigned long BLOCK = 16;
// The most a decoded block writes: 16 tokens of 15 zeros, and the slack of one vector store.
const unsigned long MAX_DECODED_BLOCK = BLOCK * MAX_ZERO_RUN + BLOCK;
static_assert(MAX_DECODED_BLOCK >= 4 * BLOCK, "the zero stores of a decoded block");

bool IsTokenByte(unsigned char byte) {
    return (byte & ZERO_RUN_MASK) == ZERO_RUN_BASE;
}

[[noreturn]] void OutOfRoom() {
    RAISE_DESIGN_ERROR("iteratorOut < outputNumBytes");
    __builtin_unreachable();
}

bool HasVectorUnit() {
    static const bool ssse3 =
        __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
    return ssse3;
}

// The encoder's position: bytes written, and the zero run still open at their end (its token's
// place and its count; run 0: the last byte written ended no zero run).
struct TEncoder {
    unsigned char* output;
    unsigned long room;
    unsigned long out;
    unsigned long tokenAt;
    unsigned long run;

    void Byte(unsigned char byte) {
        if (byte == 0) {
            Zeros(1);
            return;
        }
        run = 0;
        if (IsTokenByte(byte)) {
            if (!(out + 1 < room)) OutOfRoom();
            output[out++] = ZERO_RUN_BASE;
            output[out++] = byte;
            return;
        }
        if (!(out < room)) OutOfRoom();
        output[out++] = byte;
    }

    // count zeros: the open token takes what it can, new tokens of up to 15 the rest.
    void Zeros(unsigned long count) {
        if (run != 0 && run < MAX_ZERO_RUN) {
            unsigned long add = count < MAX_ZERO_RUN - run ? count : MAX_ZERO_RUN - run;
            output[tokenAt] = static_cast<unsigned char>(output[tokenAt] + add);
            run += add;
            count -= add;
        }
        while (count > 0) {
            if (!(out < room)) OutOfRoom();
            unsigned long part = count < MAX_ZERO_RUN ? count : MAX_ZERO_RUN;
            tokenAt = out;
            output[out++] = static_cast<unsigned char>(ZERO_RUN_BASE + part);
            run = part;
            count -= part;
        }
    }
};

// For every 8-bit mask: the positions of its set bits in ascending order, then 0x80 (a zero
// byte from a shuffle).
struct TCompactTable {
    unsigned char order[256][16];
};

constexpr TCompactTable MakeCompactTable() {
    TCompactTable table{};
    for (int mask = 0; mask < 256; mask++) {
        int n = 0;
        for (int bit = 0; bit < 8; bit++)
            if (mask & (1 << bit)) table.order[mask][n++] = static_cast<unsigned char>(bit);
        while (n < 16) table.order[mask][n++] = 0x80;
    }
    return table;
}

alignas(16) constexpr TCompactTable COMPACT = MakeCompactTable();

__attribute__((target("ssse3,popcnt"))) inline __m128i Order(unsigned mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(COMPACT.order[mask]));
}

// Encodes whole blocks from in while their encoding surely fits; returns where it stopped.
__attribute__((target("ssse3,popcnt"))) unsigned long EncodeBlocks(const unsigned char* input,
                                                                   unsigned long inputLength,
                                                                   unsigned long in,
                                                                   TEncoder& state) {
    // A copy of the state that nothing else can reach, so that the output's byte stores do not
    // make the compiler reload it.
    TEncoder e = state;
    const __m128i zeroVector = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(ZERO_RUN_MASK));
    const __m128i tokenNibbles = _mm_set1_epi8(static_cast<char>(ZERO_RUN_BASE));
    // A block's encoding takes at most 32 bytes (16 escaped bytes); moving the bytes behind an
    // escape up by a vector reaches at most 47 bytes past the block's start.
    while (in + BLOCK <= inputLength && e.out + 3 * BLOCK <= e.room) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + in));
        __m128i zero = _mm_cmpeq_epi8(v, zeroVector);
        unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(zero));
        unsigned escapes = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, highNibbles), tokenNibbles)));
        if (zeros == 0 && escapes == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(e.output + e.out), v);
            e.out += BLOCK;
            e.run = 0;
        } else if (zeros == 0xFFFF) {
            e.Zeros(BLOCK);
        } else {
            // The length of the zero run from each byte on, within the block (at most 15: the
            // block is not all zeros), by doubling: after the step of s, runs up to 2s count.
            __m128i len = _mm_and_si128(zero, ones);
            len = _mm_add_epi8(
                len, _mm_and_si128(_mm_cmpeq_epi8(len, _mm_set1_epi8(1)), _mm_srli_si128(len, 1)));
            len = _mm_add_epi8(
                len, _mm_and_si128(_mm_cmpeq_epi8(len, _mm_set1_epi8(2)), _mm_srli_si128(len, 2)));
            len = _mm_add_epi8(
                len, _mm_and_si128(_mm_cmpeq_epi8(len, _mm_set1_epi8(4)), _mm_srli_si128(len, 4)));
            len = _mm_add_epi8(
                len, _mm_and_si128(_mm_cmpeq_epi8(len, _mm_set1_epi8(8)), _mm_srli_si128(len, 8)));
            // Zeros become their run's token; the first zero of each run is kept.
            __m128i bytes = _mm_or_si128(_mm_and_si128(zero, _mm_add_epi8(len, tokenNibbles)),
                                         _mm_andnot_si128(zero, v));
            unsigned starts = zeros & ~(zeros << 1) & 0xFFFF;
            unsigned long lead = 0;
            unsigned long rest = 0;
            if ((zeros & 1) != 0 && e.run != 0) {
                // The block opens with zeros that continue the open run: it takes what it can.
                lead = static_cast<unsigned long>(__builtin_ctz(~zeros));
                unsigned long add = lead < MAX_ZERO_RUN - e.run ? lead : MAX_ZERO_RUN - e.run;
                e.output[e.tokenAt] = static_cast<unsigned char>(e.output[e.tokenAt] + add);
                e.run += add;
                rest = lead - add;
                if (rest == 0) starts &= ~1u;
            }
            unsigned keep = (~zeros | starts) & 0xFFFF;
            unsigned low = keep & 0xFF;
            unsigned lowCount = static_cast<unsigned>(__builtin_popcount(low));
            unsigned long at = e.out;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(e.output + at),
                             _mm_shuffle_epi8(bytes, Order(low)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(e.output + at + lowCount),
                             _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), Order(keep >> 8)));
            if (rest != 0) e.output[at] = static_cast<unsigned char>(ZERO_RUN_BASE + rest);
            e.out = at + lowCount + static_cast<unsigned>(__builtin_popcount(keep >> 8));
            // Bytes 0xE0 to 0xEF went out as themselves: each gets its escape in front, the
            // bytes behind it moving up by one.
            for (unsigned pending = escapes, moved = 0; pending != 0; pending &= pending - 1) {
                unsigned i = static_cast<unsigned>(__builtin_ctz(pending));
                unsigned char* from =
                    e.output + at + moved +
                    static_cast<unsigned>(__builtin_popcount(keep & ((1u << i) - 1)));
                __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(from + 1), tail);
                *from = ZERO_RUN_BASE;
                moved++;
                e.out++;
            }
            if ((zeros & 0x8000) != 0) {
                // The last run reaches the block's end and stays open (it starts after byte 0,
                // the block not being all zeros).
                unsigned last = 31u - static_cast<unsigned>(__builtin_clz(starts));
                unsigned before = (1u << last) - 1;
                e.tokenAt = at + static_cast<unsigned>(__builtin_popcount(keep & before)) +
                            static_cast<unsigned>(__builtin_popcount(escapes & before));
                e.run = BLOCK - last;
            } else {
                e.run = 0;
            }
        }
        in += BLOCK;
    }
    state = e;
    return in;
}

// Decodes one token or byte at in; false when decoding ends there (the output is full, or a
// lone escape ends the input).
inline bool DecodeOne(const unsigned char* input, unsigned long inputLength, unsigned long& in,
                      unsigned char* output, unsigned long room, unsigned long& out,
                      bool& overflow) {
    unsigned char byte = input[in];
    if (byte == ZERO_RUN_BASE) {
        if (in + 1 == inputLength) {  // a lone escape at the end carries nothing
            in++;
            return false;
        }
        if (out == room) {
            overflow = true;
            return false;
        }
        output[out++] = input[in + 1];
        in += 2;
    } else if (IsTokenByte(byte)) {
        unsigned long run = byte & 0x0F;
        if (room - out < run) {
            overflow = true;
            return false;
        }
        std::memset(output + out, 0, run);
        out += run;
        in++;
    } else {
        if (out == room) {
            overflow = true;
            return false;
        }
        output[out++] = byte;
        in++;
    }
    return true;
}

// Writes eight bytes (the low byte of literals first) at their places (the low byte of places
// first), in order.
inline void Place(unsigned char* at, uint64_t places, uint64_t literals) {
    at[places & 0xFF] = static_cast<unsigned char>(literals);
    at[(places >> 8) & 0xFF] = static_cast<unsigned char>(literals >> 8);
    at[(places >> 16) & 0xFF] = static_cast<unsigned char>(literals >> 16);
    at[(places >> 24) & 0xFF] = static_cast<unsigned char>(literals >> 24);
    at[(places >> 32) & 0xFF] = static_cast<unsigned char>(literals >> 32);
    at[(places >> 40) & 0xFF] = static_cast<unsigned char>(literals >> 40);
    at[(places >> 48) & 0xFF] = static_cast<unsigned char>(literals >> 48);
    at[places >> 56] = static_cast<unsigned char>(literals >> 56);
}

// Decodes whole blocks from in while the most a block decodes to surely fits; returns false when
// decoding has ended (see DecodeOne), in and out telling where.
__attribute__((target("ssse3,popcnt"))) bool DecodeBlocks(const unsigned char* input,
                                                          unsigned long inputLength,
                                                          unsigned long& in, unsigned char* output,
                                                          unsigned long room, unsigned long& out,
                                                          bool& overflow) {
    const __m128i zeroVector = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(ZERO_RUN_MASK));
    const __m128i tokenNibbles = _mm_set1_epi8(static_cast<char>(ZERO_RUN_BASE));
    const __m128i escape = _mm_set1_epi8(static_cast<char>(ZERO_RUN_BASE));
    while (in + BLOCK <= inputLength && out + MAX_DECODED_BLOCK <= room) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + in));
        __m128i token = _mm_cmpeq_epi8(_mm_and_si128(v, highNibbles), tokenNibbles);
        if (_mm_movemask_epi8(token) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + out), v);
            out += BLOCK;
            in += BLOCK;
            continue;
        }
        __m128i isEscape = _mm_cmpeq_epi8(v, escape);
        unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(isEscape));
        if ((escapes & 0x8000) != 0 || (escapes & (escapes >> 1)) != 0) {
            // An escape whose byte is in the next block, or an escaped escape: byte by byte.
            unsigned long end = in + BLOCK;
            while (in < end)
                if (!DecodeOne(input, inputLength, in, output, room, out, overflow)) return false;
            continue;
        }
        // An escape writes nothing and makes the byte behind it plain, whatever its value.
        __m128i escaped = _mm_slli_si128(isEscape, 1);
        token = _mm_andnot_si128(_mm_or_si128(isEscape, escaped), token);
        // Output length of each byte (a token: its zeros; an escape: none; any other byte: 1),
        // their running sum (at most 240), and each byte's place.
        __m128i len = _mm_or_si128(_mm_and_si128(token, _mm_and_si128(v, lowNibbles)),
                                   _mm_andnot_si128(_mm_or_si128(token, isEscape), ones));
        __m128i sum = _mm_add_epi8(len, _mm_slli_si128(len, 1));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
        __m128i place = _mm_sub_epi8(sum, len);
        __m128i literal = _mm_andnot_si128(token, v);
        unsigned long total = static_cast<unsigned char>(_mm_extract_epi16(sum, 7) >> 8);
        // Zeros over the whole span, then every byte in its place (a token's first zero again;
        // an escape's place is its byte's, written after it).
        unsigned char* at = output + out;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), zeroVector);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + BLOCK), zeroVector);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * BLOCK), zeroVector);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * BLOCK), zeroVector);
        for (unsigned long z = 4 * BLOCK; z < total; z += BLOCK)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + z), zeroVector);
        Place(at, static_cast<uint64_t>(_mm_cvtsi128_si64(place)),
              static_cast<uint64_t>(_mm_cvtsi128_si64(literal)));
        Place(at, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(place, 8))),
              static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(literal, 8))));
        out += total;
        in += BLOCK;
    }
    return true;
}

}  // namespace

int CompressUtil::Zerocompress(const unsigned char* input, unsigned long inputLength,
                               unsigned char* output, unsigned long& outputLength) {
    if (output == nullptr) RAISE_DESIGN_ERROR("__null != outputBuffer");
    TEncoder e{output, outputLength, 0, 0, 0};
    unsigned long in = 0;
    if (HasVectorUnit()) in = EncodeBlocks(input, inputLength, in, e);
    while (in < inputLength) e.Byte(input[in++]);
    outputLength = e.out;
    return 0;
}

int CompressUtil::Zerodecompress(const unsigned char* input, unsigned long inputLength,
                                 unsigned char* output, unsigned long& outputLength) {
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    bool overflow = false;
    bool going =
        !HasVectorUnit() || DecodeBlocks(input, inputLength, in, output, room, out, overflow);
    while (going && in < inputLength)
        going = DecodeOne(input, inputLength, in, output, room, out, overflow);
    outputLength = out;
    return overflow ? -1 : 0;
}
