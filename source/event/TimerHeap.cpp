#include "event/TimerHeap.h"

#include <cstdint>

#include "event/EventHandler.h"

namespace {

// Beyond this many milliseconds since the base the heap re-bases itself.
const unsigned REBASE_AFTER_MS = 86400000u;

}  // namespace

CTimerHeap::CTimerHeap(unsigned nClock) : m_nCurrTime(0), m_nBase(nClock) {}

void CTimerHeap::RegisterTimer(CEventHandler* pEventHandler, int nIDEvent, int nElapse,
                               unsigned nClock) {
    // Both relative to the base; the clock may lie beyond the re-base point, which the next
    // Expire handles like any other expiry. A clock behind the last Expire (a caller that drives
    // the heap with times of its own) counts from the last Expire.
    unsigned now = nClock - m_nBase;
    if (static_cast<int>(now - m_nCurrTime) < 0) now = m_nCurrTime;
    push(CTimerHeapNode{pEventHandler, nIDEvent, nElapse, now + static_cast<unsigned>(nElapse)});
}

void CTimerHeap::RemoveTimer(CEventHandler* pEventHandler, int nIDEvent) {
    // Marks only: Expire may be walking the heap while a handler kills a timer.
    for (CTimerHeapNode& node : c)
        if (node.pEventHandler == pEventHandler && (nIDEvent == 0 || node.nIDEvent == nIDEvent))
            node.pEventHandler = nullptr;
}

bool CTimerHeap::CheckExpire(unsigned nClock) {
    (void)nClock;
    return !empty() && top().nExpire <= m_nCurrTime;
}

void CTimerHeap::SyncTime(unsigned nClock) {
    m_nCurrTime = nClock - m_nBase;
    if (m_nCurrTime <= REBASE_AFTER_MS) return;
    std::vector<CTimerHeapNode> nodes;
    nodes.reserve(size());
    while (!empty()) {
        CTimerHeapNode node = top();
        pop();
        node.nExpire = node.nExpire <= m_nCurrTime ? 0 : node.nExpire - m_nCurrTime;
        nodes.push_back(node);
    }
    for (const CTimerHeapNode& node : nodes) push(node);
    m_nBase += m_nCurrTime;
    m_nCurrTime = 0;
}

void CTimerHeap::Expire(unsigned nClock) {
    SyncTime(nClock);
    for (size_t n = size(); n > 0 && !empty(); --n) {
        if (m_nCurrTime < top().nExpire) break;
        CTimerHeapNode node = top();
        pop();
        if (node.pEventHandler == nullptr) continue;
        // Re-armed before OnTimer, so that OnTimer may kill or replace it.
        node.nExpire = m_nCurrTime + static_cast<unsigned>(node.nElapse);
        push(node);
        node.pEventHandler->OnTimer(node.nIDEvent);
    }
}

int CTimerHeap::GetWaitMs(unsigned nClock) {
    if (empty()) return -1;
    // A removed node counts by its expiry too: Expire drops it once due. Counting it as due now
    // would spin the reactor until then.
    const CTimerHeapNode& first = top();
    // Both relative to the base; a clock beyond the re-base point still compares correctly
    // because the difference is taken before any re-base.
    unsigned now = nClock - m_nBase;
    if (first.nExpire <= now) return 0;
    unsigned wait = first.nExpire - now;
    return wait > static_cast<unsigned>(INT32_MAX) ? INT32_MAX : static_cast<int>(wait);
}
