// Build-time generator of the built-in keys' stored form (source/handshake/StoredKeys.h).
//
//   qomet_keystore_gen --handshake-key PEM --collect-key PEM --collect-aes-key FILE --out FILE
//
// Reads the public halves of the handshake key (RSA-1024) and of the collection key (RSA-2048)
// from PEM files (KeyFiles.h: a file that holds a private key is refused), and the collection
// AES-128 key from a text file of 32 hexadecimal digits. Writes a C++ source that defines the
// stored arrays: each modulus with its first block scrambled under a piece table (encodeRsaKey),
// the exponents in plain, and the AES key spread over the 2048-byte table at kAesKeyPlaces. Filler
// bytes are derived from the keys by SHA-256, so the same key files always give the same source.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "handshake/StoredKeys.h"
#include "handshake/baseEncryptMethod.h"
#include "handshake/dataCollectAesKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct PublicKey {
    Bytes modulus;   // big-endian, exactly the expected size
    Bytes exponent;  // big-endian, kStoredExponentBytes
};

bool Fail(const std::string& message) {
    std::fprintf(stderr, "qomet_keystore_gen: %s\n", message.c_str());
    return false;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool BignumBytes(const BIGNUM* number, size_t size, Bytes* out) {
    out->assign(size, 0);
    return BN_bn2binpad(number, out->data(), static_cast<int>(size)) == static_cast<int>(size);
}

bool ReadPublicKey(const std::string& path, int modulusBytes, PublicKey* key) {
    std::string error;
    RSA* rsa = ReadRsaKeyFile(path, false, modulusBytes, &error);
    if (rsa == nullptr) return Fail(error);
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    bool ok = true;
    if (BN_num_bytes(e) > kStoredExponentBytes || BN_is_zero(e))
        ok = Fail(path + ": the public exponent must fit 3 bytes");
    else
        ok = BignumBytes(n, modulusBytes, &key->modulus) &&
             BignumBytes(e, kStoredExponentBytes, &key->exponent);
    RSA_free(rsa);
    return ok;
}

bool ReadAesKey(const std::string& path, Bytes* key) {
    std::string error;
    key->assign(kCollectAesBytes, 0);
    return ReadAesKeyFile(path, key->data(), &error) || Fail(error);
}

// Filler bytes: SHA-256 of (label, seed, counter), block after block.
Bytes Filler(const std::string& label, const Bytes& seed, size_t size) {
    Bytes out;
    for (unsigned counter = 0; out.size() < size; ++counter) {
        Bytes input(label.begin(), label.end());
        input.insert(input.end(), seed.begin(), seed.end());
        for (int shift = 24; shift >= 0; shift -= 8)
            input.push_back(static_cast<unsigned char>(counter >> shift));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha256(), nullptr);
        out.insert(out.end(), digest, digest + digestLength);
    }
    out.resize(size);
    return out;
}

// The stored form of one RSA key: its piece table and its scrambled modulus.
bool Scramble(const std::string& label, const PublicKey& key, Bytes* pieces, Bytes* modulus) {
    *pieces = Filler(label, key.modulus, kPieceTableBytes);
    *modulus = key.modulus;
    if (encodeRsaKey(modulus->data(), pieces->data()) != 0) return Fail("scramble failed");
    Bytes check = *modulus;
    DecodeRsaKey(check.data(), pieces->data());
    if (check != key.modulus) return Fail("scramble does not invert");
    return true;
}

void WriteArray(std::ostream& out, const char* declaration, const Bytes& bytes) {
    out << "const unsigned char " << declaration << " = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 12 == 0 ? "\n    " : " ");
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%02x,", bytes[i]);
        out << hex;
    }
    out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string handshakePath, collectPath, aesPath, outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--handshake-key")
            handshakePath = argv[i + 1];
        else if (option == "--collect-key")
            collectPath = argv[i + 1];
        else if (option == "--collect-aes-key")
            aesPath = argv[i + 1];
        else if (option == "--out")
            outPath = argv[i + 1];
    }
    if (handshakePath.empty() || collectPath.empty() || aesPath.empty() || outPath.empty()) {
        std::fprintf(stderr,
                     "usage: qomet_keystore_gen --handshake-key PEM --collect-key PEM "
                     "--collect-aes-key FILE --out FILE\n");
        return 2;
    }

    PublicKey handshake, collect;
    Bytes aesKey;
    if (!ReadPublicKey(handshakePath, kHandshakeRsaBytes, &handshake) ||
        !ReadPublicKey(collectPath, kCollectRsaBytes, &collect) || !ReadAesKey(aesPath, &aesKey))
        return 1;

    Bytes handshakePieces, handshakeModulus, collectPieces, collectModulus;
    if (!Scramble("handshake", handshake, &handshakePieces, &handshakeModulus) ||
        !Scramble("collect", collect, &collectPieces, &collectModulus))
        return 1;
    Bytes aesTable = Filler("collect-aes", aesKey, kAesKeyTableBytes);
    for (int i = 0; i < kCollectAesBytes; ++i) aesTable[kAesKeyPlaces[i]] = aesKey[i];

    std::ostringstream source;
    source << "// Generated by tools/KeyStoreGen.cpp from " << BaseName(handshakePath) << ", "
           << BaseName(collectPath) << " and " << BaseName(aesPath) << "; do not edit.\n"
           << "#include \"handshake/StoredKeys.h\"\n#include \"handshake/dataCollectAesKey.h\"\n\n";
    WriteArray(source, "g_InternalAuthPieces[kPieceTableBytes]", handshakePieces);
    WriteArray(source, "g_InternalAuthModulus[kHandshakeRsaBytes]", handshakeModulus);
    WriteArray(source, "g_InternalAuthExponent[kStoredExponentBytes]", handshake.exponent);
    WriteArray(source, "g_CollectPieces[kPieceTableBytes]", collectPieces);
    WriteArray(source, "g_CollectModulus[kCollectRsaBytes]", collectModulus);
    WriteArray(source, "g_CollectExponent[kStoredExponentBytes]", collect.exponent);
    WriteArray(source, "AesKey[kAesKeyTableBytes]", aesTable);

    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << source.str();
    if (!out.flush()) {
        Fail("cannot write " + outPath);
        return 1;
    }
    return 0;
}
