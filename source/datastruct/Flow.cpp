#include "datastruct/Flow.h"

#include "datastruct/Package.h"
#include "utility/FatalError.h"

CFlowReader::CFlowReader() : m_flow(nullptr), m_commPhaseNo(0), m_nextId(0) {}

CFlowReader::~CFlowReader() {
    DetachFlow();
}

int CFlowReader::AttachFlow(CReadOnlyFlow* flow, int startId) {
    m_flow = flow;
    m_commPhaseNo = flow->GetCommPhaseNo();
    m_nextId = startId;
    return 0;
}

CReadOnlyFlow* CFlowReader::DetachFlow() {
    CReadOnlyFlow* flow = m_flow;
    m_flow = nullptr;
    return flow;
}

int CFlowReader::GetNext(void* buffer, int length) {
    if (m_flow == nullptr) return -1;
    WORD phase = m_flow->GetCommPhaseNo();
    if (phase != m_commPhaseNo) {
        m_nextId = 0;
        m_commPhaseNo = phase;
    }
    // Nothing is asked of the flow beyond its last record: a flow that keeps no records (a
    // counter flow) refuses every Get as an internal fault, and a reader at the end is no fault.
    if (m_nextId >= m_flow->GetCount()) return -1;
    int got = m_flow->Get(m_nextId, buffer, length);
    if (got < 0) return got;
    m_nextId++;
    return got;
}

bool CFlowReader::GetNext(CPackage* package) {
    int got = GetNext(package->Address(), package->Length());
    if (got < 0) return false;
    package->Truncate(got);
    package->ValidPackage();
    return true;
}

void CFlowReader::SetId(int id, SeekFlag from) {
    switch (from) {
        case FROM_HEAD:
            m_nextId = id;
            break;
        case FROM_CURRENT:
            m_nextId += id;
            break;
        case FROM_END:
            m_nextId = m_flow->GetCount() + id;
            break;
        default:
            RAISE_DESIGN_ERROR("Invalid from parameter while calling setId of CFlowReader");
    }
}
