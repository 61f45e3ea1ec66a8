// The built-in keys in their stored form. The definitions are generated at build time by
// tools/KeyStoreGen.cpp from the key files that the build settings name (see
// source/handshake/CMakeLists.txt), so that a deployment can build with its broker's keys.
//
// An RSA key is stored as its big-endian modulus, whose first kScrambledBlockBytes bytes are
// scrambled under the key of the piece table stored beside it (DecodeRsaKey), and its public
// exponent in plain. Only public halves are stored. The collection AES key lies byte by byte at
// the places kAesKeyPlaces (dataCollectAesKey.h) of the table AesKey.
#ifndef QOMET_HANDSHAKE_STOREDKEYS_H
#define QOMET_HANDSHAKE_STOREDKEYS_H

#include "handshake/baseEncryptMethod.h"
#include "handshake/dataCollectKey.h"
#include "handshake/zqxInternalAuthKey.h"

// The handshake key's public half.
extern const unsigned char g_InternalAuthPieces[kPieceTableBytes];
extern const unsigned char g_InternalAuthModulus[kHandshakeRsaBytes];
extern const unsigned char g_InternalAuthExponent[kStoredExponentBytes];

// The collection RSA key's public half.
extern const unsigned char g_CollectPieces[kPieceTableBytes];
extern const unsigned char g_CollectModulus[kCollectRsaBytes];
extern const unsigned char g_CollectExponent[kStoredExponentBytes];

#endif
