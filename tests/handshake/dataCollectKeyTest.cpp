#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontKeysTest.h"
#include "handshake/dataCollectKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

using CollectCryptoTest = FrontKeysTest;

// A plain terminal-information record of the given length ("@"-separated items).
std::string Record(size_t length) {
    std::string record = "2@2024-04-19 09:30:00@192.0.2.7@@0a1b2c3d4e5f@@hostname@6.1.0@";
    while (record.size() < length) record += static_cast<char>('A' + record.size() % 26);
    record.resize(length);
    return record;
}

// The library's stored AES key is the one of the key file that the build names (which the
// front reads on its own).
TEST_F(CollectCryptoTest, StoredAesKeyIsTheConfiguredKey) {
    unsigned char key[kCollectAesBytes];
    Get128BitsAesKey(key);
    EXPECT_EQ(0, std::memcmp(front_->CollectAesKey(), key, sizeof(key)));
}

TEST_F(CollectCryptoTest, AesBlockIsEcbUnderTheCollectionKeyAndReadsBack) {
    unsigned char block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0x01 + i * 7);
    unsigned char original[16];
    std::memcpy(original, block, sizeof(block));

    ASSERT_EQ(0, AES_EncodeCollectData(block));
    unsigned char expected[32];
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, front_->CollectAesKey(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected, &written, original, 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(0, std::memcmp(expected, block, 16));

    ASSERT_EQ(0, AES_DecodeCollectData(block));
    EXPECT_EQ(0, std::memcmp(original, block, 16));
}

// Records up to 245 bytes give one 256-byte block that the front decrypts; a longer record is
// refused with the output and its length untouched.
TEST_F(CollectCryptoTest, RsaBlockCarriesRecordsUpToTheirLimit) {
    struct Case {
        size_t length;
        int result;
    } cases[] = {
        {1, 0}, {188, 0}, {kCollectMaxPayload, 0}, {kCollectMaxPayload + 1, -1}, {300, -1}};
    for (const Case& c : cases) {
        const std::string record = Record(c.length);
        Bytes form(8 + kCollectRsaBytes, 0);
        unsigned int length = 12345;
        ASSERT_EQ(c.result,
                  RSA_EncodeCollectData(reinterpret_cast<const unsigned char*>(record.data()),
                                        static_cast<unsigned int>(record.size()), form.data() + 8,
                                        &length, 1))
            << c.length;
        if (c.result != 0) {
            EXPECT_EQ(12345u, length);
            EXPECT_EQ(Bytes(form.size(), 0), form);
            EXPECT_EQ(0u, ERR_peek_error());
            continue;
        }
        EXPECT_EQ(static_cast<unsigned int>(kCollectRsaBytes), length);
        std::string plain;
        ASSERT_TRUE(DecryptSystemInfo(*front_, form.data(), static_cast<int>(form.size()), &plain));
        EXPECT_EQ(record, plain);
    }
}

TEST_F(CollectCryptoTest, RsaBlocksDifferOnEveryCall) {
    const std::string record = Record(120);
    unsigned char first[kCollectRsaBytes], second[kCollectRsaBytes];
    unsigned int length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(record.data());
    ASSERT_EQ(0, RSA_EncodeCollectData(in, 120, first, &length, 1));
    ASSERT_EQ(0, RSA_EncodeCollectData(in, 120, second, &length, 1));
    EXPECT_NE(0, std::memcmp(first, second, sizeof(first)));
}

// The relay form as the collector builds it: the 264-byte form, the marker behind it, the first
// 16 bytes enciphered in place. The front reads the record and the marker back.
TEST_F(CollectCryptoTest, FrontReadsTheRelayFormBack) {
    const std::string record = Record(188);
    unsigned char relay[8 + kCollectRsaBytes + 1] = {0x01, '0', 24, 4, 19, 9, 30, 0};
    unsigned int length = 0;
    ASSERT_EQ(
        0, RSA_EncodeCollectData(reinterpret_cast<const unsigned char*>(record.data()),
                                 static_cast<unsigned int>(record.size()), relay + 8, &length, 1));
    relay[8 + length] = 'P';
    ASSERT_EQ(0, AES_EncodeCollectData(relay));

    std::string plain;
    char marker = 0;
    ASSERT_TRUE(DecryptRelaySystemInfo(*front_, relay, sizeof(relay), &plain, &marker));
    EXPECT_EQ(record, plain);
    EXPECT_EQ('P', marker);

    // The relay operations' own read-back of the header block.
    ASSERT_EQ(0, AES_DecodeCollectData(relay));
    EXPECT_EQ(0x01, relay[0]);
    EXPECT_EQ('0', relay[1]);
    EXPECT_EQ(19, relay[4]);

    EXPECT_FALSE(DecryptRelaySystemInfo(*front_, relay, sizeof(relay) - 1, &plain, &marker));
}

}  // namespace
