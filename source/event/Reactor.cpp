/*
 * Keeps the reactor's handler list: removal writes null in place so that walks of the list stay
 * valid, and PurgeRemoved later unlinks all nulls at once.
 */
#include "event/Reactor.h"

CReactor::CReactor() = default;

CReactor::~CReactor() = default;

void CReactor::RegisterIO(CEventHandler* pEventHandler) {
    m_IOList.push_back(pEventHandler);
}

void CReactor::RemoveIO(CEventHandler* pEventHandler) {
    for (CEventHandler*& entry : m_IOList)
        if (entry == pEventHandler) entry = nullptr;
    m_bIOListHasNull = true;
}

bool CReactor::HandleOtherTask() {
    if (!GetEventQueue()->Empty()) return true;
    return GetTimerQueue()->CheckExpire(GetMilTime());
}

void CReactor::PurgeRemoved() {
    if (!m_bIOListHasNull) return;
    m_IOList.remove(nullptr);
    m_bIOListHasNull = false;
}
