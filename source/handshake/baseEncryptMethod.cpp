/*
 * Implements the stored-key scramble, the RSA key builder and the single AES and RSA steps over
 * OpenSSL. TakeScrambleKey assembles the 16-byte AES key from a piece table, and DecodeRsaKey and
 * encodeRsaKey apply it to the first block of a modulus through Aes128EcbBlock. BuildStoredRsaKey
 * unscrambles a copy and gives the numbers to a new RSA object, which RunRsaPkcs1 uses and
 * FreeTheRsaKey releases. Key schedules, scramble results and RSA results are wiped with
 * OPENSSL_cleanse once used.
 */
#include "handshake/baseEncryptMethod.h"

#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

namespace {

// Where the four 4-byte pieces of the scramble key lie in a piece table, in key order.
constexpr int kPiecePlaces[4] = {37, 101, 158, 220};
constexpr int kPieceBytes = 4;
// The last place is the farthest into the table, so this check keeps every 4-byte copy in
// TakeScrambleKey inside the 256-byte table.
static_assert(kPiecePlaces[3] + kPieceBytes <= kPieceTableBytes, "pieces lie inside the table");

// Piece i fills key bytes 4i to 4i+3, so the key is the four pieces joined in the order of
// kPiecePlaces.
void TakeScrambleKey(const unsigned char* table, unsigned char* key) {
    for (int i = 0; i < 4; ++i)
        std::memcpy(key + kPieceBytes * i, table + kPiecePlaces[i], kPieceBytes);
}

}  // namespace

int Aes128EcbBlock(const unsigned char* key, const unsigned char* in, unsigned char* out,
                   bool encrypt) {
    AES_KEY aesKey;
    const int setup =
        encrypt ? AES_set_encrypt_key(key, 128, &aesKey) : AES_set_decrypt_key(key, 128, &aesKey);
    // A failed set-up returns before AES_ecb_encrypt runs, so out stays as it was.
    if (setup < 0) return setup;
    AES_ecb_encrypt(in, out, &aesKey, encrypt ? AES_ENCRYPT : AES_DECRYPT);
    // The expanded key schedule holds key material and is wiped before returning.
    OPENSSL_cleanse(&aesKey, sizeof(aesKey));
    return 0;
}

void DecodeRsaKey(unsigned char* block, const unsigned char* table) {
    unsigned char key[16];
    TakeScrambleKey(table, key);
    Aes128EcbBlock(key, block, block, false);
}

int encodeRsaKey(unsigned char* block, const unsigned char* table) {
    unsigned char key[16];
    TakeScrambleKey(table, key);
    return Aes128EcbBlock(key, block, block, true);
}

int BuildStoredRsaKey(RSA** out, const unsigned char* storedModulus, int modulusBytes,
                      const unsigned char* pieces, const unsigned char* exponent,
                      bool zeroPrivateExponent) {
    constexpr int kMaxModulusBytes = 512;
    // The modulus must cover at least the 16-byte scrambled block and fit the 512-byte stack copy.
    if (out == nullptr || modulusBytes < kScrambledBlockBytes || modulusBytes > kMaxModulusBytes)
        return -1;
    unsigned char modulus[kMaxModulusBytes];
    // The scramble is undone on this copy, so the stored constant keeps its stored form for the
    // next build.
    std::memcpy(modulus, storedModulus, modulusBytes);
    DecodeRsaKey(modulus, pieces);
    BIGNUM* n = BN_bin2bn(modulus, modulusBytes, nullptr);
    BIGNUM* e = BN_bin2bn(exponent, kStoredExponentBytes, nullptr);
    BIGNUM* d = zeroPrivateExponent ? BN_new() : nullptr;  // BN_new gives zero
    RSA* key = RSA_new();
    // A null from any allocation or a refused RSA_set0_key sends every case to the clean-up below,
    // where the free functions accept null for parts never made.
    const bool built = n != nullptr && e != nullptr && (d != nullptr || !zeroPrivateExponent) &&
                       key != nullptr && RSA_set0_key(key, n, e, d) == 1;
    // Only a fully built key reaches *out; on failure the caller's pointer keeps its value.
    if (!built) {
        // RSA_set0_key takes the numbers only when it succeeds.
        BN_free(n);
        BN_free(e);
        BN_free(d);
        RSA_free(key);
        return -1;
    }
    *out = key;
    return 0;
}

int RunRsaPkcs1(RSA* key, RsaOperation op, const unsigned char* data, int length,
                unsigned char* out, int outCapacity, int* outLength) {
    constexpr int kMaxBlockBytes = 512;
    if (key == nullptr || data == nullptr || out == nullptr || outLength == nullptr) return -1;
    const int blockBytes = RSA_size(key);
    // The 512-byte bound matches the result buffer, so no key size can overrun it, and a length
    // beyond one block is refused before OpenSSL reads data.
    if (blockBytes <= 0 || blockBytes > kMaxBlockBytes || length <= 0 || length > blockBytes)
        return -1;
    // OpenSSL writes up to a whole block: run into one, then hand out what fits.
    unsigned char result[kMaxBlockBytes];
    int resultLength = -1;
    // An op outside the four cases leaves resultLength at -1, which fails below.
    switch (op) {
        case RsaOperation::PublicEncrypt:
            resultLength = RSA_public_encrypt(length, data, result, key, RSA_PKCS1_PADDING);
            break;
        case RsaOperation::PublicDecrypt:
            resultLength = RSA_public_decrypt(length, data, result, key, RSA_PKCS1_PADDING);
            break;
        case RsaOperation::PrivateEncrypt:
            resultLength = RSA_private_encrypt(length, data, result, key, RSA_PKCS1_PADDING);
            break;
        case RsaOperation::PrivateDecrypt:
            resultLength = RSA_private_decrypt(length, data, result, key, RSA_PKCS1_PADDING);
            break;
    }
    int status = -1;
    // An empty result fails as well as one too large: a 40-byte payload with outCapacity 32
    // returns -1 with out and *outLength untouched.
    if (resultLength > 0 && resultLength <= outCapacity) {
        std::memcpy(out, result, resultLength);
        *outLength = resultLength;
        status = 0;
    }
    // The whole block is wiped whether or not it was handed out, since decrypted payloads such as
    // session keys pass through it.
    OPENSSL_cleanse(result, static_cast<size_t>(blockBytes));
    if (status != 0) ERR_clear_error();
    return status;
}

int FreeTheRsaKey(RSA* key) {
    RSA_free(key);
    return 0;
}
