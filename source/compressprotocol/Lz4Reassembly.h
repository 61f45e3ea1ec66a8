// The receiving half of LZ4 fragments, shared by the compression layer and the LZ4 fragmenting
// layer: the pieces of one LZ4 block are gathered in a reassembly package and the block is
// decompressed into an output package when its last piece arrives. Runs on the receiving
// session's reactor thread, as the packages it fills.
#ifndef QOMET_COMPRESSPROTOCOL_LZ4REASSEMBLY_H
#define QOMET_COMPRESSPROTOCOL_LZ4REASSEMBLY_H

#include "compressprotocol/Lz4Package.h"

// Adds piece (its window) to the block gathered in reassembly; with last set, decompresses the
// block (the piece alone when nothing was gathered) into output, whose room behind its
// headroom bounds the decompressed size, and empties reassembly. A piece that does not fit
// empties reassembly: the block has a hole and is dropped whole. True when output holds a
// decompressed block, then carrying upperId; false when nothing is ready or the block was
// corrupt.
bool Lz4AddFragment(CLz4Package* reassembly, CLz4Package* output, CPackage* piece, bool last,
                    unsigned char upperId);

#endif
