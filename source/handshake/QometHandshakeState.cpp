/*
 * Keeps the session key recovered from the front's handshake and the authentication code, and
 * turns them into verify data, protected password fields and challenge answers. Before the first
 * handshake ProtectPassword works under the all-zero key, and before SetAuthCode AnswerChallenge
 * digests under an all-NUL code. Every member but the constructor and destructor checks the
 * request lock first.
 */
#include "handshake/QometHandshakeState.h"

#include <cstring>

#include "handshake/KAES.h"
#include "utility/FixedText.h"

void DigestChallenge(const char* code, const unsigned char* challenge, unsigned char* digest) {
    KAES aes(kAuthCodeBytes, code);
    // Each block is digested on its own under the one KAES object: block 3 reads challenge bytes
    // 48 to 63 and fills digest bytes 48 to 63.
    for (int block = 0; block < kChallengeBlocks; block++) {
        unsigned char input[kChallengeBlockBytes];
        std::memcpy(input, challenge + block * kChallengeBlockBytes, sizeof(input));
        // AESAuth writes the block's 16 characters and a NUL.
        unsigned char out[kChallengeBlockBytes + 1];
        aes.AESAuth(input, out);
        // Only the 16 characters are copied, so the NUL that AESAuth adds never lands in the
        // digest and the next block's bytes are not overwritten.
        std::memcpy(digest + block * kChallengeBlockBytes, out, kChallengeBlockBytes);
    }
}

CQometHandshakeState::CQometHandshakeState(CMutex* requestLock)
    : m_requestLock(requestLock),
      m_cryptoKeyVersion(g_strSupportVersion[0]),
      m_sessionKey(),
      m_authCode() {}

CQometHandshakeState::~CQometHandshakeState() {
    std::memset(m_sessionKey, 0, sizeof(m_sessionKey));
    std::memset(m_authCode, 0, sizeof(m_authCode));
}

CQometHandshakeState::THandshakeResult CQometHandshakeState::TakeFrontHandshake(
    const unsigned char* data, int length, unsigned char* verifyData, int* verifyLength) {
    m_requestLock->AssertHeld();
    // Zeroing first means a failed decryption leaves no byte of the previous session's key behind.
    std::memset(m_sessionKey, 0, sizeof(m_sessionKey));
    int keyLength = 0;
    if (ApidecryptFrontShakeHandData(data, length, m_sessionKey, kSessionKeyCapacity, &keyLength,
                                     m_cryptoKeyVersion) != 0)
        return HANDSHAKE_DECODE_FAILED;
    if (ApiEncryptFrontShakeHandData(m_sessionKey, keyLength, verifyData, verifyLength,
                                     m_cryptoKeyVersion) != 0)
        return HANDSHAKE_ENCODE_FAILED;
    return HANDSHAKE_ACCEPTED;
}

void CQometHandshakeState::ProtectPassword(char* field) const {
    m_requestLock->AssertHeld();
    EncryptPasswordField(field, m_sessionKey);
}

void CQometHandshakeState::SetAuthCode(const char* code) {
    m_requestLock->AssertHeld();
    CopyTerminated(m_authCode, code);
}

void CQometHandshakeState::AnswerChallenge(char (&authInfo)[kChallengeBytes + 1]) const {
    m_requestLock->AssertHeld();
    unsigned char digest[kChallengeBytes];
    // The digest goes to a separate buffer before being copied back, because authInfo is both the
    // challenge read here and the answer written below.
    DigestChallenge(m_authCode, reinterpret_cast<const unsigned char*>(authInfo), digest);
    std::memcpy(authInfo, digest, kChallengeBytes);
    authInfo[kChallengeBytes] = '\0';
}
