// KAES: the library's own AES block cipher (128-, 192- and 256-bit keys, one 16-byte block at a
// time, no modes) and the challenge digest AESAuth, which turns one enciphered block into 16
// characters of [0-9a-zA-Z]. The engine answers the front's authentication challenge with it;
// the digest text goes onto the wire, so its character mapping is fixed.
//
// An object keeps its key schedule and a working state: one object must not be used by two
// threads at once; separate objects are independent. Nothing is allocated.
#ifndef QOMET_HANDSHAKE_KAES_H
#define QOMET_HANDSHAKE_KAES_H

#include "QometApiExport.h"

class QOMET_API KAES {
public:
    // An object without a key: Reset must give it one before use.
    KAES();
    // REQUIRES: keySize is 16, 24 or 32, and key holds keySize bytes.
    KAES(int keySize, const char* key);
    virtual ~KAES();

    // Sets a new key. REQUIRES: keySize is 16, 24 or 32, and key holds keySize bytes.
    void Reset(int keySize, const char* key);

    // Enciphers (Cipher) or deciphers (InvCipher) the 16-byte block input into the 16-byte block
    // output. input and output may be the same block.
    void Cipher(unsigned char* input, unsigned char* output);
    void InvCipher(unsigned char* input, unsigned char* output);

    // The challenge digest of the 16-byte block input: writes 17 bytes to output, the 16
    // characters that the enciphered bytes map to (value mod 62 indexes "0-9a-zA-Z") and a NUL.
    void AESAuth(unsigned char* input, unsigned char* output);

private:
    void SetNbNkNr(int keySize);
    void KeyExpansion();
    void AddRoundKey(int round);
    void SubBytes();
    void InvSubBytes();
    void ShiftRows();
    void InvShiftRows();
    void MixColumns();
    void InvMixColumns();
    static void SubWord(const unsigned char* in, unsigned char* out);
    static void RotWord(const unsigned char* in, unsigned char* out);

    static unsigned char gfmultby01(unsigned char b);
    static unsigned char gfmultby02(unsigned char b);
    static unsigned char gfmultby03(unsigned char b);
    static unsigned char gfmultby09(unsigned char b);
    static unsigned char gfmultby0b(unsigned char b);
    static unsigned char gfmultby0d(unsigned char b);
    static unsigned char gfmultby0e(unsigned char b);

    int Nb = 4;                      // block size in 32-bit words
    int Nk = 4;                      // key size in 32-bit words: 4, 6 or 8
    int Nr = 10;                     // rounds: 10, 12 or 14
    unsigned char State[4][4] = {};  // [row][column]
    unsigned char key[32] = {};      // the key as given; its first 4*Nk bytes are used
    unsigned char w[240] = {};       // the expanded key schedule, 4*Nb*(Nr+1) bytes used
};

#endif
