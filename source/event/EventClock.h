// CEventClock: the two clocks a dispatcher reads once per pass. The monotonic clock never steps
// and drives every timer and every elapsed-time decision (heartbeats, silence, retries); the
// time of day is kept only for what prints or stores a date. The system clock is the default; a
// test may give a dispatcher a clock of its own to step either clock at will.
//
// Threads: the dispatcher's thread reads it (and its owner while the thread does not run); an
// implementation that another thread changes keeps its values atomic.
#ifndef QOMET_EVENT_EVENTCLOCK_H
#define QOMET_EVENT_EVENTCLOCK_H

#include <sys/time.h>

#include <cstdint>

class CEventClock {
public:
    virtual ~CEventClock() = default;
    // Milliseconds since an arbitrary origin, never going back.
    virtual uint64_t MonotonicMs() = 0;
    // The time of day, which an administrator or time service may step either way.
    virtual timeval WallTime() = 0;

    // CLOCK_MONOTONIC and gettimeofday. Lives for the whole process.
    static CEventClock* System();
};

#endif
