// CQometCallbackSlot: where an application's callback object is kept. Application threads store
// it (RegisterSpi) and close it (Release); the reactor thread reads it afresh before each
// callback. Once a slot that held a callback object is closed, every read that finds it empty is
// counted as a missed callback: a package some of whose callbacks were missed that way is not
// counted towards its series' resume point, so a restart resuming after the received packages
// gets it again. Storing a null callback object is no close: what arrives meanwhile reaches no
// callback but is counted as received, so every series goes on.
//
// CQometCallbackMisses: that count, apart from the slot's callback type, so that the engine can
// add in the misses of a facade's slot.
#ifndef QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H
#define QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H

#include <atomic>
#include <cstdint>

class CQometCallbackMisses {
public:
    // Any thread: the reads so far that found the slot closed and empty.
    uint64_t Missed() const { return m_missed.load(std::memory_order_relaxed); }

protected:
    std::atomic<bool> m_closed{false};
    mutable std::atomic<uint64_t> m_missed{0};
};

template <typename TSpi>
class CQometCallbackSlot : public CQometCallbackMisses {
public:
    // Any thread.
    void Store(TSpi* spi) { m_spi.store(spi, std::memory_order_release); }
    // Any thread, once (a release): empties the slot; if it held a callback object, the reads
    // that find it empty from here on are counted. The flag is set before the slot empties, so a
    // read that sees it empty sees the flag.
    void Close() {
        if (m_spi.load(std::memory_order_relaxed) != nullptr)
            m_closed.store(true, std::memory_order_relaxed);
        m_spi.store(nullptr, std::memory_order_release);
    }
    // Any thread: the callback object, or null (none registered, or closed: then counted).
    TSpi* Load() const {
        TSpi* spi = m_spi.load(std::memory_order_acquire);
        if (spi == nullptr && m_closed.load(std::memory_order_relaxed))
            m_missed.fetch_add(1, std::memory_order_relaxed);
        return spi;
    }

private:
    std::atomic<TSpi*> m_spi{nullptr};
};

#endif  // QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H
