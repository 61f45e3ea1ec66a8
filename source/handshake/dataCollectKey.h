// The cryptography of collected terminal information.
//
// The plain terminal-information record is encrypted under the collection RSA-2048 public key
// (PKCS #1 v1.5), whose private half only the front holds; the first 16-byte block of the relay
// form is then enciphered with the collection AES-128 key, which library and front share so that
// the trading library's relay operations can read that block back.
//
// The functions keep no state and may be called from any thread. They print nothing; a failure
// is the return value -1 and leaves the output untouched.
#ifndef QOMET_HANDSHAKE_DATACOLLECTKEY_H
#define QOMET_HANDSHAKE_DATACOLLECTKEY_H

#include <openssl/types.h>

// Bytes of one RSA block under the collection key (its 2048-bit modulus).
constexpr int kCollectRsaBytes = 256;
// Largest record PKCS #1 v1.5 carries in one collection block.
constexpr int kCollectMaxPayload = kCollectRsaBytes - 11;
// Bytes of the collection AES key and of the block it enciphers.
constexpr int kCollectAesBytes = 16;

// Builds a new RSA object holding the collection public key (private exponent zero, never used)
// and stores it through out; returns 0, or -1 when the key cannot be built. The key index is
// accepted and not used. The caller frees the object with FreeTheRsaKey.
int getTheRsaKey(RSA** out, int keyIndex);

// Encrypts length bytes of in (at most kCollectMaxPayload) under the collection public key into
// out, which must hold kCollectRsaBytes bytes; on success *outLength is kCollectRsaBytes and the
// result is 0. A longer input, or any other failure, gives -1 with out and *outLength untouched.
int RSA_EncodeCollectData(const unsigned char* in, unsigned int length, unsigned char* out,
                          unsigned int* outLength, int keyIndex);

// Writes the kCollectAesBytes bytes of the collection AES key.
void Get128BitsAesKey(unsigned char* key);

// Enciphers (AES_EncodeCollectData) or deciphers (AES_DecodeCollectData) the kCollectAesBytes
// bytes at block in place with AES-128-ECB under the collection AES key. 0, or -1 with the block
// untouched when the key cannot be set up.
int AES_EncodeCollectData(unsigned char* block);
int AES_DecodeCollectData(unsigned char* block);

#endif
