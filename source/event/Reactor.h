// CReactor: an event dispatcher that also drives input/output handlers. The handler list is used
// only by the reactor's thread (or by the owner while the thread does not run) and takes no lock.
//
// One pass of the loop (CEventDispatcher::Run; phases 1 to 5 are the select reactor's
// DispatchIOs):
//   1. HandleOtherTask: looks whether events are pending or a timer is due.
//   2. Preparation: unlinks the handlers removed since the last pass, then calls GetIds of every
//      registered handler, in registration order, whether or not it has a descriptor. GetIds may
//      do work besides reporting: a session publishes its queued records from it, and may ask
//      for another pass at once (RequestPass).
//   3. The wait: until a watched descriptor or the wake-up descriptor is ready or the earliest
//      timer is due; no wait at all while events are pending or a pass was requested.
//   4. The clock is read, once: every handler of this pass, every timer set in it and the timer
//      check of phase 6 see this one reading.
//   5. Only when some descriptor was ready: each handler, in list order, is asked for its ids
//      again and gets HandleInput and then HandleOutput for its ready ones (and for per-pass ids).
//   6. The due timers fire (OnTimer), each re-armed before its call.
//   7. The queued events are handled until the queue is empty, those queued meanwhile too.
// A stop handled in phase 7 ends the loop after this pass.
//
// Inside a callback of this reactor's thread: RegisterIO appends the handler, which phase 5 of
// the same pass still visits (its ids are asked then) and every later pass prepares; RemoveIO
// only sets the handler's entries to null, so that the walk of phase 5 goes on safely (a handler
// removed before its turn is skipped, one removed inside its HandleInput gets no HandleOutput),
// and phase 2 of the next pass unlinks them.
#ifndef QOMET_EVENT_REACTOR_H
#define QOMET_EVENT_REACTOR_H

#include <list>

#include "event/EventDispatcher.h"

class CReactor : public CEventDispatcher {
public:
    CReactor();
    ~CReactor() override;

    // Reactor's thread, or while it does not run: appends the handler; registering it twice
    // makes it appear twice.
    virtual void RegisterIO(CEventHandler* pEventHandler);
    // Reactor's thread, or while it does not run: sets every entry holding the handler to null.
    virtual void RemoveIO(CEventHandler* pEventHandler);
    virtual void SetSpeciaFlag(bool bFlag) { m_bSpecialFlag = bFlag; }
    virtual bool GetSpeciaFlag() { return m_bSpecialFlag; }
    // Reactor's thread (phase 1): true when an event is pending, otherwise whether a timer is
    // due.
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
