#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "FatalCapture.h"
#include "FrontCrypto.h"
#include "MoxData.h"
#include "handshake/KAES.h"
#include "handshake/QometHandshakeState.h"

namespace {

// A state whose request lock the test holds for every call.
class QometHandshakeStateTest : public ::testing::Test {
protected:
    QometHandshakeStateTest() : state(&requestLock), guard(&requestLock) {}

    // A password field protected by the state, deciphered under the key the front chose.
    std::string RoundTrip(const unsigned char* frontKey) {
        char field[41] = "a password of the user";
        state.ProtectPassword(field);
        EXPECT_NE(0, std::memcmp(field, "a password of th", 16)) << "protected";
        DecryptPasswordField(field, frontKey);
        return std::string(field);
    }

    CMutex requestLock;
    CQometHandshakeState state;
    CMutexGuard1 guard;
};

// The challenge's blocks each become their digest in place, in order. Key and blocks are the
// AES standard's appendix C.1 example, whose digest is "HaCuIZ4MujX4OUbs", and the block that
// enciphers to the bytes 0 9 10 35 36 61 62 100 255 71 72 97 98 123 124 185, whose digest is
// "09azAZ0C79azAZ0Z" (both worked out by hand in KAESTest), alternating.
TEST(DigestChallengeTest, EachBlockBecomesItsDigestInPlace) {
    char code[kAuthCodeBytes];
    for (int i = 0; i < kAuthCodeBytes; i++) code[i] = static_cast<char>(i);
    const unsigned char c1[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    unsigned char edges[16] = {0, 9, 10, 35, 36, 61, 62, 100, 255, 71, 72, 97, 98, 123, 124, 185};
    KAES(kAuthCodeBytes, code).InvCipher(edges, edges);
    unsigned char challenge[kChallengeBytes];
    for (int block = 0; block < kChallengeBlocks; block++)
        std::memcpy(challenge + block * kChallengeBlockBytes, block % 2 == 0 ? c1 : edges, 16);

    unsigned char digest[kChallengeBytes + 1];
    std::memset(digest, 0x7f, sizeof(digest));
    DigestChallenge(code, challenge, digest);
    std::string expected;
    for (int block = 0; block < kChallengeBlocks; block++)
        expected += block % 2 == 0 ? "HaCuIZ4MujX4OUbs" : "09azAZ0C79azAZ0Z";
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(digest), kChallengeBytes));
    EXPECT_EQ(0x7f, digest[kChallengeBytes]) << "exactly the digest is written";
}

// The answer is keyed by the code's first 16 characters, NUL-padded; all NUL before any code.
TEST_F(QometHandshakeStateTest, AnswerIsKeyedByTheCodeCutTo16Characters) {
    char challenge[kChallengeBytes + 1];
    for (int i = 0; i < kChallengeBytes; i++) challenge[i] = static_cast<char>('A' + i % 26);
    challenge[kChallengeBytes] = '\0';
    auto answer = [&](const char* code) {
        unsigned char digest[kChallengeBytes];
        DigestChallenge(code, reinterpret_cast<const unsigned char*>(challenge), digest);
        return std::string(reinterpret_cast<char*>(digest), kChallengeBytes);
    };
    const char noCode[kAuthCodeBytes] = {};
    char shortCode[kAuthCodeBytes] = "SHORT";
    const struct {
        const char* given;  // null: no SetAuthCode
        const char* keyedBy;
    } cases[] = {
        {nullptr, noCode},
        {"AUTHCODE12345678", "AUTHCODE12345678"},
        {"AUTHCODE12345678-and-more", "AUTHCODE12345678"},
        {"SHORT", shortCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given != nullptr ? c.given : "no code");
        if (c.given != nullptr) state.SetAuthCode(c.given);
        char authInfo[kChallengeBytes + 1];
        std::memcpy(authInfo, challenge, sizeof(authInfo));
        state.AnswerChallenge(authInfo);
        EXPECT_EQ(answer(c.keyedBy), std::string(authInfo, kChallengeBytes));
        EXPECT_EQ('\0', authInfo[kChallengeBytes]);
    }
}

// The front's handshake data gives the session key: the verify data proves it back to the
// front and the passwords are protected under it. Data that does not decrypt leaves no key
// (zero), not the last one.
TEST_F(QometHandshakeStateTest, HandshakeReplacesTheSessionKey) {
    CFrontKeys front;
    std::string error;
    ASSERT_TRUE(front.LoadDefault(&error)) << error;
    const unsigned char zeroKey[kSessionKeyCapacity] = {};
    EXPECT_EQ("a password of the user", RoundTrip(zeroKey)) << "before any handshake";

    unsigned char sessionKey[kSessionKeyCapacity];
    for (int i = 0; i < kSessionKeyCapacity; i++)
        sessionKey[i] = static_cast<unsigned char>(i * 7 + 1);
    CMOXRspApiHandshakeField reply = {};
    ASSERT_TRUE(MakeRspApiHandshake(front, sessionKey, sizeof(sessionKey), 0, &reply));
    auto take = [&](CMOXReqVerifyApiKeyField* verify) {
        return state.TakeFrontHandshake(
            reinterpret_cast<const unsigned char*>(reply.FrontHandshakeData),
            reply.FrontHandshakeDataLen, reinterpret_cast<unsigned char*>(verify->ApiHandshakeData),
            &verify->ApiHandshakeDataLen);
    };
    CMOXReqVerifyApiKeyField verify = {};
    EXPECT_EQ(CQometHandshakeState::HANDSHAKE_ACCEPTED, take(&verify));
    EXPECT_TRUE(CheckReqVerifyApiKey(front, verify, sessionKey, sizeof(sessionKey)));
    EXPECT_EQ("a password of the user", RoundTrip(sessionKey));

    CMOXReqVerifyApiKeyField untouched = {};
    reply.FrontHandshakeData[5] ^= 0x40;
    EXPECT_EQ(CQometHandshakeState::HANDSHAKE_DECODE_FAILED, take(&untouched));
    EXPECT_EQ(0, untouched.ApiHandshakeDataLen);
    EXPECT_EQ("a password of the user", RoundTrip(zeroKey));
}

// Debug builds check that the caller holds the request lock.
TEST(QometHandshakeStateLockTest, CallerWithoutTheRequestLockIsReported) {
#ifndef QOMET_MUTEX_OWNER_CHECK
    GTEST_SKIP() << "release builds keep no holder";
#else
    TChildOutcome out = RunInChild([] {
        CMutex requestLock;
        CQometHandshakeState state(&requestLock);
        char field[41] = "password";
        state.ProtectPassword(field);
        std::printf("not reported\n");
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(SIGSEGV, out.signal);
    EXPECT_EQ(0u, out.output.rfind("DesignError:spin lock required but not held in line ", 0))
        << out.output;
#endif
}

}  // namespace
