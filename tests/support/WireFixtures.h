// Golden wire bytes, written by hand from the frame, compression-layer and zero-run layouts, for
// tests that check what the stack writes and what it accepts. Never produced by the code under
// test. Integers are big-endian unless a layout says otherwise.
#ifndef QOMET_TESTS_SUPPORT_WIREFIXTURES_H
#define QOMET_TESTS_SUPPORT_WIREFIXTURES_H

namespace wire {

// ---- Frames: type | ext length | content length (2) | extension | content ----

// Keep-alive: type 0, extension of 2 (tag 5, data length 0), no content.
inline constexpr unsigned char kKeepAliveFrame[] = {0x00, 0x02, 0x00, 0x00, 0x05, 0x00};

// Heartbeat interval: type 0, extension of 6 (tag 7, data length 4, seconds), no content.
inline constexpr unsigned char kHeartbeatInterval39Frame[] = {0x00, 0x06, 0x00, 0x00, 0x07,
                                                              0x04, 0x00, 0x00, 0x00, 0x27};
inline constexpr unsigned char kHeartbeatInterval1Frame[] = {0x00, 0x06, 0x00, 0x00, 0x07,
                                                             0x04, 0x00, 0x00, 0x00, 0x01};
inline constexpr unsigned char kHeartbeatInterval10Frame[] = {0x00, 0x06, 0x00, 0x00, 0x07,
                                                              0x04, 0x00, 0x00, 0x00, 0x0A};
inline constexpr unsigned char kHeartbeatInterval11Frame[] = {0x00, 0x06, 0x00, 0x00, 0x07,
                                                              0x04, 0x00, 0x00, 0x00, 0x0B};

// A type-2 frame whose content is the three bytes "ABC".
inline constexpr unsigned char kTypeTwoAbcFrame[] = {0x02, 0x00, 0x00, 0x03, 'A', 'B', 'C'};

// ---- Zero-run encoding ----

inline constexpr unsigned char kZeroRunPlain[] = {0x41, 0x00, 0x00, 0x00, 0xE5, 0x42};
inline constexpr unsigned char kZeroRunEncoded[] = {0x41, 0xE3, 0xE0, 0xE5, 0x42};
// Twenty zero bytes encode as a run of 15 and a run of 5.
inline constexpr unsigned char kTwentyZerosEncoded[] = {0xEF, 0xE5};

// ---- Compression-layer packages inside type-2 frames: upper id 1 (package protocol) ----

// kZeroRunPlain sent with method 3: frame header, upper id 1, method 3, kZeroRunEncoded.
inline constexpr unsigned char kZeroRunPlainFrame[] = {0x02, 0x00, 0x00, 0x07, 0x01, 0x03,
                                                       0x41, 0xE3, 0xE0, 0xE5, 0x42};
// One zero byte encodes to E1, which is not shorter: sent unchanged with method 0.
inline constexpr unsigned char kOneZeroFrame[] = {0x02, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00};
// Two zero bytes encode to E2: sent with method 3.
inline constexpr unsigned char kTwoZerosFrame[] = {0x02, 0x00, 0x00, 0x03, 0x01, 0x03, 0xE2};

// The 6-byte header of an LZ4 fragment for upper 1: upper id, method 4, fragment length (16-bit
// little-endian) 0x0102 = 258, chain 'C', reserved 0.
inline constexpr unsigned char kLz4FragmentHeader258More[] = {0x01, 0x04, 0x02, 0x01, 'C', 0x00};

// ---- Package-protocol packages: version | chain | series (2) | TID (4) | sequence number (4) |
//      field count (2) | content length (2) | request id (4) | fields ----

// TID 0x00001001 on series 1 numbered 8, request id 0x102, one field: record 0x0012 of the four
// bytes 01 02 03 04.
inline constexpr unsigned char kPackageOneField[] = {
    0x34, 'L',  0x00, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01,
    0x00, 0x08, 0x00, 0x00, 0x01, 0x02, 0x00, 0x12, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};

// TID 0x00003001 outside any series, no fields: the header alone.
inline constexpr unsigned char kPackageEmpty[] = {0x34, 'L',  0x00, 0x00, 0x00, 0x00, 0x30,
                                                  0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A header announcing 8 content bytes with only 4 behind it.
inline constexpr unsigned char kPackageContentPastBody[] = {
    0x34, 'L',  0x00, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x01, 0x02, 0x00, 0x12, 0x00, 0x04};

}  // namespace wire

#endif
