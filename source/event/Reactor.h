// CReactor: an event dispatcher that also drives input/output handlers. The handler list is used
// only by the reactor's thread (or by the owner while the thread does not run) and takes no lock.
// Removal is lazy: an entry is set to null and unlinked in the next pass's preparation, so that
// handlers may remove themselves or others while a pass walks the list.
#ifndef QOMET_EVENT_REACTOR_H
#define QOMET_EVENT_REACTOR_H

#include <list>

#include "event/EventDispatcher.h"

class CReactor : public CEventDispatcher {
public:
    CReactor();
    ~CReactor() override;

    // Appends the handler; registering it twice makes it appear twice.
    virtual void RegisterIO(CEventHandler* pEventHandler);
    // Sets every entry holding the handler to null.
    virtual void RemoveIO(CEventHandler* pEventHandler);
    virtual void SetSpeciaFlag(bool bFlag) { m_bSpecialFlag = bFlag; }
    virtual bool GetSpeciaFlag() { return m_bSpecialFlag; }
    // True when an event is pending, otherwise whether a timer is due.
    virtual bool HandleOtherTask();

    // Asks for the next wait for readiness not to sleep: a handler that holds work back for
    // fairness (a publisher past its per-pass share) gets another pass at once. Reactor thread.
    void RequestPass() { m_bPassRequested = true; }

protected:
    typedef std::list<CEventHandler*> CEventHandlerList;

    // Unlinks the entries set to null since the last purge.
    void PurgeRemoved();

    CEventHandlerList m_IOList;
    bool m_bIOListHasNull = false;
    bool m_bSpecialFlag = false;
    bool m_bPassRequested = false;  // reactor thread; consumed by the next wait
};

#endif
