#include "channelprotocol/ConnectorReactor.h"

CConnectorReactor::CConnectorReactor() = default;

CConnectorReactor::~CConnectorReactor() {
    Finish();
}

void CConnectorReactor::Finish() {
    if (!HasThread()) return;
    Cancel();
    if (IsRunning()) CSelectReactor::Stop(STOP_REASON_POSTED);
    Join();
}

bool CConnectorReactor::Create() {
    // A thread left by a stop on a reactor thread: cancelled and stopped, it is ending by itself.
    Finish();
    m_OwnerCall.Reset();
    return CSelectReactor::Create();
}

int CConnectorReactor::CancelAndStop(unsigned nStopReason) {
    Cancel();
    return CSelectReactor::Stop(nStopReason);
}

void CConnectorReactor::StopAndJoin(unsigned reason) {
    // A reactor thread (the owner's or any other) neither waits for the stop to be handled nor
    // for the thread to end: its timers and sessions would stand still meanwhile.
    bool onReactorThread = CEventDispatcher::IsDispatcherThread();
    Cancel();
    if (IsRunning()) CSelectReactor::Stop(onReactorThread ? STOP_REASON_POSTED : reason);
    if (!onReactorThread) Join();
}
