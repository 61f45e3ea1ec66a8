/*
 * Turns each readable event on the owned server's descriptor into one accepted channel, which goes
 * to OnConnected.
 */
#include "network/ListenCtrl.h"

#include "network/ServerBase.h"

CListenCtrl::CListenCtrl(CReactor* pReactor, CServerBase* pServer)
    : CEventHandler(pReactor), m_pServer(pServer) {}

CListenCtrl::~CListenCtrl() {
    delete m_pServer;
}

int CListenCtrl::HandleInput() {
    CChannel* channel = m_pServer->Accept(0);
    if (channel == nullptr) return -1;
    return OnConnected(channel);
}

void CListenCtrl::GetIds(int* pReadId, int* pWriteId) {
    // A negative descriptor, meaning no listening socket, gives read id 0 instead of a mapped id.
    int fd = m_pServer->GetId();
    *pReadId = fd >= 0 ? IoIdOfDescriptor(fd) : 0;
    *pWriteId = 0;
}
