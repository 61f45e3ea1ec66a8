// CQometMulticastFilter: the multicast receiver's local subscription filter. Multicast carries
// every instrument, so a record is delivered only when the application subscribed its exchange
// or, failing that, its instrument. Entries are created on first mention and only flip between
// subscribed and not; they are never removed.
//
// Threads: the subscribe operations run on application threads (possibly inside a market-data
// callback, with the engine's cache lock held by that thread); Passes runs on the multicast
// receiver's thread under the cache lock; ClearAll on the receiver's thread. Both maps are
// guarded by m_lock, which is taken last and never held across anything that waits, so the
// order cache lock -> filter lock holds on every thread.
#ifndef QOMET_USERAPI_KA_QOMETMULTICASTFILTER_H
#define QOMET_USERAPI_KA_QOMETMULTICASTFILTER_H

#include <map>
#include <string>
#include <string_view>

#include "QometMoxlUserApi.h"
#include "event/Mutex.h"

// Longest keys kept: instrument identifiers and exchange identifiers are cut to these lengths.
const size_t QOMET_FILTER_INSTRUMENT_LENGTH = 80;
const size_t QOMET_FILTER_EXCHANGE_LENGTH = 8;

class CQometMulticastFilter {
public:
    // Marks the first count instruments subscribed (true) or not (false); a null element is the
    // empty identifier. count <= 0 or a null array change nothing.
    void SetInstruments(char** instruments, int count, bool subscribed);
    // The same for the exchanges' ExchangeID.
    void SetExchanges(const CQometMoxlExchangeField* exchanges, int count, bool subscribed);
    // Marks every entry not subscribed (the TCP session ended).
    void ClearAll();
    // True when the exchange is marked subscribed, or else the instrument is.
    bool Passes(const char* exchangeId, const char* instrumentId) const;

private:
    static std::string_view Key(const char* text, size_t limit);

    mutable CMutex m_lock;
    // Guarded by m_lock.
    // Transparent order: lookups by string_view allocate nothing.
    std::map<std::string, bool, std::less<>> m_instruments;
    std::map<std::string, bool, std::less<>> m_exchanges;
};

#endif
