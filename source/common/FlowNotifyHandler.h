// CFlowNotifyHandler: an event handler that reads SIGUSR1 records from a non-blocking signal
// descriptor on its reactor's thread. It does not register itself with the reactor; SIGUSR1 must
// be blocked in the threads for the descriptor to receive it.
#ifndef QOMET_COMMON_FLOWNOTIFYHANDLER_H
#define QOMET_COMMON_FLOWNOTIFYHANDLER_H

#include "event/EventHandler.h"

class CFlowNotifyHandler : public CEventHandler {
public:
    explicit CFlowNotifyHandler(CReactor* pReactor);
    ~CFlowNotifyHandler() override;

    // Reads one signal record: the number of bytes read, 0 when none was pending, -1 on error.
    int HandleInput() override;
    // Read id: the signal descriptor (0, no interest, when it could not be created); write id 0.
    void GetIds(int* pReadId, int* pWriteId) override;

private:
    int m_fd;  // -1 when none
    char m_buffer[128];
};

#endif
