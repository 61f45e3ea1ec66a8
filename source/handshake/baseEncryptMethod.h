// The building blocks of the handshake and collection cryptography: the scramble under which
// the built-in keys are stored, the key builder and release, and the one AES block step and the
// one RSA step that every wrapper goes through. Stateless; any thread may call them.
//
// A stored key keeps the first 16 bytes of each large component enciphered. The AES-128 key of
// that scramble is made of four 4-byte pieces taken from fixed places of a 256-byte piece table
// stored beside the key; the key builders unscramble a copy with DecodeRsaKey, and the build-time
// key generator (tools/) produces the stored blocks with encodeRsaKey.
#ifndef QOMET_HANDSHAKE_BASEENCRYPTMETHOD_H
#define QOMET_HANDSHAKE_BASEENCRYPTMETHOD_H

#include <openssl/types.h>

// Bytes of a piece table and of the block that the scramble covers.
constexpr int kPieceTableBytes = 256;
constexpr int kScrambledBlockBytes = 16;

// Runs one 16-byte block through AES-128-ECB under the 16-byte key, enciphering or deciphering;
// in and out may be the same block. 0, or the negative result of the key set-up with out
// untouched. Every AES use of the handshake and collection code goes through here.
int Aes128EcbBlock(const unsigned char* key, const unsigned char* in, unsigned char* out,
                   bool encrypt);

// Deciphers the 16-byte block in place (AES-128-ECB) under the key that the piece table holds.
// If that key cannot be set up the block is left as it was.
void DecodeRsaKey(unsigned char* block, const unsigned char* table);

// Enciphers the 16-byte block in place under the piece table's key: 0, or the negative result of
// the key set-up (block untouched).
int encodeRsaKey(unsigned char* block, const unsigned char* table);

// Bytes of a stored public exponent (big-endian).
constexpr int kStoredExponentBytes = 3;

// Builds a new RSA public key from its stored form: a copy of the big-endian modulus of
// modulusBytes bytes has its first block unscrambled under the piece table, and the exponent is
// taken as stored. With zeroPrivateExponent the key also gets a private exponent of zero, which
// no operation of the library uses. Stores the object through out and returns 0, or -1 when it
// cannot be built. The caller frees the object with FreeTheRsaKey.
int BuildStoredRsaKey(RSA** out, const unsigned char* storedModulus, int modulusBytes,
                      const unsigned char* pieces, const unsigned char* exponent,
                      bool zeroPrivateExponent);

// The RSA operations of the wrappers, each with PKCS #1 v1.5 padding: block type 2 (random) for
// the encryptions under a public key, block type 1 for the private-key encryption of a front.
enum class RsaOperation { PublicEncrypt, PublicDecrypt, PrivateEncrypt, PrivateDecrypt };

// Runs op under key over length bytes of data. A length outside 1..RSA_size(key) is refused
// before data is read. The result goes to out only when it fits outCapacity bytes; its length
// goes through outLength. 0 on success; -1 otherwise, with out and *outLength untouched and the
// calling thread's OpenSSL error queue cleared (a TLS call on the same thread would otherwise
// take a stale padding error for its own). key stays the caller's.
int RunRsaPkcs1(RSA* key, RsaOperation op, const unsigned char* data, int length,
                unsigned char* out, int outCapacity, int* outLength);

// Frees a key object made by one of the key builders (null is accepted); returns 0.
int FreeTheRsaKey(RSA* key);

#endif
