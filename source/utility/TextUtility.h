// Free text utilities of the foundation: validators for addresses, numbers, dates and times,
// blank trimming, local time stamps, command-line probes and address matching under a mask.
//
// None keeps state apart from the time stamps, which return a buffer of the calling thread that
// the next call on that thread overwrites.
#ifndef QOMET_UTILITY_TEXTUTILITY_H
#define QOMET_UTILITY_TEXTUTILITY_H

#include <string>

// 0-9, a-f or A-F.
bool isCharHex(char c);
// 0-9.
bool isCharDec(char c);

// Empty, or one to six groups of exactly two hexadecimal digits separated by ':'.
bool isValidMacAddress(const char* text);
// Empty; or 7 to 15 characters of decimal digits and at most three '.', no group above 255
// (empty groups pass); or exactly 32 hexadecimal digits.
bool isValidIPAddress(const char* text);
// Trailing blanks aside: an optional leading sign, digits and at most one '.', with at least one
// digit.
bool isValidNumber(const char* text);
// Trailing blanks aside: eight digits YYYYMMDD naming a real calendar day.
bool isValidDate(const char* text);
// Exactly six digits HHMMSS, HH <= 23, MM <= 59, SS <= 59.
bool isValidTime(const char* text);

// Removes trailing blanks (' ' only) in place; returns s.
char* trim(char* s);
// Removes leading and trailing blanks (' ') in place; returns s.
std::string& trimstring(std::string& s);

// Local time now, "YYYYMMDDhhmmss".
const char* getShortTime();
// Local time now with hundredths of a second, "YYYYMMDDhhmmsscc".
const char* getLongTime();

// Whether one of argv[2] .. argv[argc - 1] is exactly mode.
bool IsModeEnable(const char* mode, int argc, char** argv);
// Whether the last argument is exactly "recovery".
bool isRecovery(int argc, char** argv);

// Whether a and b agree on every bit of mask.
bool CheckIpAddressMatch(unsigned long a, unsigned long b, unsigned long mask);
// For two 32-hexadecimal-digit addresses (either one that long): whether the texts are equal.
// Otherwise the three dotted IPv4 texts compared under the mask; false when any of them is null
// or not an address.
bool CheckIpAddressMatch(const char* ip, const char* ip2, const char* mask);

#endif
