/*
 * Runs the handshake helpers from four threads at once, 25 rounds each, against one shared set of
 * front keys. In each round the front wraps a random session key, the client recovers it and sends
 * it back, and the front checks it. Then a password field, a collection record and an AESAuth
 * digest are each round-tripped. Threads only count failures in an atomic, and the main thread
 * checks for none after joining them.
 */
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FrontCrypto.h"
#include "MoxData.h"
#include "handshake/KAES.h"
#include "handshake/dataCollectKey.h"
#include "handshake/zqxInternalAuthKey.h"

namespace {

// The wrappers keep no state: threads running whole handshakes, password protections and
// collections at once must each get their own right results.
TEST(HandshakeThreadsTest, ConcurrentCallersGetTheirOwnResults) {
    CFrontKeys front;
    std::string error;
    ASSERT_TRUE(front.LoadDefault(&error)) << error;

    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&front, &failures, t] {
            for (int round = 0; round < kRounds; ++round) {
                unsigned char sessionKey[kSessionKeyCapacity];
                RAND_bytes(sessionKey, sizeof(sessionKey));
                // The first byte is the thread number, so concurrent rounds never share a key and
                // a mix-up between threads shows as a mismatch.
                sessionKey[0] = static_cast<unsigned char>(t);
                CMOXRspApiHandshakeField reply;
                unsigned char recovered[kSessionKeyCapacity] = {};
                int length = 0;
                CMOXReqVerifyApiKeyField verify = {};
                // The && chain stops at the first failing step, so a failed recovery is not
                // followed by checks on an unset key.
                bool ok = MakeRspApiHandshake(front, sessionKey, sizeof(sessionKey), 0, &reply) &&
                          ApidecryptFrontShakeHandData(
                              reinterpret_cast<const unsigned char*>(reply.FrontHandshakeData),
                              reply.FrontHandshakeDataLen, recovered, sizeof(recovered), &length,
                              g_strSupportVersion[0]) == 0 &&
                          length == kSessionKeyCapacity &&
                          std::memcmp(recovered, sessionKey, sizeof(sessionKey)) == 0 &&
                          ApiEncryptFrontShakeHandData(
                              recovered, length,
                              reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                              &verify.ApiHandshakeDataLen, g_strSupportVersion[0]) == 0 &&
                          CheckReqVerifyApiKey(front, verify, sessionKey, sizeof(sessionKey));

                // Index 19 is the literal's trailing 'x', replaced by the thread's digit so that
                // each thread protects a different password.
                char field[41] = "password-of-thread-x";
                field[19] = static_cast<char>('0' + t);
                char original[41];
                std::memcpy(original, field, sizeof(field));
                // The field is encrypted with the key the client recovered and decrypted with the
                // key the front chose; the round trip restores it only if recovery was right.
                EncryptPasswordField(field, recovered);
                DecryptPasswordField(field, sessionKey);
                ok = ok && std::memcmp(original, field, sizeof(field)) == 0;

                // The RSA block is placed behind an 8-byte header left at zero, which is the
                // layout DecryptSystemInfo reads.
                unsigned char form[8 + kCollectRsaBytes] = {};
                unsigned int formLength = 0;
                const std::string record = "2@thread " + std::to_string(t);
                std::string plain;
                ok = ok &&
                     RSA_EncodeCollectData(reinterpret_cast<const unsigned char*>(record.data()),
                                           static_cast<unsigned int>(record.size()), form + 8,
                                           &formLength, 1) == 0 &&
                     DecryptSystemInfo(front, form, sizeof(form), &plain) && plain == record;

                KAES aes(16, reinterpret_cast<const char*>(sessionKey));
                unsigned char digest[17], again[17];
                // Two separate KAES objects with the same key must give the same digest of the
                // key's second 16 bytes, so one instance's state cannot leak into another's
                // result.
                aes.AESAuth(sessionKey + 16, digest);
                KAES other(16, reinterpret_cast<const char*>(sessionKey));
                other.AESAuth(sessionKey + 16, again);
                ok = ok && std::memcmp(digest, again, sizeof(digest)) == 0;

                // Failures are counted here rather than asserted inside the thread.
                if (!ok) failures.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
