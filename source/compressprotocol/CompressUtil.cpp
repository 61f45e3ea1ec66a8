#include "compressprotocol/CompressUtil.h"

#include "utility/FatalError.h"

namespace {

const unsigned char ZERO_RUN_BASE = 0xE0;  // 0xE0: escape; 0xE1..0xEF: 1..15 zeros
const unsigned char ZERO_RUN_MASK = 0xF0;
const unsigned long MAX_ZERO_RUN = 15;

bool IsTokenByte(unsigned char byte) {
    return (byte & ZERO_RUN_MASK) == ZERO_RUN_BASE;
}

}  // namespace

int CompressUtil::Zerocompress(const unsigned char* input, unsigned long inputLength,
                               unsigned char* output, unsigned long& outputLength) {
    if (output == nullptr) RAISE_DESIGN_ERROR("__null != outputBuffer");
    const unsigned long outputNumBytes = outputLength;
    unsigned long iteratorOut = 0;
    unsigned long in = 0;
    while (in < inputLength) {
        unsigned char byte = input[in];
        if (byte == 0) {
            unsigned long run = 1;
            while (run < MAX_ZERO_RUN && in + run < inputLength && input[in + run] == 0) run++;
            if (!(iteratorOut < outputNumBytes)) RAISE_DESIGN_ERROR("iteratorOut < outputNumBytes");
            output[iteratorOut++] = static_cast<unsigned char>(ZERO_RUN_BASE + run);
            in += run;
        } else if (IsTokenByte(byte)) {
            if (!(iteratorOut + 1 < outputNumBytes))
                RAISE_DESIGN_ERROR("iteratorOut < outputNumBytes");
            output[iteratorOut++] = ZERO_RUN_BASE;
            output[iteratorOut++] = byte;
            in++;
        } else {
            if (!(iteratorOut < outputNumBytes)) RAISE_DESIGN_ERROR("iteratorOut < outputNumBytes");
            output[iteratorOut++] = byte;
            in++;
        }
    }
    outputLength = iteratorOut;
    return 0;
}

int CompressUtil::Zerodecompress(const unsigned char* input, unsigned long inputLength,
                                 unsigned char* output, unsigned long& outputLength) {
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    bool overflow = false;
    while (in < inputLength) {
        unsigned char byte = input[in];
        if (byte == ZERO_RUN_BASE) {
            if (in + 1 == inputLength) {  // a lone escape at the end carries nothing
                in++;
                break;
            }
            if (out == room) {
                overflow = true;
                break;
            }
            output[out++] = input[in + 1];
            in += 2;
        } else if (IsTokenByte(byte)) {
            unsigned long run = byte & 0x0F;
            if (room - out < run) {
                overflow = true;
                break;
            }
            for (unsigned long i = 0; i < run; i++) output[out++] = 0;
            in++;
        } else {
            if (out == room) {
                overflow = true;
                break;
            }
            output[out++] = byte;
            in++;
        }
    }
    outputLength = out;
    return overflow ? -1 : 0;
}
