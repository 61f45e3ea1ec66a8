// A counting replacement of the global operator new and delete for benchmark programs: every
// allocation of the process adds one to g_allocations, and one to t_allocations of the thread
// that made it. Include it in exactly one source file of a program (it defines the operators).
#ifndef QOMET_BENCH_COUNTINGALLOCATOR_H
#define QOMET_BENCH_COUNTINGALLOCATOR_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> g_allocations{0};
thread_local long long t_allocations = 0;

void CountAllocation() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    t_allocations++;
}
}  // namespace

// Out of line, so that the compiler never pairs an inlined free with an operator new.
#define QOMET_BENCH_NOINLINE __attribute__((noinline))

QOMET_BENCH_NOINLINE void* operator new(size_t size) {
    CountAllocation();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
QOMET_BENCH_NOINLINE void* operator new[](size_t size) {
    return operator new(size);
}
QOMET_BENCH_NOINLINE void* operator new(size_t size, const std::nothrow_t&) noexcept {
    CountAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
QOMET_BENCH_NOINLINE void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
QOMET_BENCH_NOINLINE void operator delete(void* p) noexcept {
    std::free(p);
}
QOMET_BENCH_NOINLINE void operator delete[](void* p) noexcept {
    std::free(p);
}
QOMET_BENCH_NOINLINE void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
QOMET_BENCH_NOINLINE void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

#endif
