/*
 * Checks CDate and CTime against independent references. A day-by-day walk over the whole
 * supported range is compared with the C library's UTC calendar, and fixed known days, lenient
 * parsing of malformed text, validity rules and month lengths are checked too. Day numbers count
 * from 1 at 1980-01-01. Date and time arithmetic is tested, including the operators that move
 * their own object and times that wrap at midnight. The last date test checks that the text
 * buffers behind LongToDate and LongToTime are kept per thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "datastruct/Date.h"

namespace {

// Every day from 1980-01-01 to 9999-12-31 against the C library's calendar. The days are
// stepped one by one through a plain month table; the C library's calendar is asked at each
// month's first day, so a wrong month length or weekday shows at the next month at the latest.
TEST(DateTest, EveryDayRoundTripsAndAgreesWithTheCalendar) {
    // The reference is 1980-01-01 00:00 UTC; timegm reads the fields as UTC, so no local zone or
    // daylight shift enters the base.
    std::tm epoch = {};
    epoch.tm_year = 80;
    epoch.tm_mon = 0;
    epoch.tm_mday = 1;
    const long long base = static_cast<long long>(timegm(&epoch));
    const unsigned last = CDate::DateToLong("99991231");
    ASSERT_EQ(2929245u, last);  // 8020 years of 365 days and 1945 leap days
    // The day stepped: 1980-01-01, a Tuesday.
    int year = 1980, month = 1, mday = 1, wday = 2;
    // Day 1 is 1980-01-01, so day d begins (d - 1) * 86400 seconds after base.
    for (unsigned day = 1; day <= last; day++) {
        // gmtime_r is asked only on first days of months, about 96,000 calls instead of 2.9
        // million, yet a drift in the stepped year, month or weekday still shows at the next first
        // day.
        if (mday == 1) {
            // The product is taken in long long: the last day, 2929245, lies about 2.5e11 seconds
            // past the base, far beyond a 32-bit int.
            std::time_t t =
                static_cast<std::time_t>(base + (static_cast<long long>(day) - 1) * 86400);
            std::tm tm;
            ASSERT_NE(nullptr, gmtime_r(&t, &tm));
            ASSERT_EQ(year, tm.tm_year + 1900) << day;
            ASSERT_EQ(month, tm.tm_mon + 1) << day;
            ASSERT_EQ(1, tm.tm_mday) << day;
            ASSERT_EQ(wday, tm.tm_wday) << day;
        }
        // The expected text is built digit by digit from the stepped fields, e.g. year 2024, month
        // 3, day 5 gives "20240305"; the range keeps years at four digits.
        const char expected[9] = {
            char('0' + year / 1000), char('0' + year / 100 % 10), char('0' + year / 10 % 10),
            char('0' + year % 10),   char('0' + month / 10),      char('0' + month % 10),
            char('0' + mday / 10),   char('0' + mday % 10),       '\0'};
        const char* text = CDate::LongToDate(day);
        // One combined test per day keeps the passing run cheap; only on a mismatch do the three
        // assertions run, to report whether the text, the round trip or the weekday went wrong.
        if (std::strcmp(expected, text) != 0 || CDate::DateToLong(text) != day ||
            CDate::GetWeekDay(text) != wday) {
            ASSERT_STREQ(expected, text) << day;
            ASSERT_EQ(day, CDate::DateToLong(text)) << text;
            ASSERT_EQ(wday, CDate::GetWeekDay(text)) << text;
        }
        // Gregorian rule: 1900 is not a leap year, 2000 and 2024 are.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Weekdays count as tm_wday does, 0 for Sunday, wrapping from 6 back to 0.
        wday = (wday + 1) % 7;
        // Past the month's length the month rolls over, and after December the year; the table is
        // rebuilt each day so February follows the current year.
        if (++mday > monthDays[month - 1]) {
            mday = 1;
            if (++month > 12) {
                month = 1;
                year++;
            }
        }
    }
}

// Day 0 is the day before the first, written with day of month 00; 60 is 31 January days plus 29
// February days, landing on 1980-02-29; 16430 is 44 years of 365 days plus 11 leap days (16071)
// plus 359 days into 2024.
TEST(DateTest, KnownDays) {
    struct Case {
        unsigned day;
        const char* text;
    };
    const Case cases[] = {
        {0, "19800100"},   {1, "19800101"},   {60, "19800229"},
        {366, "19801231"}, {367, "19810101"}, {16430, "20241224"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, CDate::LongToDate(c.day)) << c.day;
        EXPECT_EQ(c.day, CDate::DateToLong(c.text)) << c.text;
    }
    EXPECT_EQ(2, CDate::GetWeekDay("20241224"));  // a Tuesday
    EXPECT_EQ(2, CDate::GetWeekDay("19800101"));
}

// DateToLong adds up the year, month and day parts of whatever text it gets without checking them;
// in "19791231" the 334 is the days of January to November.
TEST(DateTest, DateToLongWithoutValidation) {
    struct Case {
        const char* text;
        unsigned expected;
    };
    const Case cases[] = {
        {"19800101trailing", 1},                      // characters after the eighth are ignored
        {"19791231", 334 + 31},                       // a year before 1980 adds no year days
        {"19801399", 366 + 99},                       // month 13 adds the twelve months before it
        {"2024", CDate::DateToLong("20240101") - 1},  // a short text is read up to its end
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, CDate::DateToLong(c.text)) << c.text;
}

// A valid text has exactly eight characters, a year from 1980 and a day that exists in its month,
// so 20240229 passes and 20230229 does not.
TEST(DateTest, Validity) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"20240229", true},  {"20230229", false}, {"20240230", false},  {"20241301", false},
        {"20240100", false}, {"2024011", false},  {"202401011", false}, {"19791231", false},
        {"99991231", true},  {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, CDate::IsValid(c.text)) << c.text;
    // The constructor goes through the day number, so the invalid 30 February becomes the day
    // after 29 February.
    EXPECT_STREQ("20240301", CDate("20240230").ToString());
}

// Month numbers 0 and 13, outside 1..12, give 0 days; February follows the Gregorian rule, 28 days
// in 1900 and 29 in 2000.
TEST(DateTest, GetDays) {
    const int days2023[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};
    for (int month = 0; month <= 13; month++)
        EXPECT_EQ(days2023[month], CDate::GetDays(2023, month)) << month;
    EXPECT_EQ(29, CDate::GetDays(2000, 2));
    EXPECT_EQ(28, CDate::GetDays(1900, 2));
    EXPECT_EQ(29, CDate::GetDays(2024, 2));
}

TEST(DateTest, Arithmetic) {
    CDate date("20241231");
    EXPECT_EQ(2024, date.Year());
    EXPECT_EQ(12, date.Month());
    EXPECT_EQ(31, date.Day());
    // Adding across the year end: 2024-12-31 plus 1 is 2025-01-01.
    EXPECT_STREQ("20250101", (date + 1).ToString());
    EXPECT_STREQ("20240229", (CDate("20240301") - 1).ToString());
    // Subtracting two dates gives their day difference, 366 here because 2024 is a leap year; a
    // string operand is turned into a date first.
    EXPECT_EQ(366, CDate("20250101") - CDate("20240101"));
    EXPECT_EQ(-1, CDate("20240101") - "20240102");
    EXPECT_TRUE(CDate("20240301") == "20240230");  // the text is normalised first
    EXPECT_TRUE(CDate(16430u) == CDate("20241224"));
    // 2024-12-31 plus 60: 31 days reach 2025-01-31, 28 more reach 2025-02-28, and the last reaches
    // 2025-03-01.
    date += 60;
    EXPECT_STREQ("20250301", date.ToString());
    date -= 1;
    EXPECT_STREQ("20250228", date.ToString());
    EXPECT_STREQ("20250301", date++.ToString());  // returns itself, already moved
    EXPECT_STREQ("20250228", date--.ToString());
    EXPECT_EQ(5, date.WeekDay());  // a Friday
}

// Each thread has its own text buffer: a text one thread holds is not overwritten by another's
// conversion.
TEST(DateTest, ConversionBuffersArePerThread) {
    // Both returned pointers are held until the other thread has converted, so a shared buffer
    // overwritten by it would show in date and time.
    const char* date = CDate::LongToDate(1);
    const char* time = CTime::LongToTime(3600);
    std::string otherDate, otherTime;
    // The other thread copies its results into strings before it ends, and the checks read only
    // those copies.
    std::thread other([&] {
        otherDate = CDate::LongToDate(367);
        otherTime = CTime::LongToTime(86399);
    });
    // Joining orders the other thread's writes before the checks read them.
    other.join();
    EXPECT_STREQ("19800101", date);
    EXPECT_STREQ("01:00:00", time);
    EXPECT_EQ("19810101", otherDate);
    EXPECT_EQ("23:59:59", otherTime);
}

TEST(TimeTest, TextToSeconds) {
    struct Case {
        const char* text;
        unsigned seconds;
    };
    const unsigned bad = CTime::kInvalid;
    // Each case also checks that IsValid agrees with TimeToLong not returning kInvalid, so the
    // empty text counts as a valid 0; seconds up to 61 pass (23:59:61 is 86401) and 62 fails,
    // hours must stay below 24 and be written with two digits.
    const Case cases[] = {
        {"", 0},
        {"00:00:00", 0},
        {"23:59:59", 86399},
        {"23:59:61", 86401},
        {"24:00:00", bad},
        {"9:00:00", bad},
        {"09:60:00", bad},
        {"09:00:62", bad},
        {"09-00-00", bad},
        {"09:00:000", bad},
        {"0a:00:00", bad},
        {"1/:00:00", 9 * 3600},  // pairs are not checked for digits: 10 * 1 + ('/' - '0')
        {"12:34:56", 12 * 3600 + 34 * 60 + 56},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.seconds, CTime::TimeToLong(c.text)) << c.text;
        EXPECT_EQ(c.seconds != bad, CTime::IsValid(c.text)) << c.text;
    }
}

// Beyond 86399 LongToTime returns nullptr, so a time over a whole day, such as 23:59:61 read by
// the constructor, has no text.
TEST(TimeTest, SecondsToText) {
    EXPECT_STREQ("00:00:00", CTime::LongToTime(0));
    EXPECT_STREQ("23:59:59", CTime::LongToTime(86399));
    EXPECT_EQ(nullptr, CTime::LongToTime(86400));
    EXPECT_EQ(nullptr, CTime("23:59:61").ToString());
    CTime t("12:34:56");
    EXPECT_EQ(12, t.Hour());
    EXPECT_EQ(34, t.Minute());
    EXPECT_EQ(56, t.Second());
    EXPECT_FALSE(CTime("25:00:00").IsValid());
}

TEST(TimeTest, ArithmeticWrapsAroundMidnight) {
    CTime early("00:00:10");
    // Taking 20 seconds from 00:00:10 wraps to the previous day's 23:59:50, and copy receives the
    // moved value.
    CTime copy = early - 20;
    EXPECT_STREQ("23:59:50", early.ToString());  // the operator moves the time itself
    EXPECT_TRUE(copy == "23:59:50");
    CTime late("23:59:50");
    EXPECT_STREQ("00:00:10", (late + 20).ToString());
    // late + 20 moved late itself, so it now equals 10 seconds past midnight.
    EXPECT_TRUE(late == CTime(10u));
    // A difference of two times is not wrapped: 10 - 86390 is -86380.
    EXPECT_EQ(-86380, CTime(10u) - CTime(86390u));
    // Whole days added or taken away wrap to the same time of day.
    EXPECT_STREQ("00:00:10", (CTime(10u) + 86400u * 3).ToString());
    EXPECT_STREQ("00:00:10", (CTime(10u) - 86400u * 3).ToString());
}

}  // namespace
