// CIndexPackageFlow: a read-only flow whose records are selected records of another flow (the
// under flow, not owned), held as a list of record numbers. Not locked: one thread at a time.
#ifndef QOMET_DATASTRUCT_INDEXPACKAGEFLOW_H
#define QOMET_DATASTRUCT_INDEXPACKAGEFLOW_H

#include <cstddef>
#include <vector>

#include "datastruct/Flow.h"

class CIndexPackageFlow : public CReadOnlyFlow {
public:
    CIndexPackageFlow() = default;
    // Reserves room for capacity numbers.
    explicit CIndexPackageFlow(unsigned capacity);

    int GetCount() override { return static_cast<int>(m_ids.size()); }
    WORD GetCommPhaseNo() override { return m_phase; }
    // The under flow's record of the i-th stored number; -1 for an i outside the list or
    // without an under flow.
    int Get(int i, void* buffer, int length) override;
    // The i-th stored number. REQUIRES: 0 <= i < GetCount().
    unsigned GetPackageIndex(int i) const { return m_ids[static_cast<size_t>(i)]; }

    // Takes the flow and its phase number.
    virtual void AttachUnderFlow(CReadOnlyFlow* flow);
    // Forgets the under flow and returns it.
    virtual CReadOnlyFlow* DeatchUnderFlow();
    // Cuts the list to n entries when it is longer; true.
    virtual bool Truncate(int n);
    // The list gets exactly n entries (cut, or extended with zeros); true.
    virtual bool Truncate1(int n);
    // Stores a record number of the under flow; its position in the list.
    virtual int Append(int recordNumber);
    // A different phase: stored, and the list emptied.
    virtual void SetCommPhaseNo(WORD phase);

private:
    std::vector<unsigned> m_ids;
    CReadOnlyFlow* m_under = nullptr;
    WORD m_phase = 0;
};

#endif
