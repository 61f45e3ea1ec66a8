// The front's side of the handshake and terminal-information cryptography, for the tests' front:
// what a broker's front does with the private halves of the keys whose public halves the
// library is built with. Test tree only; no private half ever reaches a library.
//
// The keys come from files: the private halves in PEM form and the collection AES key as 32
// hexadecimal digits. CFrontKeys::LoadDefault takes the files that the build settings name (the
// project's own test keys unless the build points elsewhere); ForeignHandshakeKeyPath names a
// second handshake key pair that matches no library, for the tests of a foreign front.
//
// Everything here keeps no state beyond the loaded keys and may be called from any thread.
#ifndef QOMET_TESTS_FRONTCRYPTO_FRONTCRYPTO_H
#define QOMET_TESTS_FRONTCRYPTO_FRONTCRYPTO_H

#include <openssl/types.h>

#include <string>

#include "MoxData.h"

class CFrontKeys {
public:
    CFrontKeys() = default;
    ~CFrontKeys();
    CFrontKeys(const CFrontKeys&) = delete;
    CFrontKeys& operator=(const CFrontKeys&) = delete;

    // Loads the three keys; false with a message in *error when a file is missing or holds no
    // key of the expected kind and size (RSA-1024 handshake, RSA-2048 collection, AES-128).
    bool Load(const std::string& handshakePem, const std::string& collectPem,
              const std::string& collectAesKeyFile, std::string* error);
    // Load with the files of the build settings.
    bool LoadDefault(std::string* error);
    // LoadDefault with the foreign handshake key in place of the default one: a front whose
    // handshake no library built with the project's key accepts.
    bool LoadForeign(std::string* error);

    static const char* DefaultHandshakeKeyPath();
    static const char* DefaultCollectKeyPath();
    static const char* DefaultCollectAesKeyPath();
    static const char* ForeignHandshakeKeyPath();

    RSA* HandshakeKey() const { return m_handshake; }
    RSA* CollectKey() const { return m_collect; }
    const unsigned char* CollectAesKey() const { return m_collectAes; }

private:
    RSA* m_handshake = nullptr;
    RSA* m_collect = nullptr;
    unsigned char m_collectAes[16] = {};
};

// The front's two handshake steps with the private half of the handshake key, PKCS #1 v1.5:
// encrypting the session key (block type 1) for the reply, and decrypting the library's verify
// block. Each writes at most outCapacity bytes; 0, or -1 with out and *outLength untouched.
int FrontEncryptRcvedApiShakeHandData(RSA* key, const unsigned char* data, int length,
                                      unsigned char* out, int outCapacity, int* outLength);
int FrontdecryptRcvedApiShakeHandData(RSA* key, const unsigned char* data, int length,
                                      unsigned char* out, int outCapacity, int* outLength);

// Fills a zeroed handshake reply record that carries the session key (1 to 117 bytes) under
// keys' handshake key, with IsApiAuthEnabled as given. False when the key cannot encrypt it.
bool MakeRspApiHandshake(const CFrontKeys& keys, const unsigned char* sessionKey, int length,
                         int isApiAuthEnabled, CMOXRspApiHandshakeField* reply);

// True when the verify request decrypts under keys' handshake key to exactly the session key.
// The request's length is checked against its field before anything is read.
bool CheckReqVerifyApiKey(const CFrontKeys& keys, const CMOXReqVerifyApiKeyField& request,
                          const unsigned char* sessionKey, int length);

// Deciphers a protected password field in place: its first 16 bytes under the first 16 bytes of
// the session key; the rest of the field is left as it came.
void DecryptPasswordField(char* field, const unsigned char* sessionKey);

// Reads collected terminal information back to its plain record (the "@"-separated text).
// DecryptSystemInfo takes the 264-byte form (8 header bytes, then the RSA block under the
// collection key); DecryptRelaySystemInfo the 265-byte relay form (first block enciphered
// under the collection AES key, marker byte last), returning the marker through *marker.
// False for a form of the wrong length or one that does not decrypt.
bool DecryptSystemInfo(const CFrontKeys& keys, const unsigned char* form, int length,
                       std::string* plainRecord);
bool DecryptRelaySystemInfo(const CFrontKeys& keys, const unsigned char* relay, int length,
                            std::string* plainRecord, char* marker);

#endif
