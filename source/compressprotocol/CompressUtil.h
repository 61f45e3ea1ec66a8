// CompressUtil: the zero-run codec of the compression layer. Stateless; callable from any thread.
// Both directions work sixteen bytes at a time where the processor allows.
//
// Encoding, token by token:
//   a byte 0xE0..0xEF        -> 0xE0, the byte
//   a run of k zeros (k<=15) -> 0xE0 + k (a longer run continues with a new token)
//   any other byte           -> itself
// Example: 41 00 00 00 E5 42 <-> 41 E3 E0 E5 42; twenty zeros <-> EF E5.
#ifndef QOMET_COMPRESSPROTOCOL_COMPRESSUTIL_H
#define QOMET_COMPRESSPROTOCOL_COMPRESSUTIL_H

class CompressUtil {
public:
    virtual ~CompressUtil() = default;

    // Encodes input into output. On entry outputLength is the room in output, on return the
    // bytes written. Returns 0. Output too small for the encoding, or a null output, is a
    // programming error (fatal report); the encoding is at most twice the input. Bytes of output
    // behind the encoded ones may be overwritten (within the room).
    static int Zerocompress(const unsigned char* input, unsigned long inputLength,
                            unsigned char* output, unsigned long& outputLength);
    // Decodes input into output; outputLength as for Zerocompress. A trailing lone 0xE0 ends
    // the decoding. Bytes of output behind the decoded ones may be overwritten (within the room).
    // Returns 0 when the whole input was decoded, -1 when the output filled up before the input
    // ended (what was written is then only a prefix of the decoded bytes).
    static int Zerodecompress(const unsigned char* input, unsigned long inputLength,
                              unsigned char* output, unsigned long& outputLength);
};

#endif
