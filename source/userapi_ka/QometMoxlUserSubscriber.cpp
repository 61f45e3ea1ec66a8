#include "userapi_ka/QometMoxlUserSubscriber.h"

#include "MoxOperations.h"
#include "datastruct/Flow.h"

CQometMoxlUserSubscriber::CQometMoxlUserSubscriber(CFlow* flow, WORD series,
                                                   CQometMoxlResponseHandler* handler,
                                                   CQometSecondsClock* clock)
    : m_flow(flow),
      m_series(series),
      m_handler(handler),
      m_resumeType(QOMET_RESUME_AFTER_RECEIVED),
      m_limiter(clock) {}

void CQometMoxlUserSubscriber::SetCommPhaseNo(WORD phase) {
    if (m_flow != nullptr) m_flow->SetCommPhaseNo(phase);
}

DWORD CQometMoxlUserSubscriber::GetReceivedCount() {
    return m_flow == nullptr ? 0 : static_cast<DWORD>(m_flow->GetCount());
}

void CQometMoxlUserSubscriber::HandleMessage(CMOXLPackage* package) {
    if (package->SequenceNumber != GetReceivedCount() + 1) return;
    if (m_series == QOMET_SERIES_QUERY && package->Chain == MOXL_CHAIN_LAST &&
        !IsQueryFreeReply(package->TransactionId))
        m_limiter.OnAnswered();

    // While the callbacks run, the package counts for the resume records of a login they send
    // (see GetResumeSequenceNo).
    m_delivering.store(package->SequenceNumber, std::memory_order_release);
    const uint64_t missed = m_handler->MissedCallbacks();
    m_handler->HandleResponse(package, m_series);

    // A package some of whose callbacks found the callback object cleared (a release under
    // way) is not counted, nor is any after it: a restart resuming after the received
    // packages gets it again rather than never.
    if (m_handler->MissedCallbacks() != missed) {
        m_delivering.store(0, std::memory_order_release);
        return;
    }
    // Counted only now that its callbacks have returned. The counter flow takes the whole
    // package, header in front, as any flow would.
    if (m_flow != nullptr) {
        if (package->Push(MOXL_HEADER_LENGTH) != nullptr) {
            m_flow->Append(package->Address(), package->Length());
            package->Pop(MOXL_HEADER_LENGTH);
        } else {
            m_flow->Append(package->Address(), package->Length());
        }
    }
    m_delivering.store(0, std::memory_order_release);
}

int CQometMoxlUserSubscriber::GetResumeSequenceNo() {
    switch (GetResumeType()) {
        case QOMET_RESUME_FROM_START:
            return 0;
        case QOMET_RESUME_ONLY_NEW:
            return -1;
        case QOMET_RESUME_NONE:
            return -2;
        case QOMET_RESUME_AFTER_RECEIVED:
        default: {
            // The package in delivery is counted as soon as its callbacks return, so a login sent
            // from one of them (the usual login from the authentication reply's callback) names
            // it: the front numbers its next reply on the series after it, as the count will
            // expect. Read before the count: a package counted meanwhile shows in the count.
            DWORD delivering = m_delivering.load(std::memory_order_acquire);
            DWORD count = GetReceivedCount();
            return static_cast<int>(delivering != 0 && delivering == count + 1 ? delivering
                                                                               : count);
        }
    }
}

void CQometMoxlUserSubscriber::MoveTo(int count) {
    if (m_flow != nullptr) m_flow->Truncate(count);
}
