/*
 * A test front's side of the handshake and of terminal information. CFrontKeys holds a handshake
 * RSA key, a collect RSA key and a collect AES key, and the free functions read them through its
 * accessors, so a successful Load must come first. The client's session key is RSA
 * private-encrypted into the handshake reply. A later verify request must decrypt back to those
 * same bytes. A plain terminal-information form is RSA-decrypted past its header; a relay form is
 * first AES-decrypted with the collect AES key and then handled as a plain form.
 */
#include "FrontCrypto.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>

#include "KeyFiles.h"
#include "handshake/baseEncryptMethod.h"
#include "handshake/dataCollectKey.h"
#include "handshake/zqxInternalAuthKey.h"

namespace {

// The terminal-information forms: 8 header bytes before the RSA block, and the relay form's
// marker byte behind it.
constexpr int kSystemInfoHeaderBytes = 8;
// A plain form is the header followed by one collect RSA block; a relay form adds one marker byte
// after that.
constexpr int kSystemInfoFormBytes = kSystemInfoHeaderBytes + kCollectRsaBytes;
constexpr int kRelayFormBytes = kSystemInfoFormBytes + 1;

}  // namespace

// RSA_free accepts null, so an object whose Load never succeeded is destroyed without trouble; the
// AES key copy is wiped.
CFrontKeys::~CFrontKeys() {
    RSA_free(m_handshake);
    RSA_free(m_collect);
    OPENSSL_cleanse(m_collectAes, sizeof(m_collectAes));
}

// The keys are read into locals first. The members are replaced only when all three reads succeed,
// so a failed Load leaves any keys loaded earlier in place.
bool CFrontKeys::Load(const std::string& handshakePem, const std::string& collectPem,
                      const std::string& collectAesKeyFile, std::string* error) {
    RSA* handshake = ReadRsaKeyFile(handshakePem, true, kHandshakeRsaBytes, error);
    if (handshake == nullptr) return false;
    RSA* collect = ReadRsaKeyFile(collectPem, true, kCollectRsaBytes, error);
    unsigned char aes[kCollectAesBytes];
    if (collect == nullptr || !ReadAesKeyFile(collectAesKeyFile, aes, error)) {
        // The collect key may be null here, when its own read failed; RSA_free accepts that.
        RSA_free(handshake);
        RSA_free(collect);
        return false;
    }
    RSA_free(m_handshake);
    RSA_free(m_collect);
    m_handshake = handshake;
    m_collect = collect;
    std::memcpy(m_collectAes, aes, sizeof(aes));
    // The stack copy of the AES key is wiped so it does not stay behind in memory.
    OPENSSL_cleanse(aes, sizeof(aes));
    return true;
}

bool CFrontKeys::LoadDefault(std::string* error) {
    return Load(DefaultHandshakeKeyPath(), DefaultCollectKeyPath(), DefaultCollectAesKeyPath(),
                error);
}

// Differs from LoadDefault only in the handshake key; the collect keys are the default ones.
bool CFrontKeys::LoadForeign(std::string* error) {
    return Load(ForeignHandshakeKeyPath(), DefaultCollectKeyPath(), DefaultCollectAesKeyPath(),
                error);
}

const char* CFrontKeys::DefaultHandshakeKeyPath() {
    return QOMET_TEST_HANDSHAKE_PRIVATE_KEY;
}
const char* CFrontKeys::DefaultCollectKeyPath() {
    return QOMET_TEST_COLLECT_PRIVATE_KEY;
}
const char* CFrontKeys::DefaultCollectAesKeyPath() {
    return QOMET_TEST_COLLECT_AES_KEY;
}
const char* CFrontKeys::ForeignHandshakeKeyPath() {
    return QOMET_TEST_FOREIGN_HANDSHAKE_KEY;
}

int FrontEncryptRcvedApiShakeHandData(RSA* key, const unsigned char* data, int length,
                                      unsigned char* out, int outCapacity, int* outLength) {
    return RunRsaPkcs1(key, RsaOperation::PrivateEncrypt, data, length, out, outCapacity,
                       outLength);
}

int FrontdecryptRcvedApiShakeHandData(RSA* key, const unsigned char* data, int length,
                                      unsigned char* out, int outCapacity, int* outLength) {
    return RunRsaPkcs1(key, RsaOperation::PrivateDecrypt, data, length, out, outCapacity,
                       outLength);
}

bool MakeRspApiHandshake(const CFrontKeys& keys, const unsigned char* sessionKey, int length,
                         int isApiAuthEnabled, CMOXRspApiHandshakeField* reply) {
    // The reply is zeroed first, so the bytes of FrontHandshakeData past the RSA block are zero.
    std::memset(reply, 0, sizeof(*reply));
    int blockLength = 0;
    if (FrontEncryptRcvedApiShakeHandData(
            keys.HandshakeKey(), sessionKey, length,
            reinterpret_cast<unsigned char*>(reply->FrontHandshakeData),
            sizeof(reply->FrontHandshakeData), &blockLength) != 0)
        return false;
    reply->FrontHandshakeDataLen = blockLength;
    reply->IsApiAuthEnabled = isApiAuthEnabled;
    return true;
}

bool CheckReqVerifyApiKey(const CFrontKeys& keys, const CMOXReqVerifyApiKeyField& request,
                          const unsigned char* sessionKey, int length) {
    const int dataLength = request.ApiHandshakeDataLen;
    // The length is bounded by the field's size before decrypting, so a corrupt length cannot read
    // past the field.
    if (dataLength <= 0 || dataLength > static_cast<int>(sizeof(request.ApiHandshakeData)))
        return false;
    unsigned char recovered[kHandshakeRsaBytes];
    int recoveredLength = 0;
    // A match needs three things: the decryption succeeds, it recovers exactly length bytes, and
    // those bytes equal the session key. Because of &&, memcmp runs only when the lengths agree.
    const bool match =
        FrontdecryptRcvedApiShakeHandData(
            keys.HandshakeKey(), reinterpret_cast<const unsigned char*>(request.ApiHandshakeData),
            dataLength, recovered, sizeof(recovered), &recoveredLength) == 0 &&
        recoveredLength == length && std::memcmp(recovered, sessionKey, length) == 0;
    // Wiped whether or not the bytes matched.
    OPENSSL_cleanse(recovered, sizeof(recovered));
    return match;
}

void DecryptPasswordField(char* field, const unsigned char* sessionKey) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(field);
    // Decrypts in place: the same buffer is both input and output.
    DecodeDataUsingAesKey(bytes, bytes, sessionKey);
}

bool DecryptSystemInfo(const CFrontKeys& keys, const unsigned char* form, int length,
                       std::string* plainRecord) {
    // Only a form of exactly the expected size is accepted. Its header bytes are skipped and never
    // checked.
    if (length != kSystemInfoFormBytes) return false;
    unsigned char plain[kCollectRsaBytes];
    int plainLength = 0;
    if (RunRsaPkcs1(keys.CollectKey(), RsaOperation::PrivateDecrypt, form + kSystemInfoHeaderBytes,
                    kCollectRsaBytes, plain, sizeof(plain), &plainLength) != 0)
        return false;
    plainRecord->assign(reinterpret_cast<const char*>(plain), plainLength);
    OPENSSL_cleanse(plain, sizeof(plain));
    return true;
}

bool DecryptRelaySystemInfo(const CFrontKeys& keys, const unsigned char* relay, int length,
                            std::string* plainRecord, char* marker) {
    if (length != kRelayFormBytes) return false;
    unsigned char form[kSystemInfoFormBytes];
    std::memcpy(form, relay, sizeof(form));
    // The form is decrypted in place in a local copy. The marker is read from the untouched relay
    // bytes and written only when both steps succeed.
    if (Aes128EcbBlock(keys.CollectAesKey(), form, form, false) != 0) return false;
    if (!DecryptSystemInfo(keys, form, sizeof(form), plainRecord)) return false;
    *marker = static_cast<char>(relay[kSystemInfoFormBytes]);
    return true;
}
