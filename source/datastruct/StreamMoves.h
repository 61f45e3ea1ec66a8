// The byte moves of the record codec: copies of 2, 4 or 8 bytes in reverse order, which on these
// little-endian hosts turn a number into its big-endian stream form and back. Inline, so that the
// compiler makes each one a load, a byte swap and a store.
#ifndef QOMET_DATASTRUCT_STREAMMOVES_H
#define QOMET_DATASTRUCT_STREAMMOVES_H

#include <cstdint>
#include <cstring>

inline void StreamSwap2(char* dst, const char* src) {
    std::uint16_t v;
    std::memcpy(&v, src, 2);
    v = __builtin_bswap16(v);
    std::memcpy(dst, &v, 2);
}

inline void StreamSwap4(char* dst, const char* src) {
    std::uint32_t v;
    std::memcpy(&v, src, 4);
    v = __builtin_bswap32(v);
    std::memcpy(dst, &v, 4);
}

inline void StreamSwap8(char* dst, const char* src) {
    std::uint64_t v;
    std::memcpy(&v, src, 8);
    v = __builtin_bswap64(v);
    std::memcpy(dst, &v, 8);
}

// Big-endian numbers of the file formats, read from and written to unaligned bytes.
inline std::uint16_t ReadBE16(const unsigned char* p) {
    std::uint16_t v;
    StreamSwap2(reinterpret_cast<char*>(&v), reinterpret_cast<const char*>(p));
    return v;
}

inline std::uint32_t ReadBE32(const unsigned char* p) {
    std::uint32_t v;
    StreamSwap4(reinterpret_cast<char*>(&v), reinterpret_cast<const char*>(p));
    return v;
}

inline std::uint64_t ReadBE64(const unsigned char* p) {
    std::uint64_t v;
    StreamSwap8(reinterpret_cast<char*>(&v), reinterpret_cast<const char*>(p));
    return v;
}

inline void WriteBE16(unsigned char* p, std::uint16_t v) {
    StreamSwap2(reinterpret_cast<char*>(p), reinterpret_cast<const char*>(&v));
}

inline void WriteBE32(unsigned char* p, std::uint32_t v) {
    StreamSwap4(reinterpret_cast<char*>(p), reinterpret_cast<const char*>(&v));
}

inline void WriteBE64(unsigned char* p, std::uint64_t v) {
    StreamSwap8(reinterpret_cast<char*>(p), reinterpret_cast<const char*>(&v));
}

#endif
