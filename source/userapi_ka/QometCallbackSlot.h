// CQometCallbackSlot: where an application's callback object is kept. Application threads store
// it (RegisterSpi) and close it (Release); the reactor thread reads it afresh before each
// callback. A closed slot stays closed: a store that comes after the close (a RegisterSpi that
// was already under way when the release began) stores nothing. Once a slot that held a callback
// object is closed, every read is counted as a missed callback: a package some of whose
// callbacks were missed that way is not counted towards its series' resume point, so a restart
// resuming after the received packages gets it again. Storing a null callback object is no
// close: what arrives meanwhile reaches no callback but is counted as received, so every series
// goes on.
//
// The slot is one atomic word: the callback object, null, or one of two closed marks (closed
// holding a callback object, whose reads are counted, or closed empty). A store and the close
// each change the word with one compare-and-swap from the value they found, so neither
// overwrites the other.
//
// CQometCallbackMisses: that count, apart from the slot's callback type, so that the engine can
// add in the misses of a facade's slot.
#ifndef QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H
#define QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H

#include <atomic>
#include <cstdint>

class CQometCallbackMisses {
public:
    // Any thread: the reads so far that found the slot closed after it held a callback object.
    uint64_t Missed() const { return m_missed.load(std::memory_order_relaxed); }

protected:
    mutable std::atomic<uint64_t> m_missed{0};
};

template <typename TSpi>
class CQometCallbackSlot : public CQometCallbackMisses {
public:
    // Any thread: the callback object from here on (null: none), unless the slot is closed.
    void Store(TSpi* spi) {
        std::uintptr_t word = m_word.load(std::memory_order_relaxed);
        do {
            if (IsClosed(word)) return;
        } while (!m_word.compare_exchange_weak(word, reinterpret_cast<std::uintptr_t>(spi),
                                               std::memory_order_release,
                                               std::memory_order_relaxed));
    }
    // Any thread (a release; a second close does nothing): empties the slot for good; if it held
    // a callback object, the reads from here on are counted.
    void Close() {
        std::uintptr_t word = m_word.load(std::memory_order_relaxed);
        do {
            if (IsClosed(word)) return;
        } while (!m_word.compare_exchange_weak(word, word != 0 ? kClosedHeld : kClosedEmpty,
                                               std::memory_order_release,
                                               std::memory_order_relaxed));
    }
    // Any thread: the callback object, or null (none registered, or closed: then counted).
    TSpi* Load() const {
        std::uintptr_t word = m_word.load(std::memory_order_acquire);
        if (word > kClosedEmpty) return reinterpret_cast<TSpi*>(word);
        if (word == kClosedHeld) m_missed.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

private:
    // The closed marks: no callback object lives at these addresses, and every other value above
    // them is one.
    static constexpr std::uintptr_t kClosedHeld = 1;
    static constexpr std::uintptr_t kClosedEmpty = 2;

    static bool IsClosed(std::uintptr_t word) {
        return word == kClosedHeld || word == kClosedEmpty;
    }

    std::atomic<std::uintptr_t> m_word{0};
};

#endif  // QOMET_USERAPI_KA_QOMETCALLBACKSLOT_H
