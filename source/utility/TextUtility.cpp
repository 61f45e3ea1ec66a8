/*
 * Implements the free text validators, blank trimming, local time stamps, argument probes and
 * masked address match. Anonymous helpers measure trimmed length, test runs of digits, read
 * two-digit fields and format the current local time, and the public functions build on them. The
 * two time-stamp functions share FormatLocalNow and each keeps one thread-local buffer.
 */
#include "utility/TextUtility.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Length of text without its trailing blanks.
size_t TrimmedLength(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') length--;
    return length;
}

bool AllDecimal(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (!isCharDec(text[i])) return false;
    return true;
}

int TwoDigits(const char* text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// One buffer per function and thread: "YYYYMMDDhhmmsscc" and its terminator fit.
const int kStampSize = 21;

// The local time now as "YYYYMMDDhhmmss" into a stamp buffer; returns its length.
size_t FormatLocalNow(char* stamp) {
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Limits strftime to 19 bytes, leaving two places after the 14 characters for getLongTime's
    // hundredths.
    return std::strftime(stamp, kStampSize - 2, "%Y%m%d%H%M%S", &local);
}

}  // namespace

bool isCharHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isCharDec(char c) {
    return c >= '0' && c <= '9';
}

bool isValidMacAddress(const char* text) {
    // An empty text counts as valid.
    if (text[0] == '\0') return true;
    for (int group = 0; group < 6; group++) {
        if (!isCharHex(text[0]) || !isCharHex(text[1])) return false;
        text += 2;
        // Returns true right after any complete group: "aa:bb:cc:dd:ee:ff" ends at the sixth
        // group, while a ':' after the sixth group drops out of the loop as false.
        if (*text == '\0') return true;
        if (*text != ':') return false;
        text++;
    }
    return false;
}

bool isValidIPAddress(const char* text) {
    size_t length = std::strlen(text);
    if (length == 0) return true;
    // Thirty-two characters are tested as hexadecimal only, before the dotted length range
    // applies.
    if (length == 32) {
        for (size_t i = 0; i < length; i++)
            if (!isCharHex(text[i])) return false;
        return true;
    }
    if (length < 7 || length > 15) return false;
    int dots = 0;
    int group = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '.') {
            if (++dots > 3) return false;
            group = 0;
        } else if (isCharDec(text[i])) {
            group = group * 10 + (text[i] - '0');
            if (group > 255) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool isValidNumber(const char* text) {
    size_t length = TrimmedLength(text);
    if (length == 0) return false;
    // A lone "-" has no digits and fails; "1.2.3" fails on its second point.
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    int digits = 0;
    int points = 0;
    for (; i < length; i++) {
        if (isCharDec(text[i]))
            digits++;
        else if (text[i] == '.')
            points++;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

bool isValidDate(const char* text) {
    if (TrimmedLength(text) != 8 || !AllDecimal(text, 8)) return false;
    struct tm day = {};
    // Example: for "20230230", mktime normalises 30 February to 2 March, so the round trip below
    // prints "20230302" and the comparison rejects the text.
    day.tm_year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + TwoDigits(text + 2) - 1900;
    day.tm_mon = TwoDigits(text + 4) - 1;
    day.tm_mday = TwoDigits(text + 6);
    day.tm_sec = 1;
    // -1 lets mktime work out daylight saving time itself.
    day.tm_isdst = -1;
    if (mktime(&day) == static_cast<time_t>(-1)) return false;
    char back[16];
    if (std::strftime(back, sizeof(back), "%Y%m%d", &day) != 8) return false;
    return std::memcmp(back, text, 8) == 0;
}

bool isValidTime(const char* text) {
    if (std::strlen(text) != 6 || !AllDecimal(text, 6)) return false;
    return TwoDigits(text) <= 23 && TwoDigits(text + 2) <= 59 && TwoDigits(text + 4) <= 59;
}

char* trim(char* s) {
    s[TrimmedLength(s)] = '\0';
    return s;
}

std::string& trimstring(std::string& s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
        return s;
    }
    // The tail is erased first, so the index from find_last_not_of still holds; then the leading
    // blanks go.
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, first);
    return s;
}

const char* getShortTime() {
    static thread_local char stamp[kStampSize];
    FormatLocalNow(stamp);
    return stamp;
}

const char* getLongTime() {
    static thread_local char stamp[kStampSize];
    size_t length = FormatLocalNow(stamp);
    // The hundredths come from a second, finer clock reading.
    struct timeval fine;
    gettimeofday(&fine, nullptr);
    // 0 to 99, from the microseconds.
    int hundredths = static_cast<int>(fine.tv_usec / 10000);
    stamp[length] = static_cast<char>('0' + hundredths / 10);
    stamp[length + 1] = static_cast<char>('0' + hundredths % 10);
    stamp[length + 2] = '\0';
    return stamp;
}

bool IsModeEnable(const char* mode, int argc, char** argv) {
    // Starts at 2, skipping argv[0] and argv[1].
    for (int i = 2; i < argc; i++)
        if (std::strcmp(argv[i], mode) == 0) return true;
    return false;
}

bool isRecovery(int argc, char** argv) {
    // The argc test keeps argv[-1] from being read when argc is 0.
    return argc >= 1 && std::strcmp(argv[argc - 1], "recovery") == 0;
}

bool CheckIpAddressMatch(unsigned long a, unsigned long b, unsigned long mask) {
    return (a & mask) == (b & mask);
}

bool CheckIpAddressMatch(const char* ip, const char* ip2, const char* mask) {
    if (ip == nullptr || ip2 == nullptr || mask == nullptr) return false;
    // These texts are compared whole, without the mask.
    if (std::strlen(ip) == 32 || std::strlen(ip2) == 32) return std::strcmp(ip, ip2) == 0;
    // inet_aton takes the same forms as inet_addr but tells a malformed text from
    // 255.255.255.255, which inet_addr returns for both.
    struct in_addr a, b, m;
    if (inet_aton(ip, &a) == 0 || inet_aton(ip2, &b) == 0 || inet_aton(mask, &m) == 0) return false;
    // All three s_addr values are in network byte order, and the bitwise test does not depend on
    // byte order, so no conversion is needed.
    return CheckIpAddressMatch(a.s_addr, b.s_addr, m.s_addr);
}
