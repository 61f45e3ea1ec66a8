/*
 * Loads key material from files for the key tools. ReadText pulls a whole file into a string;
 * ReadRsaKeyFile then checks and parses an RSA key from that PEM text through an OpenSSL memory
 * BIO, while ReadAesKeyFile turns the text's hex digits into a 16-byte AES key. Both readers
 * signal failure by returning null or false with a message in *error.
 */
#include "KeyFiles.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

bool ReadText(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any non-hex character gives -1, which ReadAesKeyFile treats as a format error.
    return -1;
}

}  // namespace

RSA* ReadRsaKeyFile(const std::string& path, bool privateHalf, int modulusBytes,
                    std::string* error) {
    std::string text;
    if (!ReadText(path, &text, error)) return nullptr;
    // The private or public decision rests only on whether the text contains "PRIVATE KEY"
    // anywhere, so "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" headers also count as private.
    const bool holdsPrivate = text.find("PRIVATE KEY") != std::string::npos;
    if (holdsPrivate != privateHalf) {
        *error = path + (privateHalf ? " holds no private key"
                                     : " holds a private key: libraries are built from public "
                                       "halves only");
        return nullptr;
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    RSA* rsa = nullptr;
    EVP_PKEY* pkey = privateHalf ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                                 : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    if (pkey != nullptr) {
        // get1 takes its own reference, so freeing pkey leaves rsa usable. A key that is not RSA
        // yields null here.
        rsa = EVP_PKEY_get1_RSA(pkey);
        EVP_PKEY_free(pkey);
    } else if (!privateHalf && BIO_reset(bio) == 0) {
        rsa = PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    if (rsa == nullptr) {
        *error = path + ": no RSA key in PEM form";
        return nullptr;
    }
    // Both tests are needed because RSA_size rounds the bit count up. A 1023-bit modulus has size
    // 128, but with modulusBytes 128 only exactly 1024 bits pass.
    if (RSA_size(rsa) != modulusBytes || RSA_bits(rsa) != modulusBytes * 8) {
        *error = path + ": the modulus must have " + std::to_string(modulusBytes * 8) + " bits";
        RSA_free(rsa);
        return nullptr;
    }
    return rsa;
}

bool ReadAesKeyFile(const std::string& path, unsigned char* key, std::string* error) {
    std::string text;
    if (!ReadText(path, &text, error)) return false;
    unsigned char bytes[16];
    int digits = 0;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int value = HexValue(c);
        // The digit count is checked before storing, so a 33rd digit is refused instead of written
        // past bytes[15].
        if (value < 0 || digits >= 32) {
            *error = path + ": expected 32 hexadecimal digits";
            return false;
        }
        // An even-numbered digit sets the high nibble: "a5" gives 0xa0, then 0xa5.
        if (digits % 2 == 0)
            bytes[digits / 2] = static_cast<unsigned char>(value << 4);
        else
            bytes[digits / 2] |= static_cast<unsigned char>(value);
        ++digits;
    }
    if (digits != 32) {
        *error = path + ": expected 32 hexadecimal digits";
        return false;
    }
    // key is written only after all 32 digits parse, so a failed read leaves it unchanged.
    std::copy(bytes, bytes + 16, key);
    return true;
}
