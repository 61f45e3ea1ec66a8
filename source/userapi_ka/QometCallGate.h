// CQometCallGate: the door through which the operations of an interface object (a facade, the
// engine interface's holder) reach its engine. Every operation passes it; Release closes it, so
// that an operation made from then on is refused without touching the engine (-1, an empty
// text, nothing done), and the release waits until the operations already inside have left
// before it frees the engine. One atomic word: the closed bit and the count of operations
// inside. An operation is admitted by one compare-and-swap that adds it to the count only while
// the bit is clear, and leaves with one subtraction; a refused operation only reads the word, so
// the release waits for the operations admitted before the close and never for those refused
// after it, however many threads go on calling.
//
// Threads: Pass on any thread; Close on the releasing thread; WaitDrained on the thread that
// runs the release, never one inside an operation of the same object (a release from a callback
// runs on a thread of the library's own).
#ifndef QOMET_USERAPI_KA_QOMETCALLGATE_H
#define QOMET_USERAPI_KA_QOMETCALLGATE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>

class CQometCallGate {
public:
    // Runs call() inside the gate and returns its result; once the gate is closed, returns the
    // refusal of the result type instead: -1, an empty text, nothing.
    template <typename TCall>
    auto Pass(TCall call) -> decltype(call()) {
        using TResult = decltype(call());
        std::uint32_t word = m_word.load(std::memory_order_relaxed);
        do {
            if ((word & kClosed) != 0) return Refusal<TResult>();
        } while (!m_word.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        // Leaves on every way out, an exception's included.
        struct TLeave {
            CQometCallGate* gate;
            ~TLeave() { gate->Leave(); }
        } leave{this};
        return call();
    }

    // Refuses every operation from here on. Idempotent: true for the call that closed the gate,
    // false once it was closed.
    bool Close() { return (m_word.fetch_or(kClosed, std::memory_order_acq_rel) & kClosed) == 0; }

    // Waits until the operations admitted before the close have left. REQUIRES: closed. Most
    // operations are short (a request is queued or sent without waiting for the front), a few take
    // a while (a direct terminal's login collects this machine's information first): the wait
    // yields, then naps.
    void WaitDrained() const {
        for (int round = 0; (m_word.load(std::memory_order_acquire) & ~kClosed) != 0; round++) {
            if (round < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    static constexpr std::uint32_t kClosed = 0x80000000u;

    template <typename TResult>
    static TResult Refusal() {
        if constexpr (std::is_void<TResult>::value) {
            return;
        } else if constexpr (std::is_same<TResult, const char*>::value) {
            return "";
        } else {
            static_assert(std::is_same<TResult, int>::value, "a refusal for this result type");
            return -1;
        }
    }

    // The last touch of the gate by an operation: the release may free the engine from here on.
    void Leave() { m_word.fetch_sub(1, std::memory_order_release); }

    std::atomic<std::uint32_t> m_word{0};
};

#endif  // QOMET_USERAPI_KA_QOMETCALLGATE_H
