/*
 * Stores record numbers of another flow in a list, so that position i of this flow reads the under
 * flow's record number m_ids[i] through Get. Changing the phase number empties the list.
 */
#include "datastruct/IndexPackageFlow.h"

CIndexPackageFlow::CIndexPackageFlow(unsigned capacity) {
    m_ids.reserve(capacity);
}

int CIndexPackageFlow::Get(int i, void* buffer, int length) {
    if (m_under == nullptr || i < 0 || i >= GetCount()) return -1;
    return m_under->Get(static_cast<int>(m_ids[static_cast<size_t>(i)]), buffer, length);
}

void CIndexPackageFlow::AttachUnderFlow(CReadOnlyFlow* flow) {
    m_under = flow;
    // A null flow keeps the old phase number.
    if (flow != nullptr) m_phase = flow->GetCommPhaseNo();
}

CReadOnlyFlow* CIndexPackageFlow::DeatchUnderFlow() {
    CReadOnlyFlow* flow = m_under;
    m_under = nullptr;
    return flow;
}

bool CIndexPackageFlow::Truncate(int n) {
    // A negative n, or one not below the count, leaves the list as it is.
    if (n >= 0 && n < GetCount()) m_ids.resize(static_cast<size_t>(n));
    return true;
}

bool CIndexPackageFlow::Truncate1(int n) {
    m_ids.resize(static_cast<size_t>(n < 0 ? 0 : n), 0);
    return true;
}

int CIndexPackageFlow::Append(int recordNumber) {
    m_ids.push_back(static_cast<unsigned>(recordNumber));
    return GetCount() - 1;
}

void CIndexPackageFlow::SetCommPhaseNo(WORD phase) {
    if (phase == m_phase) return;
    m_phase = phase;
    m_ids.clear();
}
