// The zero-run codec as it first stood: one byte at a time, token by token. Kept as the reference
// that the word-at-a-time codec (CompressUtil) must match byte for byte, in the codec's fuzz
// target and its benchmark. Same contracts as CompressUtil, except that an encoding running out
// of room returns -1 instead of a fatal report.
#ifndef QOMET_TESTS_SUPPORT_ZERORUNREFERENCE_H
#define QOMET_TESTS_SUPPORT_ZERORUNREFERENCE_H

namespace zerorun_reference {

inline int Encode(const unsigned char* input, unsigned long inputLength, unsigned char* output,
                  unsigned long& outputLength) {
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    while (in < inputLength) {
        unsigned char byte = input[in];
        if (byte == 0) {
            unsigned long run = 1;
            while (run < 15 && in + run < inputLength && input[in + run] == 0) run++;
            if (!(out < room)) return -1;
            output[out++] = static_cast<unsigned char>(0xE0 + run);
            in += run;
        } else if ((byte & 0xF0) == 0xE0) {
            if (!(out + 1 < room)) return -1;
            output[out++] = 0xE0;
            output[out++] = byte;
            in++;
        } else {
            if (!(out < room)) return -1;
            output[out++] = byte;
            in++;
        }
    }
    outputLength = out;
    return 0;
}

inline int Decode(const unsigned char* input, unsigned long inputLength, unsigned char* output,
                  unsigned long& outputLength) {
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    bool overflow = false;
    while (in < inputLength) {
        unsigned char byte = input[in];
        if (byte == 0xE0) {
            if (in + 1 == inputLength) {
                in++;
                break;
            }
            if (out == room) {
                overflow = true;
                break;
            }
            output[out++] = input[in + 1];
            in += 2;
        } else if ((byte & 0xF0) == 0xE0) {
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

}  // namespace zerorun_reference

#endif
