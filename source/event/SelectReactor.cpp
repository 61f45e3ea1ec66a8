#include "event/SelectReactor.h"

namespace {

// Readiness as a descriptor set of select() would report it; POLLNVAL (a descriptor that is not
// open) counts as ready so that its handler sees the failure instead of the pass being lost.
const short READ_READY_EVENTS = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR | POLLNVAL;
const short WRITE_READY_EVENTS = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR | POLLNVAL;

// The wait of a pass when no wake-up descriptor could be made: posted events and flow appends
// are then served within about this long.
const int PASS_TIMEOUT_WITHOUT_WAKEUP_MS = 1;

int DescriptorOf(int id) {
    return id == IO_ID_DESCRIPTOR_0 ? 0 : id;
}

bool IsDescriptor(int id) {
    return id > 0 || id == IO_ID_DESCRIPTOR_0;
}

}  // namespace

CSelectReactor::CSelectReactor() = default;

CSelectReactor::~CSelectReactor() = default;

int CSelectReactor::WaitTimeout() {
    if (m_bPassRequested || !GetEventQueue()->Empty()) return 0;
    int timerWait = GetTimerWaitMs();
    if (GetWakeFd() < 0 && (timerWait < 0 || timerWait > PASS_TIMEOUT_WITHOUT_WAKEUP_MS))
        return PASS_TIMEOUT_WITHOUT_WAKEUP_MS;
    return timerWait;
}

void CSelectReactor::DispatchIOs() {
    m_nPasses.fetch_add(1, std::memory_order_relaxed);
    HandleOtherTask();
    int maxId = 0;
    PrepareIds(m_pollIds, maxId);
    // The wake-up descriptor goes last and leaves again before the dispatch, which only knows
    // the handlers' descriptors.
    int wakeFd = GetWakeFd();
    if (wakeFd >= 0) m_pollIds.push_back(pollfd{wakeFd, POLLIN, 0});
    int timeout = WaitTimeout();
    m_bPassRequested = false;
    int ready = poll(m_pollIds.data(), m_pollIds.size(), timeout);
    if (wakeFd >= 0) {
        if (ready > 0 && (m_pollIds.back().revents & READ_READY_EVENTS) != 0) {
            AcknowledgeWakeUp();
            ready--;
        }
        m_pollIds.pop_back();
    }
    SyncTime();
    // 0: the wait timed out; -1: for instance a signal cut it short. Nothing to dispatch then.
    if (ready > 0) DispatchIO(m_pollIds, maxId);
}

void CSelectReactor::Watch(std::vector<pollfd>& pollIds, int fd, short events) {
    if (static_cast<size_t>(fd) >= m_slotOfFd.size()) {
        m_slotOfFd.resize(static_cast<size_t>(fd) + 1, 0);
        m_readyOfFd.resize(static_cast<size_t>(fd) + 1, 0);
    }
    int& slot = m_slotOfFd[static_cast<size_t>(fd)];
    if (slot == 0) {
        pollIds.push_back(pollfd{fd, events, 0});
        slot = static_cast<int>(pollIds.size());
    } else {
        pollIds[static_cast<size_t>(slot - 1)].events |= events;
    }
}

void CSelectReactor::PrepareIds(std::vector<pollfd>& pollIds, int& maxId) {
    for (const pollfd& watched : pollIds) {
        m_slotOfFd[static_cast<size_t>(watched.fd)] = 0;
        m_readyOfFd[static_cast<size_t>(watched.fd)] = 0;
    }
    pollIds.clear();
    maxId = 0;
    PurgeRemoved();
    for (CEventHandler* handler : m_IOList) {
        if (handler == nullptr) continue;
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        if (IsDescriptor(readId)) {
            Watch(pollIds, DescriptorOf(readId), POLLIN);
            if (DescriptorOf(readId) > maxId) maxId = DescriptorOf(readId);
        }
        if (IsDescriptor(writeId)) {
            Watch(pollIds, DescriptorOf(writeId), POLLOUT);
            if (DescriptorOf(writeId) > maxId) maxId = DescriptorOf(writeId);
        }
    }
}

bool CSelectReactor::IsReady(int id, unsigned char direction) const {
    size_t fd = static_cast<size_t>(DescriptorOf(id));
    return fd < m_readyOfFd.size() && (m_readyOfFd[fd] & direction) != 0;
}

void CSelectReactor::DispatchIO(std::vector<pollfd>& pollIds, int& maxId) {
    (void)maxId;
    for (const pollfd& watched : pollIds) {
        unsigned char ready = 0;
        if ((watched.events & POLLIN) && (watched.revents & READ_READY_EVENTS)) ready |= READY_READ;
        if ((watched.events & POLLOUT) && (watched.revents & WRITE_READY_EVENTS))
            ready |= READY_WRITE;
        m_readyOfFd[static_cast<size_t>(watched.fd)] = ready;
    }
    // Handlers appended meanwhile are visited too; removed ones leave a null entry.
    for (CEventHandlerList::iterator it = m_IOList.begin(); it != m_IOList.end(); ++it) {
        if (*it == nullptr) continue;
        int readId = 0;
        int writeId = 0;
        (*it)->GetIds(&readId, &writeId);
        if ((readId < 0 && readId != IO_ID_DESCRIPTOR_0) ||
            (IsDescriptor(readId) && IsReady(readId, READY_READ)))
            (*it)->HandleInput();
        if (*it == nullptr) continue;
        if ((writeId < 0 && writeId != IO_ID_DESCRIPTOR_0) ||
            (IsDescriptor(writeId) && IsReady(writeId, READY_WRITE)))
            (*it)->HandleOutput();
    }
}
