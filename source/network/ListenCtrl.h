// CListenCtrl: the event handler of one listening server. Registered with a reactor, it is
// called when the server's descriptor is readable, accepts one channel and hands it to
// OnConnected. Runs on that reactor's thread; owns the server.
#ifndef QOMET_NETWORK_LISTENCTRL_H
#define QOMET_NETWORK_LISTENCTRL_H

#include "event/EventHandler.h"

class CChannel;
class CServerBase;

class CListenCtrl : public CEventHandler {
public:
    // Takes ownership of the server.
    CListenCtrl(CReactor* pReactor, CServerBase* pServer);
    // Deletes the server (closing its listening socket).
    ~CListenCtrl() override;

    // Accepts one channel: OnConnected's result, or -1 when no channel came.
    int HandleInput() override;
    // Read id: the server's listening descriptor; write id: none.
    void GetIds(int* pReadId, int* pWriteId) override;

    // Receives each accepted channel, which it then owns.
    virtual int OnConnected(CChannel* pChannel) = 0;

    CServerBase* GetServer() const { return m_pServer; }

private:
    CServerBase* m_pServer;  // owned
};

#endif
