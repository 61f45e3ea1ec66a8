// CDate and CTime: trading days as eight-digit texts (YYYYMMDD) and times of day as HH:MM:SS,
// converted to day numbers (1980-01-01 is day 1) and seconds since midnight so that they can be
// added, subtracted and compared. Leap years are the Gregorian ones.
//
// LongToDate and LongToTime return texts in per-thread buffers that the calling thread's next
// call overwrites; each engine's reactor thread converts without disturbing another's.
#ifndef QOMET_DATASTRUCT_DATE_H
#define QOMET_DATASTRUCT_DATE_H

class CDate {
public:
    static bool IsLeapYear(int year);
    // Days of a month (1 to 12) of a year; 0 for any other month number.
    static int GetDays(int year, int month);
    // "%04d%02d%02d" of a day number; day 0 gives "19800100". Never null.
    static const char* LongToDate(unsigned int day);
    // The day number of a YYYYMMDD text, without validation: an impossible month adds no days,
    // a year before 1980 adds no year days, characters after the eighth are ignored.
    static unsigned int DateToLong(const char* text);
    // 0 Sunday to 6 Saturday.
    static int GetWeekDay(const char* text);
    // True when the text is a real calendar date of eight digits (it equals its normalised form).
    static bool IsValid(const char* text);

    explicit CDate(unsigned int day);
    // Normalises the text: 20240230 becomes 20240301.
    explicit CDate(const char* text);

    const char* ToString() const { return m_text; }
    unsigned int ToLong() const { return DateToLong(m_text); }
    int Year() const;
    int Month() const;
    int Day() const;
    int WeekDay() const { return GetWeekDay(m_text); }

    bool operator==(const CDate& other) const { return ToLong() == other.ToLong(); }
    bool operator==(const char* text) const;
    // This day number minus the other's.
    int operator-(const CDate& other) const;
    int operator-(const char* text) const;
    CDate operator+(unsigned int days) const;
    CDate operator-(unsigned int days) const;
    CDate& operator+=(unsigned int days);
    CDate& operator-=(unsigned int days);
    // Moves this date one day and returns it (already moved).
    CDate& operator++(int);
    CDate& operator--(int);

private:
    void Set(unsigned int day);

    char m_text[9];
};

class CTime {
public:
    static const unsigned int kInvalid = 0xFFFFFFFFu;

    // Seconds of an HH:MM:SS text; 0 for the empty text; kInvalid for any other length, a
    // missing ':', or hours above 23, minutes above 59, seconds above 61.
    static unsigned int TimeToLong(const char* text);
    // "%02d:%02d:%02d"; null above 86399 seconds.
    static const char* LongToTime(unsigned int seconds);
    static bool IsValid(const char* text) { return TimeToLong(text) != kInvalid; }

    explicit CTime(unsigned int seconds) : m_value(seconds) {}
    explicit CTime(const char* text) : m_value(TimeToLong(text)) {}

    const char* ToString() const { return LongToTime(m_value); }
    unsigned int ToLong() const { return m_value; }
    bool IsValid() const { return m_value != kInvalid; }
    int Hour() const { return static_cast<int>(m_value / 3600); }
    int Minute() const { return static_cast<int>((m_value % 3600) / 60); }
    int Second() const { return static_cast<int>(m_value % 60); }

    // Both move this time (modulo one day, across midnight either way) and return a copy.
    CTime operator+(unsigned int seconds);
    CTime operator-(unsigned int seconds);
    // This value minus the other's.
    int operator-(const CTime& other) const;
    bool operator==(const CTime& other) const { return m_value == other.m_value; }
    bool operator==(const char* text) const { return m_value == TimeToLong(text); }

private:
    unsigned int m_value;
};

#endif
