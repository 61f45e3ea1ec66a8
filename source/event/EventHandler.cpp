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

void CEventHandler::SetTimer(int nIDEvent, int nElapse) {
    m_pReactor->RegisterTimer(this, nIDEvent, nElapse);
}

void CEventHandler::KillTimer(int nIDEvent) {
    m_pReactor->RemoveTimer(this, nIDEvent);
}
