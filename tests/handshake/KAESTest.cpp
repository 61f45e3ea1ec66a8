#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "handshake/KAES.h"

namespace {

using Block = std::vector<unsigned char>;

Block Hex(const std::string& hex) {
    Block bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

Block Sequence(int length) {
    Block bytes(length);
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

// The example vectors of the AES standard's appendix C: key 00 01 02 ..., plaintext
// 00 11 22 ... ff, for each key size.
struct KnownAnswer {
    int keySize;
    const char* ciphertext;
};

class KAESKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(KAESKnownAnswerTest, CipherGivesThePublishedCiphertextAndInvCipherReturns) {
    const Block key = Sequence(GetParam().keySize);
    Block plain = Hex("00112233445566778899aabbccddeeff");
    KAES aes(GetParam().keySize, reinterpret_cast<const char*>(key.data()));
    Block cipher(16), back(16);
    aes.Cipher(plain.data(), cipher.data());
    EXPECT_EQ(Hex(GetParam().ciphertext), cipher);
    aes.InvCipher(cipher.data(), back.data());
    EXPECT_EQ(plain, back);
}

INSTANTIATE_TEST_SUITE_P(AppendixC, KAESKnownAnswerTest,
                         ::testing::Values(KnownAnswer{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                           KnownAnswer{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                           KnownAnswer{32, "8ea2b7ca516745bfeafc49904b496089"}));

TEST(KAESTest, AppendixBExampleAndResetToAnotherKey) {
    // Start from another key and size, so that Reset must replace the whole schedule.
    const Block first = Sequence(32);
    KAES aes(32, reinterpret_cast<const char*>(first.data()));
    const Block key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    aes.Reset(16, reinterpret_cast<const char*>(key.data()));
    Block block = Hex("3243f6a8885a308d313198a2e0370734");
    aes.Cipher(block.data(), block.data());  // in place
    EXPECT_EQ(Hex("3925841d02dc09fbdc118597196a0b32"), block);
}

TEST(KAESTest, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    std::mt19937 random(20240419);
    const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    const int keySizes[] = {16, 24, 32};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(nullptr, ctx);
    for (int size = 0; size < 3; ++size) {
        for (int round = 0; round < 200; ++round) {
            Block key(keySizes[size]), plain(16);
            for (auto& b : key) b = static_cast<unsigned char>(random());
            for (auto& b : plain) b = static_cast<unsigned char>(random());

            Block expected(32);
            int written = 0;
            ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ciphers[size], nullptr, key.data(), nullptr));
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            ASSERT_EQ(1, EVP_EncryptUpdate(ctx, expected.data(), &written, plain.data(), 16));
            ASSERT_EQ(16, written);
            expected.resize(16);

            KAES aes(keySizes[size], reinterpret_cast<const char*>(key.data()));
            Block cipher(16), back(16);
            aes.Cipher(plain.data(), cipher.data());
            ASSERT_EQ(expected, cipher) << "key size " << keySizes[size] << " round " << round;
            aes.InvCipher(cipher.data(), back.data());
            ASSERT_EQ(plain, back);
        }
    }
    EVP_CIPHER_CTX_free(ctx);
}

// The digest of the appendix C.1 example. Its published ciphertext
//   69 c4 e0 d8 6a 7b 04 30 d8 cd b7 80 70 b4 c5 5a
// taken mod 62 gives
//   43 10 38 30 44 61  4 48 30 19 59  4 50 56 11 28
// and 0-9 map to digits, 10-35 to a-z, 36-61 to A-Z:
//    H  a  C  u  I  Z  4  M  u  j  X  4  O  U  b  s
TEST(KAESTest, AESAuthOfAppendixC1) {
    const Block key = Sequence(16);
    Block plain = Hex("00112233445566778899aabbccddeeff");
    unsigned char out[18];
    std::memset(out, 0x7f, sizeof(out));
    KAES aes(16, reinterpret_cast<const char*>(key.data()));
    aes.AESAuth(plain.data(), out);
    EXPECT_EQ(std::string("HaCuIZ4MujX4OUbs"), std::string(reinterpret_cast<char*>(out), 16));
    EXPECT_EQ(0, out[16]);
    EXPECT_EQ(0x7f, out[17]) << "exactly 17 bytes are written";
}

// The character map at its edges: the input block is chosen as the decipherment of the wanted
// ciphertext bytes, so that the digest shows how each byte value maps.
TEST(KAESTest, AESAuthMapsByteValuesAtTheAlphabetEdges) {
    const Block key = Sequence(16);
    KAES aes(16, reinterpret_cast<const char*>(key.data()));
    Block wanted = {0, 9, 10, 35, 36, 61, 62, 100, 255, 71, 72, 97, 98, 123, 124, 185};
    const std::string expected = "09azAZ0C79azAZ0Z";
    Block input(16);
    aes.InvCipher(wanted.data(), input.data());
    unsigned char out[17];
    aes.AESAuth(input.data(), out);
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out)));
}

TEST(KAESTest, AESAuthDependsOnEveryKeyAndBlockByteAndOnNothingElse) {
    Block key = Sequence(16);
    Block block = Hex("00112233445566778899aabbccddeeff");
    KAES first(16, reinterpret_cast<const char*>(key.data()));
    KAES second(16, reinterpret_cast<const char*>(key.data()));
    unsigned char a[17], b[17];
    first.AESAuth(block.data(), a);
    second.AESAuth(block.data(), b);
    EXPECT_STREQ(reinterpret_cast<char*>(a), reinterpret_cast<char*>(b));
    for (size_t i = 0; i < 16; ++i) EXPECT_NE(0, a[i]) << "no NUL inside the digest";

    for (int i = 0; i < 16; ++i) {
        Block changed = block;
        changed[i] ^= 0x01;
        first.AESAuth(changed.data(), b);
        EXPECT_STRNE(reinterpret_cast<char*>(a), reinterpret_cast<char*>(b)) << "block byte " << i;

        Block otherKey = key;
        otherKey[i] ^= 0x80;
        KAES third(16, reinterpret_cast<const char*>(otherKey.data()));
        third.AESAuth(block.data(), b);
        EXPECT_STRNE(reinterpret_cast<char*>(a), reinterpret_cast<char*>(b)) << "key byte " << i;
    }
}

}  // namespace
