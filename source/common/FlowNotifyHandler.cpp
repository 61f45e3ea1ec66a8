/*
 * Turns SIGUSR1 into readable records on a non-blocking signal descriptor, which the reactor polls
 * through GetIds and drains through HandleInput; m_fd stays -1 when creation fails.
 */
#include "common/FlowNotifyHandler.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

CFlowNotifyHandler::CFlowNotifyHandler(CReactor* pReactor) : CEventHandler(pReactor) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    m_fd = signalfd(-1, &signals, SFD_NONBLOCK);
}

CFlowNotifyHandler::~CFlowNotifyHandler() {
    if (m_fd != -1) close(m_fd);
}

int CFlowNotifyHandler::HandleInput() {
    ssize_t n = read(m_fd, m_buffer, sizeof(m_buffer));
    if (n >= 0) return static_cast<int>(n);
    // On the non-blocking descriptor EAGAIN only means no record is pending, so it counts as 0
    // rather than an error.
    return errno == EAGAIN ? 0 : -1;
}

void CFlowNotifyHandler::GetIds(int* pReadId, int* pWriteId) {
    *pReadId = m_fd >= 0 ? IoIdOfDescriptor(m_fd) : 0;
    *pWriteId = 0;
}
