#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontKeysTest.h"
#include "KeyFiles.h"
#include "MoxData.h"
#include "handshake/baseEncryptMethod.h"
#include "handshake/zqxInternalAuthKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kTag = g_strSupportVersion[0];

Bytes RandomBytes(int length) {
    Bytes bytes(length);
    RAND_bytes(bytes.data(), length);
    return bytes;
}

// The front's keys, loaded once; every test plays the front with them.
using HandshakeCryptoTest = FrontKeysTest;

TEST(SupportVersionTest, OnlyTheExactTagsAreSupported) {
    EXPECT_STREQ("LET_73628916_Y0", g_strSupportVersion[0]);
    struct Case {
        const char* tag;
        int supported;
    } cases[] = {{"LET_73628916_Y0", 1},
                 {"API_20171207_V2", 1},
                 {"API_20171207_V3", 1},
                 {"API_20171207_V4", 1},
                 {"API_20171207_V5", 1},
                 {"api_20171207_v3", 0},
                 {"API_20171207_V3 ", 0},
                 {"API_20171207_V6", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.supported, IsSupportedVersion(c.tag)) << (c.tag ? c.tag : "(null)");
}

// The built-in key is the public half of the configured key file, and nothing more.
TEST(StoredHandshakeKeyTest, IsThePublicHalfOfTheConfiguredKey) {
    std::string error;
    RSA* configured =
        ReadRsaKeyFile(QOMET_TEST_HANDSHAKE_PUBLIC_KEY, false, kHandshakeRsaBytes, &error);
    ASSERT_NE(nullptr, configured) << error;
    RSA* stored = nullptr;
    ASSERT_EQ(0, getTheInternelAuthRsaKey(&stored, "any tag"));
    const BIGNUM *n1, *e1, *d1, *n2, *e2, *d2;
    RSA_get0_key(configured, &n1, &e1, &d1);
    RSA_get0_key(stored, &n2, &e2, &d2);
    EXPECT_EQ(0, BN_cmp(n1, n2));
    EXPECT_EQ(0, BN_cmp(e1, e2));
    EXPECT_EQ(nullptr, d2);
    const BIGNUM *p, *q;
    RSA_get0_factors(stored, &p, &q);
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(nullptr, q);
    FreeTheRsaKey(stored);
    RSA_free(configured);
}

// The whole exchange, client against the front's helpers, for session keys of the lengths that
// matter: shorter than the 16 bytes that AES reads, exactly 16, and the library's full room.
TEST_F(HandshakeCryptoTest, ClientAndFrontAgreeOnTheSessionKey) {
    for (int length : {1, 8, 16, 32}) {
        const Bytes sessionKey = RandomBytes(length);
        CMOXRspApiHandshakeField reply;
        ASSERT_TRUE(MakeRspApiHandshake(*front_, sessionKey.data(), length, 1, &reply));
        EXPECT_EQ(kHandshakeRsaBytes, reply.FrontHandshakeDataLen);

        // What the engine does: a zeroed 32-byte key, the wire record passed as it came.
        unsigned char recovered[kSessionKeyCapacity] = {};
        int recoveredLength = -7;
        ASSERT_EQ(0, ApidecryptFrontShakeHandData(
                         reinterpret_cast<const unsigned char*>(reply.FrontHandshakeData),
                         reply.FrontHandshakeDataLen, recovered, sizeof(recovered),
                         &recoveredLength, kTag));
        ASSERT_EQ(length, recoveredLength);
        EXPECT_EQ(0, std::memcmp(sessionKey.data(), recovered, length));
        for (int i = length; i < kSessionKeyCapacity; ++i) EXPECT_EQ(0, recovered[i]);

        CMOXReqVerifyApiKeyField verify = {};
        ASSERT_EQ(0, ApiEncryptFrontShakeHandData(
                         recovered, recoveredLength,
                         reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                         &verify.ApiHandshakeDataLen, kTag));
        EXPECT_EQ(kHandshakeRsaBytes, verify.ApiHandshakeDataLen);
        EXPECT_TRUE(CheckReqVerifyApiKey(*front_, verify, sessionKey.data(), length));

        Bytes other = sessionKey;
        other[0] ^= 1;
        EXPECT_FALSE(CheckReqVerifyApiKey(*front_, verify, other.data(), length));
    }
}

TEST_F(HandshakeCryptoTest, VerifyBlocksUseRandomPadding) {
    const Bytes sessionKey = RandomBytes(16);
    unsigned char first[kHandshakeRsaBytes], second[kHandshakeRsaBytes];
    int firstLength = 0, secondLength = 0;
    ASSERT_EQ(0, ApiEncryptFrontShakeHandData(sessionKey.data(), 16, first, &firstLength, kTag));
    ASSERT_EQ(0, ApiEncryptFrontShakeHandData(sessionKey.data(), 16, second, &secondLength, kTag));
    EXPECT_NE(0, std::memcmp(first, second, sizeof(first)));
}

// Replies that must fail the recovery, which the engine reports as a decode error. Each leaves
// the caller's key and length as they were, and no OpenSSL error behind on the thread.
TEST_F(HandshakeCryptoTest, BadHandshakeDataIsRefusedWithoutTouchingTheKey) {
    const Bytes sessionKey = RandomBytes(16);
    CMOXRspApiHandshakeField good;
    ASSERT_TRUE(MakeRspApiHandshake(*front_, sessionKey.data(), 16, 0, &good));

    CFrontKeys foreign;
    std::string error;
    ASSERT_TRUE(foreign.LoadForeign(&error)) << error;
    CMOXRspApiHandshakeField foreignReply;
    ASSERT_TRUE(MakeRspApiHandshake(foreign, sessionKey.data(), 16, 0, &foreignReply));

    CMOXRspApiHandshakeField damaged = good;
    damaged.FrontHandshakeData[40] ^= 0x20;

    // A front block encrypted with the public half (type 2 padding) is no handshake block.
    CMOXRspApiHandshakeField wrongPadding = {};
    ASSERT_EQ(0, ApiEncryptFrontShakeHandData(
                     sessionKey.data(), 16,
                     reinterpret_cast<unsigned char*>(wrongPadding.FrontHandshakeData),
                     &wrongPadding.FrontHandshakeDataLen, kTag));

    struct Case {
        const char* what;
        const CMOXRspApiHandshakeField* reply;
        int length;
    } cases[] = {
        {"foreign key", &foreignReply, foreignReply.FrontHandshakeDataLen},
        {"damaged block", &damaged, damaged.FrontHandshakeDataLen},
        {"public-key padding", &wrongPadding, wrongPadding.FrontHandshakeDataLen},
        {"block cut short", &good, kHandshakeRsaBytes - 1},
        // Lengths from the wire beyond the block, the field and reason.
        {"one past the block", &good, kHandshakeRsaBytes + 1},
        {"whole field", &good, static_cast<int>(sizeof(good.FrontHandshakeData))},
        {"far past the record", &good, 100000},
        {"zero", &good, 0},
        {"negative", &good, -1},
    };
    for (const Case& c : cases) {
        unsigned char key[kSessionKeyCapacity];
        std::memset(key, 0xa5, sizeof(key));
        int keyLength = -7;
        EXPECT_EQ(-1, ApidecryptFrontShakeHandData(
                          reinterpret_cast<const unsigned char*>(c.reply->FrontHandshakeData),
                          c.length, key, sizeof(key), &keyLength, kTag))
            << c.what;
        EXPECT_EQ(-7, keyLength) << c.what;
        for (unsigned char b : key) ASSERT_EQ(0xa5, b) << c.what;
        EXPECT_EQ(0u, ERR_peek_error()) << c.what;
    }
}

// A front may send a payload of up to 117 bytes; the library keeps 32. A longer payload is
// refused, never written past the session key.
TEST_F(HandshakeCryptoTest, PayloadLongerThanTheSessionKeyIsRefused) {
    struct Case {
        int payload;
        int result;
    } cases[] = {{kSessionKeyCapacity, 0},
                 {kSessionKeyCapacity + 1, -1},
                 {64, -1},
                 {kHandshakeMaxPayload, -1}};
    for (const Case& c : cases) {
        const Bytes payload = RandomBytes(c.payload);
        CMOXRspApiHandshakeField reply;
        ASSERT_TRUE(MakeRspApiHandshake(*front_, payload.data(), c.payload, 0, &reply));
        // The session key sits between guards that must stay intact.
        struct {
            unsigned char before[16];
            unsigned char key[kSessionKeyCapacity];
            unsigned char after[kHandshakeRsaBytes];
        } room;
        std::memset(&room, 0x5a, sizeof(room));
        int keyLength = -7;
        EXPECT_EQ(c.result,
                  ApidecryptFrontShakeHandData(
                      reinterpret_cast<const unsigned char*>(reply.FrontHandshakeData),
                      reply.FrontHandshakeDataLen, room.key, sizeof(room.key), &keyLength, kTag))
            << c.payload;
        EXPECT_EQ(c.result == 0 ? c.payload : -7, keyLength);
        for (unsigned char b : room.before) ASSERT_EQ(0x5a, b);
        for (unsigned char b : room.after) ASSERT_EQ(0x5a, b);
    }
}

TEST_F(HandshakeCryptoTest, VerifyEncryptionTakesAtMostOneBlockPayload) {
    const Bytes data = RandomBytes(kHandshakeMaxPayload + 1);
    unsigned char out[kHandshakeRsaBytes];
    std::memset(out, 0x33, sizeof(out));
    int outLength = -7;
    EXPECT_EQ(
        0, ApiEncryptFrontShakeHandData(data.data(), kHandshakeMaxPayload, out, &outLength, kTag));
    EXPECT_EQ(kHandshakeRsaBytes, outLength);
    outLength = -7;
    std::memset(out, 0x33, sizeof(out));
    for (int length : {kHandshakeMaxPayload + 1, 0, -1}) {
        EXPECT_EQ(-1, ApiEncryptFrontShakeHandData(data.data(), length, out, &outLength, kTag));
        EXPECT_EQ(-7, outLength);
        for (unsigned char b : out) ASSERT_EQ(0x33, b);
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

// AES-128-ECB of one block through OpenSSL's EVP interface: the reference for the password
// protection, independent of the code under test.
Bytes ReferenceEcb(const unsigned char* key16, const unsigned char* block) {
    Bytes out(32);
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key16, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &written, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// The protection of a 41-byte password field: the first 16 bytes become ciphertext under the
// first 16 bytes of the session key, bytes 16 to 39 and the last byte stay as written.
TEST(PasswordProtectionTest, OnlyTheFirstBlockIsEncipheredUnderTheSessionKeysFirst16Bytes) {
    struct Case {
        const char* what;
        std::string password;
    } cases[] = {
        {"short: NUL and the bytes behind it go along", "secret8"},
        {"exactly one block", "0123456789abcdef"},
        {"longer: the tail stays readable", "0123456789abcdef-tail-stays-plain-40"},
    };
    const Bytes sessionKey = RandomBytes(kSessionKeyCapacity);
    for (const Case& c : cases) {
        char field[41];
        std::memset(field, 0, sizeof(field));
        std::memcpy(field, c.password.data(), c.password.size());
        if (c.password.size() < 12) field[12] = 'x';  // a stray byte behind the NUL goes along
        field[40] = '!';
        char original[41];
        std::memcpy(original, field, sizeof(field));

        EncryptPasswordField(field, sessionKey.data());
        const Bytes expected =
            ReferenceEcb(sessionKey.data(), reinterpret_cast<const unsigned char*>(original));
        EXPECT_EQ(0, std::memcmp(expected.data(), field, 16)) << c.what;
        EXPECT_EQ(0, std::memcmp(original + 16, field + 16, 25)) << c.what;

        // The bytes of the session key behind its first 16 play no part.
        Bytes otherTail = sessionKey;
        for (int i = 16; i < kSessionKeyCapacity; ++i) otherTail[i] ^= 0xff;
        char again[41];
        std::memcpy(again, original, sizeof(again));
        EncryptPasswordField(again, otherTail.data());
        EXPECT_EQ(0, std::memcmp(field, again, sizeof(again))) << c.what;

        // The front reads it back.
        DecryptPasswordField(field, sessionKey.data());
        EXPECT_EQ(0, std::memcmp(original, field, sizeof(field))) << c.what;
    }
}

}  // namespace
