// CSelectReactor: a reactor whose input/output pass asks every registered handler for its ids
// (GetIds), waits at most 1 ms for readiness with poll(), and calls HandleInput/HandleOutput of
// the ready handlers, all on its own thread. Any descriptor number can be watched.
#ifndef QOMET_EVENT_SELECTREACTOR_H
#define QOMET_EVENT_SELECTREACTOR_H

#include <poll.h>

#include <vector>

#include "event/Reactor.h"

class CSelectReactor : public CReactor {
public:
    CSelectReactor();
    ~CSelectReactor() override;

    // One pass: other tasks, preparation, a 1 ms wait, the clock update, then the dispatch when
    // some descriptor was ready.
    void DispatchIOs() override;

    // Rebuilds the watch list from every handler's ids; maxId receives the largest descriptor.
    void PrepareIds(std::vector<pollfd>& pollIds, int& maxId);
    // Calls the handlers whose descriptors were reported ready (and those with per-pass ids).
    void DispatchIO(std::vector<pollfd>& pollIds, int& maxId);

private:
    enum { READY_READ = 1, READY_WRITE = 2 };

    void Watch(std::vector<pollfd>& pollIds, int fd, short events);
    bool IsReady(int id, unsigned char direction) const;

    std::vector<pollfd> m_pollIds;
    // Per descriptor, for the pass under way: its index in m_pollIds + 1 (0 when not watched),
    // and its READY_* bits after the wait.
    std::vector<int> m_slotOfFd;
    std::vector<unsigned char> m_readyOfFd;
};

#endif
