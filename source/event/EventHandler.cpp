#include "event/EventHandler.h"

#include "event/Reactor.h"

CEventHandler::CEventHandler(CReactor* pReactor) : m_pReactor(pReactor) {}

CEventHandler::~CEventHandler() {
    if (m_pReactor == nullptr) return;
    KillTimer(0);
    m_pReactor->RemoveIO(this);
    m_pReactor->GetEventQueue()->ClearEvent(this);
}

int CEventHandler::SendEvent(int nEventID, DWORD dwParam, void* pParam) {
    return m_pReactor->SendEvent(this, nEventID, dwParam, pParam);
}

bool CEventHandler::PostEvent(int nEventID, DWORD dwParam, void* pParam) {
    return m_pReactor->PostEvent(this, nEventID, dwParam, pParam);
}

int CFunctionTask::RunTask(DWORD dwParam) {
    (void)dwParam;
    m_work();
    return 0;
}

bool CEventHandler::PostToReactor(const std::function<void()>& work) {
    return m_pReactor != nullptr && m_pReactor->PostTask(this, work);
}

void CEventHandler::RunOnReactor(const std::function<void()>& work) {
    if (m_pReactor == nullptr) {
        work();
        return;
    }
    CFunctionTask task(work);
    SendEvent(EVENT_RUN_TASK, 0, &task);
}

void CEventHandler::LeaveReactor() {
    if (m_pReactor == nullptr || m_pReactor->IsCurrentThread()) return;
    // Sent even when the running flag is down: the reactor's thread may still be in its last
    // drain, handling this handler, and the sent event waits for that drain through the
    // dispatcher's lock. Once the reactor no longer runs the work comes to this thread, and the
    // destructor is left to clear.
    bool left = false;
    RunOnReactor([this, &left] {
        if (!m_pReactor->IsCurrentThread()) return;
        KillTimer(0);
        m_pReactor->RemoveIO(this);
        m_pReactor->GetEventQueue()->ClearEvent(this);
        left = true;
    });
    if (left) m_pReactor = nullptr;
}

void CEventHandler::SetTimer(int nIDEvent, int nElapse) {
    m_pReactor->RegisterTimer(this, nIDEvent, nElapse);
}

void CEventHandler::KillTimer(int nIDEvent) {
    m_pReactor->RemoveTimer(this, nIDEvent);
}
