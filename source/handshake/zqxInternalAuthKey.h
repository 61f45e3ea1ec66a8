// The connection handshake's cryptography and the protection of password fields.
//
// The handshake key is an RSA-1024 key pair of which the library holds only the public half,
// stored in scrambled pieces and assembled on each call (baseEncryptMethod.h); the front holds
// the private half. A handshake runs in two steps:
//   1. the front encrypts a session key of its choice with its private half (PKCS #1 v1.5, block
//      type 1) and sends it as FrontHandshakeData; ApidecryptFrontShakeHandData recovers it;
//   2. ApiEncryptFrontShakeHandData encrypts the recovered bytes under the public half (block
//      type 2, random padding) into ApiHandshakeData, which the front decrypts and compares.
// The session key then keys AES-128 (its first 16 bytes) for the first block of each password
// field of the protected requests.
//
// Every function keeps no state and may be called from any thread at any time. They print
// nothing; a failure is the return value -1 and leaves the output buffer and length untouched.
#ifndef QOMET_HANDSHAKE_ZQXINTERNALAUTHKEY_H
#define QOMET_HANDSHAKE_ZQXINTERNALAUTHKEY_H

#include <openssl/types.h>

// Bytes of one RSA block under the handshake key (its 1024-bit modulus).
constexpr int kHandshakeRsaBytes = 128;
// Largest payload PKCS #1 v1.5 carries in one handshake block.
constexpr int kHandshakeMaxPayload = kHandshakeRsaBytes - 11;
// Room the engine keeps for the session key; a longer recovered payload is refused.
constexpr int kSessionKeyCapacity = 32;
// Bytes of a password field that the password wrappers read and write; the 41st byte of the
// records' password fields is never touched.
constexpr int kPasswordWrapBytes = 40;
// Leading bytes of a password field that are enciphered (one AES block).
constexpr int kPasswordCipherBytes = 16;

// Crypto-key version tags, in this order. The engine announces the first in its handshake
// request; the others exist for the front's IsSupportedVersion check.
constexpr int kSupportVersionCount = 5;
extern const char* const g_strSupportVersion[kSupportVersionCount];

// Builds a new RSA object holding the public half of the handshake key and stores it through
// out; returns 0, or -1 when the key cannot be built. The version tag is accepted and not used:
// every tag gets the same key. The caller frees the object with FreeTheRsaKey.
int getTheInternelAuthRsaKey(RSA** out, const char* versionTag);

// 1 if tag equals one of g_strSupportVersion exactly (case and blanks count), else 0.
int IsSupportedVersion(const char* tag);

// Recovers the session key from the front's handshake data: RSA public decryption with PKCS #1
// v1.5 padding under the handshake key. data holds length bytes as the front sent them; a length
// outside 1..kHandshakeRsaBytes is refused before any byte of data is read, so a caller may pass
// a wire record's field with its wire length unchecked. The payload goes to out only when it
// fits outCapacity bytes (the engine passes its kSessionKeyCapacity-byte session key); a longer
// payload, a bad padding or a foreign key gives -1. On success *outLength is the payload length.
int ApidecryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* out,
                                 int outCapacity, int* outLength, const char* versionTag);

// Encrypts length bytes of data (1..kHandshakeMaxPayload) under the public half of the handshake
// key, PKCS #1 v1.5 with random padding, into out, which must hold kHandshakeRsaBytes bytes.
// On success *outLength is kHandshakeRsaBytes; the output differs on every call.
int ApiEncryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* out,
                                 int* outLength, const char* versionTag);

// Copies kPasswordWrapBytes bytes of in to out and overwrites out's first kPasswordCipherBytes
// bytes with the AES-128-ECB encryption of in's first block under the first 16 bytes of key.
// Returns 0, or -1 (out untouched) when the AES key cannot be set up. in and out may be the same.
int EncodeDataUsingAesKey(const unsigned char* in, unsigned char* out, const unsigned char* key);

// The inverse of EncodeDataUsingAesKey: the front's counterpart, used by the tests' front.
int DecodeDataUsingAesKey(const unsigned char* in, unsigned char* out, const unsigned char* key);

// Protects one password field of a request record in place: its first 16 bytes become their
// AES-128-ECB ciphertext under the first 16 bytes of sessionKey, bytes 16 to 39 stay as written
// and the field's byte 40 is not touched. A password shorter than 16 characters is enciphered
// together with its NUL and whatever follows it in the field. field must hold
// kPasswordWrapBytes bytes at least.
void EncryptPasswordField(char* field, const unsigned char* sessionKey);

#endif
