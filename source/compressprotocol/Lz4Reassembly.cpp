/*
 * Gathers the pieces of one LZ4 block and decompresses the block when its last piece arrives.
 * Between a first non-last piece and the last piece, reassembly holds the bytes gathered so far.
 */
#include "compressprotocol/Lz4Reassembly.h"

#include <lz4.h>

bool Lz4AddFragment(CLz4Package* reassembly, CLz4Package* output, CPackage* piece, bool last,
                    unsigned char upperId) {
    const char* block;
    int blockLength;
    if (!last) {
        if (!reassembly->Append(piece)) reassembly->Clear();
        return false;
    }
    // A block that arrives in one piece is decompressed straight from that piece, with no copy.
    if (reassembly->Length() == 0) {
        block = piece->Address();
        blockLength = piece->Length();
    } else {
        if (!reassembly->Append(piece)) {
            reassembly->Clear();
            return false;
        }
        block = reassembly->Address();
        blockLength = reassembly->Length();
    }
    char* out = output->AllocateMax();
    int decompressed = LZ4_decompress_safe(block, out, blockLength, output->Length());
    // Reassembly is emptied before the result is checked, so a corrupt block leaves nothing behind
    // for the next block.
    reassembly->Clear();
    if (decompressed < 0) return false;
    output->Truncate(decompressed);
    output->SetUpperId(upperId);
    return true;
}
