/*
 * Wraps the collection key material: the RSA public key is built anew for each encryption and
 * freed right after it, and the AES key is gathered from its table into a stack buffer that is
 * wiped once the block is transformed.
 */
#include "handshake/dataCollectKey.h"

#include <openssl/crypto.h>

#include <cstring>

#include "handshake/StoredKeys.h"
#include "handshake/baseEncryptMethod.h"
#include "handshake/dataCollectAesKey.h"

int getTheRsaKey(RSA** out, int /*keyIndex: every index gets the same key*/) {
    return BuildStoredRsaKey(out, g_CollectModulus, kCollectRsaBytes, g_CollectPieces,
                             g_CollectExponent, true);
}

int RSA_EncodeCollectData(const unsigned char* in, unsigned int length, unsigned char* out,
                          unsigned int* outLength, int keyIndex) {
    // Checks that need no key run first; lengths from kCollectMaxPayload+1 to kCollectRsaBytes
    // still fail later in the PKCS #1 padding.
    if (outLength == nullptr || length > static_cast<unsigned int>(kCollectRsaBytes)) return -1;
    RSA* key = nullptr;
    if (getTheRsaKey(&key, keyIndex) != 0) return -1;
    int blockLength = 0;
    const int result = RunRsaPkcs1(key, RsaOperation::PublicEncrypt, in, static_cast<int>(length),
                                   out, kCollectRsaBytes, &blockLength);
    FreeTheRsaKey(key);
    // *outLength changes only on success, so a failure leaves it as it was.
    if (result == 0) *outLength = static_cast<unsigned int>(blockLength);
    return result;
}

void Get128BitsAesKey(unsigned char* key) {
    // Key byte i is the table byte at kAesKeyPlaces[i]: key byte 1 comes from AesKey[82].
    for (int i = 0; i < kCollectAesBytes; ++i) key[i] = AesKey[kAesKeyPlaces[i]];
}

namespace {

int TransformCollectBlock(unsigned char* block, bool encrypt) {
    unsigned char key[kCollectAesBytes] = {};
    Get128BitsAesKey(key);
    const int setup = Aes128EcbBlock(key, block, block, encrypt);
    OPENSSL_cleanse(key, sizeof(key));
    return setup < 0 ? -1 : 0;
}

}  // namespace

int AES_EncodeCollectData(unsigned char* block) {
    return TransformCollectBlock(block, true);
}

int AES_DecodeCollectData(unsigned char* block) {
    return TransformCollectBlock(block, false);
}
