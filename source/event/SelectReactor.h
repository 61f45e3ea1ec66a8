// CSelectReactor: a reactor whose input/output pass asks every registered handler for its ids
// (GetIds), waits for readiness with poll(), and calls HandleInput/HandleOutput of the ready
// handlers, all on its own thread. Any descriptor number can be watched.
//
// The wait sleeps until a watched descriptor is ready, the earliest timer is due, or the
// dispatcher's wake-up descriptor (posted and sent events, flow appends) is signalled; it does
// not sleep at all while events are pending or a handler asked for another pass. An idle
// reactor therefore passes only for its timers.
#ifndef QOMET_EVENT_SELECTREACTOR_H
#define QOMET_EVENT_SELECTREACTOR_H

#include <poll.h>

#include <atomic>
#include <vector>

#include "event/Reactor.h"

class CSelectReactor : public CReactor {
public:
    CSelectReactor();
    ~CSelectReactor() override;

    // Reactor's thread: phases 1 to 5 of the pass numbered in Reactor.h.
    void DispatchIOs() override;

    // Reactor's thread (phase 2): rebuilds the watch list from every handler's ids; maxId
    // receives the largest descriptor.
    void PrepareIds(std::vector<pollfd>& pollIds, int& maxId);
    // Reactor's thread (phase 5): calls the handlers whose descriptors were reported ready (and
    // those with per-pass ids).
    void DispatchIO(std::vector<pollfd>& pollIds, int& maxId);
    // How many passes the reactor has made. Any thread.
    unsigned long GetPassCount() const { return m_nPasses.load(std::memory_order_relaxed); }

private:
    enum { READY_READ = 1, READY_WRITE = 2 };

    void Watch(std::vector<pollfd>& pollIds, int fd, short events);
    // The wait of this pass in milliseconds (-1: until readiness or a wake-up).
    int WaitTimeout();
    bool IsReady(int id, unsigned char direction) const;

    std::vector<pollfd> m_pollIds;
    // Passes made so far; counted on the reactor thread, read by any.
    std::atomic<unsigned long> m_nPasses{0};
    // Per descriptor, for the pass under way: its index in m_pollIds + 1 (0 when not watched),
    // and its READY_* bits after the wait.
    std::vector<int> m_slotOfFd;
    std::vector<unsigned char> m_readyOfFd;
};

#endif
