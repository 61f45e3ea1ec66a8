#include "event/SelectReactor.h"

namespace {

// Readiness as a descriptor set of select() would report it; POLLNVAL (a descriptor that is not
// open) counts as ready so that its handler sees the failure instead of the pass being lost.
const short READ_READY_EVENTS = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR | POLLNVAL;
const short WRITE_READY_EVENTS = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR | POLLNVAL;

// The wait of one pass: posted events and due timers are served within about this long.
const int PASS_TIMEOUT_MS = 1;

int DescriptorOf(int id) {
    return id == IO_ID_DESCRIPTOR_0 ? 0 : id;
}

bool IsDescriptor(int id) {
    return id > 0 || id == IO_ID_DESCRIPTOR_0;
}

}  // namespace

CSelectReactor::CSelectReactor() = default;

CSelectReactor::~CSelectReactor() = default;

void CSelectReactor::DispatchIOs() {
    HandleOtherTask();
    int maxId = 0;
    PrepareIds(m_pollIds, maxId);
    int ready = poll(m_pollIds.data(), m_pollIds.size(), PASS_TIMEOUT_MS);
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
