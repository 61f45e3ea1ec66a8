/*
 * Converts YYYYMMDD texts to day numbers, with 1980-01-01 as day 1, and HH:MM:SS texts to seconds
 * since midnight. A day number is DaysBefore, a closed-form count of the days in whole years since
 * 1980, plus month lengths from GetDays. LongToDate inverts this by estimating the year and then
 * correcting it by search. A CDate stores only its normalised text, and every comparison or
 * arithmetic step turns that text back into a number and back again. A CTime holds its seconds
 * directly.
 */
#include "datastruct/Date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned int kSecondsPerDay = 86400;

// Days of the years 1980 to year - 1 (0 for 1980 and before), in closed form.
long long DaysBefore(long long year) {
    if (year <= 1980) return 0;
    auto leaps = [](long long n) { return n / 4 - n / 100 + n / 400; };
    // Leap days between 1980 and year - 1. DaysBefore(1981) = 365 + leaps(1980) - leaps(1979) =
    // 365 + 480 - 479 = 366, since 1980 is a leap year.
    return 365 * (year - 1980) + leaps(year - 1) - leaps(1979);
}

// Reads characters [from, from + count) of text as a decimal number, stopping early at the
// terminator so that a short text is never read past its end.
int ReadNumber(const char* text, int from, int count) {
    char piece[8];
    int n = 0;
    // strnlen looks at most from + count characters, and count is at most 4 here, so piece never
    // overflows.
    size_t length = strnlen(text, static_cast<size_t>(from + count));
    for (int i = from; i < from + count && static_cast<size_t>(i) < length; i++)
        piece[n++] = text[i];
    piece[n] = '\0';
    return static_cast<int>(std::strtol(piece, nullptr, 10));
}

}  // namespace

bool CDate::IsLeapYear(int year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int CDate::GetDays(int year, int month) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return IsLeapYear(year) ? 29 : 28;
        default:
            return 0;
    }
}

const char* CDate::LongToDate(unsigned int day) {
    thread_local char text[9];
    // The year whose days hold the day: the years before it hold fewer days than day.
    long long rest = day;
    long long year = 1980;
    if (rest > 0) {
        // 146097 days make 400 years. Day 367 gives 366 * 400 / 146097 = 1, so the estimate is
        // 1981. Neither loop moves it, since DaysBefore(1982) = 731 and DaysBefore(1981) = 366,
        // and 367 - 366 = 1 gives 19810101.
        year = 1980 + (rest - 1) * 400 / 146097;
        while (DaysBefore(year + 1) < rest) year++;
        while (year > 1980 && DaysBefore(year) >= rest) year--;
        rest -= DaysBefore(year);
    }
    day = static_cast<unsigned int>(rest);
    int month = 1;
    // In 1980, a remainder of 60 passes January's 31 and leaves 29, which is not above February's
    // 29, so the result is 19800229.
    while (day > static_cast<unsigned int>(GetDays(static_cast<int>(year), month))) {
        day -= static_cast<unsigned int>(GetDays(static_cast<int>(year), month));
        month++;
    }
    // Beyond year 9999 the text would not fit: only its first eight characters are kept.
    char full[40];
    std::snprintf(full, sizeof(full), "%04lld%02d%02u", year, month, day);
    std::memcpy(text, full, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
    return text;
}

unsigned int CDate::DateToLong(const char* text) {
    int year = ReadNumber(text, 0, 4);
    int month = ReadNumber(text, 4, 2);
    int day = ReadNumber(text, 6, 2);
    // "19810101" gives 366 + 0 + 1 = 367, matching LongToDate.
    unsigned int result = static_cast<unsigned int>(DaysBefore(year));
    for (int m = 1; m < month; m++) result += static_cast<unsigned int>(GetDays(year, m));
    return result + static_cast<unsigned int>(day);
}

int CDate::GetWeekDay(const char* text) {
    // Day 1, 1980-01-01, gives (1 + 1) % 7 = 2, a Tuesday.
    return static_cast<int>((DateToLong(text) + 1) % 7);
}

bool CDate::IsValid(const char* text) {
    // "20240230" fails because it comes back as "20240301". A year before 1980 also fails, since
    // its year adds no days.
    return std::strcmp(LongToDate(DateToLong(text)), text) == 0;
}

CDate::CDate(unsigned int day) {
    Set(day);
}

CDate::CDate(const char* text) {
    Set(DateToLong(text));
}

void CDate::Set(unsigned int day) {
    // All nine bytes, terminator included, are copied out of the per-thread buffer, so the object
    // does not depend on later calls.
    std::memcpy(m_text, LongToDate(day), sizeof(m_text));
}

int CDate::Year() const {
    return ReadNumber(m_text, 0, 4);
}
int CDate::Month() const {
    return ReadNumber(m_text, 4, 2);
}
int CDate::Day() const {
    return ReadNumber(m_text, 6, 2);
}

bool CDate::operator==(const char* text) const {
    // Both sides are compared as day numbers, so an unnormalised text equals its normalised date.
    return ToLong() == CDate(text).ToLong();
}

int CDate::operator-(const CDate& other) const {
    // The unsigned difference is cast back to int, so an earlier other date gives a positive
    // result and a later one a negative result.
    return static_cast<int>(ToLong() - other.ToLong());
}

int CDate::operator-(const char* text) const {
    return *this - CDate(text);
}

CDate CDate::operator+(unsigned int days) const {
    return CDate(ToLong() + days);
}

CDate CDate::operator-(unsigned int days) const {
    return CDate(ToLong() - days);
}

CDate& CDate::operator+=(unsigned int days) {
    Set(ToLong() + days);
    return *this;
}

CDate& CDate::operator-=(unsigned int days) {
    Set(ToLong() - days);
    return *this;
}

CDate& CDate::operator++(int) {
    return *this += 1;
}

CDate& CDate::operator--(int) {
    return *this -= 1;
}

unsigned int CTime::TimeToLong(const char* text) {
    size_t length = std::strlen(text);
    if (length == 0) return 0;
    if (length != 8 || text[2] != ':' || text[5] != ':') return kInvalid;
    int hours = 10 * (text[0] - '0') + (text[1] - '0');
    int minutes = 10 * (text[3] - '0') + (text[4] - '0');
    int seconds = 10 * (text[6] - '0') + (text[7] - '0');
    // Seconds up to 61 pass, so "23:59:60" gives 86400, for which LongToTime returns null.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 61)
        return kInvalid;
    return static_cast<unsigned int>(hours * 3600 + minutes * 60 + seconds);
}

const char* CTime::LongToTime(unsigned int seconds) {
    thread_local char text[9];
    if (seconds >= kSecondsPerDay) return nullptr;
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", seconds / 3600, (seconds % 3600) / 60,
                  seconds % 60);
    return text;
}

CTime CTime::operator+(unsigned int seconds) {
    // Widening to 64 bits keeps the sum from wrapping before the modulo. For example, 86000 + 1000
    // = 87000 becomes 600, which is 00:10:00.
    m_value = static_cast<unsigned int>((static_cast<unsigned long long>(m_value) + seconds) %
                                        kSecondsPerDay);
    return *this;
}

CTime CTime::operator-(unsigned int seconds) {
    long long value = (static_cast<long long>(m_value) - seconds) % kSecondsPerDay;
    // C++ % keeps the sign of the dividend, so 100 - 200 gives -100, and adding a day makes it
    // 86300, which is 23:58:20.
    if (value < 0) value += kSecondsPerDay;
    m_value = static_cast<unsigned int>(value);
    return *this;
}

int CTime::operator-(const CTime& other) const {
    // There is no wrap across midnight: 00:00:10 minus 23:59:50 gives -86380.
    return static_cast<int>(m_value - other.m_value);
}
