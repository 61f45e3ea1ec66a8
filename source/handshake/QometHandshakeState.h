// CQometHandshakeState: what the connection handshake and the authentication leave with the
// engine for its later requests. The handshake reply carries a session key of the front's
// choice, which the engine recovers, proves back to the front in its verify request, and then
// uses to protect the password fields of its requests; the authentication request names a code
// that never goes onto the wire but keys the answer to the front's authentication challenge.
// The engine owns one from its construction to its destruction; both secrets are zeroed when it
// goes.
//
// Threads and locks: every operation but the constructor, the destructor and
// GetCryptoKeyVersion REQUIRES the engine's request lock, named at construction and checked in
// debug builds: application threads read the session key when they protect a password and
// write the code when they authenticate; the reactor thread replaces the key at each handshake
// and answers the challenge.
#ifndef QOMET_HANDSHAKE_QOMETHANDSHAKESTATE_H
#define QOMET_HANDSHAKE_QOMETHANDSHAKESTATE_H

#include "event/Mutex.h"
#include "handshake/zqxInternalAuthKey.h"

// The authentication challenge: eight blocks of 16 bytes, each digested into 16 characters.
constexpr int kChallengeBlocks = 8;
constexpr int kChallengeBlockBytes = 16;
constexpr int kChallengeBytes = kChallengeBlocks * kChallengeBlockBytes;
// Characters of the authentication code that key the answer.
constexpr int kAuthCodeBytes = 16;

// The answer to a challenge of kChallengeBytes bytes under a code of kAuthCodeBytes bytes
// (NUL-padded): the KAES digest (AESAuth) of each block in turn, keyed by the code, into
// kChallengeBytes bytes of digest. The front computes the same to check the answer.
void DigestChallenge(const char* code, const unsigned char* challenge, unsigned char* digest);

class CQometHandshakeState {
public:
    // What TakeFrontHandshake made of the front's handshake data.
    enum THandshakeResult {
        HANDSHAKE_ACCEPTED,       // session key recovered, verify data written
        HANDSHAKE_DECODE_FAILED,  // the data does not decrypt under the handshake key
        HANDSHAKE_ENCODE_FAILED,  // the recovered key cannot be encrypted for the verify
    };

    // requestLock: the engine's request lock, not owned, outlives this object. No session key
    // (all zero, length 0) and no code (all NUL) until the first handshake and authentication.
    explicit CQometHandshakeState(CMutex* requestLock);
    // Zeroes the session key and the code.
    ~CQometHandshakeState();
    CQometHandshakeState(const CQometHandshakeState&) = delete;
    CQometHandshakeState& operator=(const CQometHandshakeState&) = delete;

    // The crypto-key version tag the handshake request announces (the first entry of
    // g_strSupportVersion). Constant; any thread.
    const char* GetCryptoKeyVersion() const { return m_cryptoKeyVersion; }

    // The front's handshake data (length bytes as received, bounded by the decryption): the
    // session key is zeroed and replaced by the key the data carries; that key is then encrypted
    // under the handshake key into verifyData (kHandshakeRsaBytes bytes) with its length in
    // *verifyLength, for the verify request. A failed decryption leaves the key zeroed and
    // verifyData untouched; a failed encryption keeps the recovered key.
    THandshakeResult TakeFrontHandshake(const unsigned char* data, int length,
                                        unsigned char* verifyData, int* verifyLength);

    // Protects one password field (kPasswordWrapBytes bytes) in place under the session key,
    // the zero key before the first handshake (see EncryptPasswordField).
    void ProtectPassword(char* field) const;

    // Keeps the first kAuthCodeBytes characters of the code, NUL-padded; code is a NUL-ended
    // text or a field of at least kAuthCodeBytes bytes.
    void SetAuthCode(const char* code);
    // Replaces the challenge in authInfo by its answer under the code (all NUL before the first
    // SetAuthCode): kChallengeBytes digest characters and a NUL.
    void AnswerChallenge(char (&authInfo)[kChallengeBytes + 1]) const;

private:
    // Constant after construction.
    CMutex* m_requestLock;
    const char* m_cryptoKeyVersion;

    // Guarded by *m_requestLock.
    unsigned char m_sessionKey[kSessionKeyCapacity];
    char m_authCode[kAuthCodeBytes + 1];
};

#endif
