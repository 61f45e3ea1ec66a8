// CQometTradingDayText: the trading day as the text GetTradingDay returns, eight digits and a NUL
// at one address for the life of its owner. The engine keeps the day in one; an interface object
// that owns an engine lends the engine its own (CQometMoxlUserApiImplBase::KeepTradingDayIn), so
// that the text stays readable after the release has freed the engine and until the object goes.
//
// A login reply that names another day replaces the digits in place on the reactor thread, all
// eight with one aligned 8-byte atomic store: a reader on another thread that takes them with one
// 8-byte load (Copy) sees the old day or the new one, never a mix. A copy made byte by byte
// (strcpy) on another thread while a login reply changes the day can mix the two: the price of a
// live text at one address. The callbacks run on the reactor thread, so the text they read stays
// whole; a second slot would only move the mix to the second change.
#ifndef QOMET_USERAPI_KA_QOMETTRADINGDAYTEXT_H
#define QOMET_USERAPI_KA_QOMETTRADINGDAYTEXT_H

#include <atomic>
#include <cstdint>
#include <cstring>

class CQometTradingDayText {
public:
    CQometTradingDayText() = default;
    CQometTradingDayText(const CQometTradingDayText&) = delete;
    CQometTradingDayText& operator=(const CQometTradingDayText&) = delete;

    // Any thread: the text, at the same address each time.
    const char* Get() const {
        // The word's bytes in memory order are the text's characters; the NUL follows at byte 8.
        return reinterpret_cast<const char*>(&m_text.digits);
    }
    // Any thread: the text, eight digits and a NUL, taken with one atomic load.
    void Copy(char (&out)[9]) const {
        std::uint64_t digits = m_text.digits.load(std::memory_order_acquire);
        std::memcpy(out, &digits, sizeof(digits));
        out[8] = '\0';
    }
    // One writer at a time (the reactor thread once it runs): the first eight characters of day,
    // NUL-padded, stored whole.
    void Set(const char* day) {
        std::uint64_t digits = 0;
        std::memcpy(&digits, day, strnlen(day, sizeof(digits)));
        m_text.digits.store(digits, std::memory_order_release);
    }

private:
    static_assert(sizeof(std::atomic<std::uint64_t>) == 8 &&
                      std::atomic<std::uint64_t>::is_always_lock_free,
                  "the eight digits are stored in one instruction");

    // The eight characters as one word, then the NUL that ends the text and never changes.
    struct TText {
        std::atomic<std::uint64_t> digits;
        const char end;
    };
    TText m_text{{0}, '\0'};
};

#endif  // QOMET_USERAPI_KA_QOMETTRADINGDAYTEXT_H
