/*
 * Keeps two maps from exchange and instrument identifiers to a subscribed flag, both under one
 * mutex. The subscribe calls create or flip entries, ClearAll sets every flag false, and Passes
 * tries the exchange map before the instrument map. Every key goes through Key, so stores and
 * lookups cut identifiers the same way.
 */
#include "userapi_ka/QometMulticastFilter.h"

#include <cstring>

std::string_view CQometMulticastFilter::Key(const char* text, size_t limit) {
    if (text == nullptr) return std::string_view();
    // strnlen stops at the limit, so an instrument identifier of 80 or more characters keys as its
    // first 80, and two such identifiers sharing those characters share one entry.
    return std::string_view(text, strnlen(text, limit));
}

void CQometMulticastFilter::SetInstruments(char** instruments, int count, bool subscribed) {
    if (instruments == nullptr || count <= 0) return;
    CMutexGuard1 guard(&m_lock);
    for (int i = 0; i < count; ++i)
        m_instruments[std::string(Key(instruments[i], QOMET_FILTER_INSTRUMENT_LENGTH))] =
            subscribed;
}

void CQometMulticastFilter::SetExchanges(const CQometMoxlExchangeField* exchanges, int count,
                                         bool subscribed) {
    if (exchanges == nullptr || count <= 0) return;
    CMutexGuard1 guard(&m_lock);
    for (int i = 0; i < count; ++i)
        m_exchanges[std::string(Key(exchanges[i].ExchangeID, QOMET_FILTER_EXCHANGE_LENGTH))] =
            subscribed;
}

void CQometMulticastFilter::ClearAll() {
    CMutexGuard1 guard(&m_lock);
    // Entries stay, now false, so a later subscribe flips the existing entry rather than adding
    // one.
    for (auto& entry : m_instruments) entry.second = false;
    for (auto& entry : m_exchanges) entry.second = false;
}

bool CQometMulticastFilter::Passes(const char* exchangeId, const char* instrumentId) const {
    CMutexGuard1 guard(&m_lock);
    auto exchange = m_exchanges.find(Key(exchangeId, QOMET_FILTER_EXCHANGE_LENGTH));
    // A subscribed exchange lets the record through without the instrument being looked up at all.
    if (exchange != m_exchanges.end() && exchange->second) return true;
    auto instrument = m_instruments.find(Key(instrumentId, QOMET_FILTER_INSTRUMENT_LENGTH));
    return instrument != m_instruments.end() && instrument->second;
}
