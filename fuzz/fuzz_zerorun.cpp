// The zero-run codec against its byte-at-a-time reference. The input is encoded by both, which
// must agree byte for byte, and the encoding must decode back to the input. The input is then
// decoded as if it came from a peer, into a room taken from its first two bytes, by both
// decoders, which must agree on the bytes written and the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZeroRunReference.h"
#include "compressprotocol/CompressUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned long length = size;
    std::vector<unsigned char> encoded(2 * size + 1);
    std::vector<unsigned char> expected(2 * size + 1);
    unsigned long encodedLength = encoded.size();
    unsigned long expectedLength = expected.size();
    CompressUtil::Zerocompress(data, length, encoded.data(), encodedLength);
    zerorun_reference::Encode(data, length, expected.data(), expectedLength);
    if (encodedLength != expectedLength ||
        std::memcmp(encoded.data(), expected.data(), encodedLength) != 0)
        std::abort();

    std::vector<unsigned char> decoded(size + 1);
    unsigned long decodedLength = size;
    if (CompressUtil::Zerodecompress(encoded.data(), encodedLength, decoded.data(),
                                     decodedLength) != 0 ||
        decodedLength != length || (size > 0 && std::memcmp(decoded.data(), data, size) != 0))
        std::abort();

    const unsigned long room = size >= 2 ? (static_cast<unsigned long>(data[0]) << 4 | data[1]) : 0;
    std::vector<unsigned char> mine(room + 1);
    std::vector<unsigned char> theirs(room + 1);
    unsigned long mineLength = room;
    unsigned long theirsLength = room;
    int mineResult = CompressUtil::Zerodecompress(data, length, mine.data(), mineLength);
    int theirsResult = zerorun_reference::Decode(data, length, theirs.data(), theirsLength);
    if (mineResult != theirsResult || mineLength != theirsLength ||
        std::memcmp(mine.data(), theirs.data(), mineLength) != 0)
        std::abort();
    return 0;
}
