/*
 * Implements the password scrambler and the heartbeat user name. The string forms of PWDEncode and
 * PWDDecode turn each character, through a position-dependent byte and shift, into two characters
 * of a fixed 62-symbol alphabet, using the single-character forms. GetHBUser and SetHBUser share
 * one name buffer under a mutex.
 */
#include "utility/PasswordText.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// The scrambler's alphabet, in its own order: the 62 ASCII letters and digits.
const char kAlphabet[] = "0l7MtvBU3j5ofpIm1zqFJyNOxTCSPkKAQiercGWVgRadYZun8bh2DXLE6H49ws";
const int kAlphabetSize = 62;
static_assert(sizeof(kAlphabet) == kAlphabetSize + 1, "62 letters and digits");

// Per position: the byte a character is mixed with, and the shift of the first output character
// (the high part, 0 to 4, moved by at most 55 stays inside the alphabet).
unsigned char PositionKey(size_t position) {
    // Wraps to one byte: position 0 gives 91, and position 6 gives 265, which is kept as 9.
    return static_cast<unsigned char>(position * 29 + 91);
}
int PositionShift(size_t position) {
    // Repeats every twelve positions: 0, 5, ..., 55.
    return static_cast<int>(position % 12) * 5;
}

// The heartbeat user name and its guard.
std::mutex hbUserLock;
char hbUser[kHBUserLength + 1] = "HBUSER";

}  // namespace

bool PWDEncode(char value, char* out) {
    // The negative test matters where char is signed.
    if (value < 0 || value >= kAlphabetSize) return false;
    *out = kAlphabet[static_cast<int>(value)];
    return true;
}

bool PWDDecode(char c, unsigned char* out) {
    // Needed because strchr also finds the terminator, which would decode as 62.
    if (c == '\0') return false;
    const char* found = std::strchr(kAlphabet, c);
    if (found == nullptr) return false;
    *out = static_cast<unsigned char>(found - kAlphabet);
    return true;
}

bool PWDEncode(const char* plain, char* out) {
    size_t length = std::strlen(plain);
    for (size_t i = 0; i < length; i++) {
        int mixed = static_cast<unsigned char>(plain[i]) ^ PositionKey(i);
        // Example at position 0: a mixed byte of 26 gives index 0 for the first character and 26
        // for the second. Since mixed is at most 255, the first index stays at or below 4 + 55.
        if (!PWDEncode(static_cast<char>(mixed / kAlphabetSize + PositionShift(i)), out + 2 * i) ||
            !PWDEncode(static_cast<char>(mixed % kAlphabetSize), out + 2 * i + 1))
            return false;
    }
    out[2 * length] = '\0';
    return true;
}

bool PWDDecode(const char* text, char* out) {
    size_t length = std::strlen(text);
    if (length % 2 != 0) return false;
    for (size_t i = 0; i < length / 2; i++) {
        unsigned char high, low;
        if (!PWDDecode(text[2 * i], &high) || !PWDDecode(text[2 * i + 1], &low)) return false;
        int mixed = (high - PositionShift(i)) * kAlphabetSize + low;
        // A first character below its position's shift makes this value negative, and one too high
        // makes it exceed 255; either way the text is rejected.
        if (mixed < 0 || mixed > 255) return false;
        int c = mixed ^ PositionKey(i);
        if (c < 0x20 || c > 0x7e) return false;
        out[i] = static_cast<char>(c);
    }
    out[length / 2] = '\0';
    return true;
}

void GetHBUser(char* out) {
    std::lock_guard<std::mutex> guard(hbUserLock);
    // Copies the six characters only; the terminator is the caller's.
    std::memcpy(out, hbUser, kHBUserLength);
}

bool SetHBUser(const char* name) {
    if (name == nullptr || std::strlen(name) != static_cast<size_t>(kHBUserLength)) return false;
    char upper[kHBUserLength + 1];
    for (int i = 0; i < kHBUserLength; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The 0x7f test keeps isalnum from accepting letters of a non-ASCII locale. Every
        // character is checked before the lock is taken, so a failure leaves the stored name
        // untouched.
        if (c > 0x7f || !std::isalnum(c)) return false;
        upper[i] = static_cast<char>(std::toupper(c));
    }
    upper[kHBUserLength] = '\0';
    std::lock_guard<std::mutex> guard(hbUserLock);
    // Copies the terminator too, so hbUser stays a terminated string.
    std::memcpy(hbUser, upper, sizeof(hbUser));
    return true;
}
