// The table from which the collection AES key is taken: its 16 bytes lie one by one at fixed
// places of a 2048-byte table whose other bytes are filler. The table is generated at build time
// from the key file that the build settings name (StoredKeys.h).
#ifndef QOMET_HANDSHAKE_DATACOLLECTAESKEY_H
#define QOMET_HANDSHAKE_DATACOLLECTAESKEY_H

#include "handshake/dataCollectKey.h"

constexpr int kAesKeyTableBytes = 2048;

// The place in AesKey of each key byte, in key order.
constexpr int kAesKeyPlaces[kCollectAesBytes] = {1907, 82,   1433, 611,  1999, 275,  1024, 1536,
                                                 9,    1290, 733,  1861, 404,  1177, 967,  150};

extern const unsigned char AesKey[kAesKeyTableBytes];

#endif
