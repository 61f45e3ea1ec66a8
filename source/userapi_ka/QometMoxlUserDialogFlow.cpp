#include "userapi_ka/QometMoxlUserDialogFlow.h"

CQometMoxlUserDialogFlow::CQometMoxlUserDialogFlow()
    : CCachedFlow(false, QOMET_DIALOG_FLOW_MAX_WAITING, QOMET_DIALOG_FLOW_BLOCK_SIZE),
      m_count(0),
      m_released(0) {}

int CQometMoxlUserDialogFlow::GetCount() {
    return m_count.load(std::memory_order_acquire);
}

int CQometMoxlUserDialogFlow::Get(int index, void* buffer, int size) {
    CMutexGuard1 guard(&m_lock);
    int length = CCachedFlow::Get(index, buffer, size);
    m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    // Releasing after a failed copy would drop a record nobody has read.
    if (length >= 0 && PopFront()) m_released++;
    return length;
}

bool CQometMoxlUserDialogFlow::Truncate(int count) {
    CMutexGuard1 guard(&m_lock);
    bool result = CCachedFlow::Truncate(count);
    m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    return result;
}

int CQometMoxlUserDialogFlow::Append(void* data, int length) {
    int index;
    bool wake;
    {
        CMutexGuard1 guard(&m_lock);
        if (m_count.load(std::memory_order_relaxed) - m_released >= QOMET_DIALOG_FLOW_MAX_WAITING)
            return -1;
        index = AppendWithoutWakeUp(data, length, &wake);
        m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    }
    // The woken reactor takes this lock first thing (Get): woken under it, it would spin on the
    // lock for as long as this thread stays in the wake-up's system call.
    if (wake) Notify();
    return index;
}

bool CQometMoxlUserDialogFlow::IsFull() {
    CMutexGuard1 guard(&m_lock);
    return m_count.load(std::memory_order_relaxed) - m_released >= QOMET_DIALOG_FLOW_MAX_WAITING;
}
