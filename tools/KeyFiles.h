// Reading the key files that name the built-in keys: RSA keys in PEM form and the collection AES
// key as 32 hexadecimal digits (blanks and line ends ignored). Shared by the build-time key
// generator and the tests' front, which reads the private halves.
#ifndef QOMET_TOOLS_KEYFILES_H
#define QOMET_TOOLS_KEYFILES_H

#include <openssl/types.h>

#include <string>

// Reads an RSA key of modulusBytes bytes from a PEM file. With privateHalf false the file must
// hold a public key only ("PUBLIC KEY" or "RSA PUBLIC KEY"): a file with a private key is
// refused, so that no private half can be built into a library. With privateHalf true it must
// hold a private key. Null with a message in *error otherwise; the caller frees the key with
// RSA_free.
RSA* ReadRsaKeyFile(const std::string& path, bool privateHalf, int modulusBytes,
                    std::string* error);

// Reads the 16 bytes of an AES-128 key file into key; false with a message in *error.
bool ReadAesKeyFile(const std::string& path, unsigned char* key, std::string* error);

#endif
