/*
 * Checks the password text codec. PWDEncode turns each character into two alphanumeric characters
 * and PWDDecode reverses it, refusing text that encoding cannot produce. The one-character forms
 * map the values 0 to 61 to single characters. The heartbeat user is a six-character alphanumeric
 * setting that is stored in upper case.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "utility/PasswordText.h"

namespace {

TEST(PasswordTextTest, EncodeThenDecodeGivesThePasswordBack) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    // Random printable passwords of lengths 0 to 255 are encoded into buffers sized for the
    // longest one, 2 * 255 + 1.
    for (size_t length : {0u, 1u, 8u, 13u, 64u, 255u}) {
        std::string plain;
        for (size_t i = 0; i < length; i++) plain += static_cast<char>(printable(random));
        char encoded[2 * 255 + 1];
        char decoded[256];
        ASSERT_TRUE(PWDEncode(plain.c_str(), encoded));
        ASSERT_EQ(2 * length, std::strlen(encoded));
        for (size_t i = 0; i < 2 * length; i++)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(encoded[i])));
        ASSERT_TRUE(PWDDecode(encoded, decoded));
        EXPECT_EQ(plain, decoded);
    }
}

TEST(PasswordTextTest, DecodeRefusesWhatEncodeCannotProduce) {
    char encoded[16];
    char decoded[16];
    ASSERT_TRUE(PWDEncode("ab", encoded));
    // Odd lengths, characters outside the alphabet and spaces are all refused.
    std::string odd(encoded, 3);
    EXPECT_FALSE(PWDDecode(odd.c_str(), decoded));
    EXPECT_FALSE(PWDDecode("a!", decoded));
    EXPECT_FALSE(PWDDecode("a b ", decoded));
    // Every pair of alphabet characters decodes to a printable character or is refused; none
    // yields an unprintable byte.
    const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (const char* a = letters; *a; a++) {
        for (const char* b = letters; *b; b++) {
            char pair[3] = {*a, *b, '\0'};
            if (PWDDecode(pair, decoded)) {
                EXPECT_GE(decoded[0], 0x20);
                EXPECT_LE(decoded[0], 0x7e);
            }
        }
    }
}

TEST(PasswordTextTest, OneCharacterForms) {
    char c;
    unsigned char value;
    // Each of the 62 values round-trips through one character; 62 and -1 have no character.
    for (int v = 0; v < 62; v++) {
        ASSERT_TRUE(PWDEncode(static_cast<char>(v), &c));
        ASSERT_TRUE(PWDDecode(c, &value));
        EXPECT_EQ(v, value);
    }
    EXPECT_FALSE(PWDEncode(static_cast<char>(62), &c));
    EXPECT_FALSE(PWDEncode(static_cast<char>(-1), &c));
    EXPECT_FALSE(PWDDecode('-', &value));
    EXPECT_FALSE(PWDDecode('\0', &value));
}

TEST(PasswordTextTest, HeartbeatUserIsASetting) {
    char out[8] = {};
    GetHBUser(out);
    EXPECT_STREQ("HBUSER", out);
    // Refused: null, empty, five or seven characters, and any non-alphanumeric character.
    const char* refused[] = {nullptr, "", "abcde", "abcdefg", "abc-ef", "abc ef"};
    for (const char* name : refused) EXPECT_FALSE(SetHBUser(name));
    ASSERT_TRUE(SetHBUser("ops7ab"));
    std::memset(out, 0, sizeof(out));
    GetHBUser(out);
    EXPECT_STREQ("OPS7AB", out);
    // Only six characters are written.
    std::memset(out, 'z', sizeof(out));
    GetHBUser(out);
    EXPECT_EQ('z', out[6]);
    // Restores the default so that later tests read it again.
    ASSERT_TRUE(SetHBUser("HBUSER"));
}

}  // namespace
