#include "handshake/zqxInternalAuthKey.h"

#include <openssl/crypto.h>

#include <cstring>

#include "handshake/StoredKeys.h"
#include "handshake/baseEncryptMethod.h"

const char* const g_strSupportVersion[kSupportVersionCount] = {
    "LET_73628916_Y0", "API_20171207_V2", "API_20171207_V3", "API_20171207_V4", "API_20171207_V5"};

int getTheInternelAuthRsaKey(RSA** out, const char* /*versionTag: every tag gets the same key*/) {
    return BuildStoredRsaKey(out, g_InternalAuthModulus, kHandshakeRsaBytes, g_InternalAuthPieces,
                             g_InternalAuthExponent, false);
}

int IsSupportedVersion(const char* tag) {
    if (tag == nullptr) return 0;
    for (const char* supported : g_strSupportVersion)
        if (std::strcmp(tag, supported) == 0) return 1;
    return 0;
}

int ApidecryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* out,
                                 int outCapacity, int* outLength, const char* versionTag) {
    // The length comes from the wire: bound it before the key is even built.
    if (length <= 0 || length > kHandshakeRsaBytes) return -1;
    RSA* key = nullptr;
    if (getTheInternelAuthRsaKey(&key, versionTag) != 0) return -1;
    // The payload may be up to kHandshakeMaxPayload bytes: it is handed out only when it fits.
    const int result =
        RunRsaPkcs1(key, RsaOperation::PublicDecrypt, data, length, out, outCapacity, outLength);
    FreeTheRsaKey(key);
    return result;
}

int ApiEncryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* out,
                                 int* outLength, const char* versionTag) {
    RSA* key = nullptr;
    if (getTheInternelAuthRsaKey(&key, versionTag) != 0) return -1;
    const int result = RunRsaPkcs1(key, RsaOperation::PublicEncrypt, data, length, out,
                                   kHandshakeRsaBytes, outLength);
    FreeTheRsaKey(key);
    return result;
}

namespace {

// Copies the kPasswordWrapBytes bytes of in to out with the first block run through AES-128-ECB
// under the first 16 bytes of key; out is untouched when the key cannot be set up.
int TransformPasswordBlock(const unsigned char* in, unsigned char* out, const unsigned char* key,
                           bool encrypt) {
    unsigned char head[kPasswordCipherBytes];
    if (Aes128EcbBlock(key, in, head, encrypt) < 0) return -1;
    std::memmove(out, in, kPasswordWrapBytes);
    std::memcpy(out, head, sizeof(head));
    OPENSSL_cleanse(head, sizeof(head));
    return 0;
}

}  // namespace

int EncodeDataUsingAesKey(const unsigned char* in, unsigned char* out, const unsigned char* key) {
    return TransformPasswordBlock(in, out, key, true);
}

int DecodeDataUsingAesKey(const unsigned char* in, unsigned char* out, const unsigned char* key) {
    return TransformPasswordBlock(in, out, key, false);
}

void EncryptPasswordField(char* field, const unsigned char* sessionKey) {
    unsigned char scratch[81] = {};
    unsigned char* bytes = reinterpret_cast<unsigned char*>(field);
    if (EncodeDataUsingAesKey(bytes, scratch, sessionKey) == 0)
        std::memcpy(bytes, scratch, kPasswordWrapBytes);
    OPENSSL_cleanse(scratch, sizeof(scratch));
}
