// Flows: numbered record sequences tagged with a 16-bit communication phase number. Records are
// numbered from 0 in append order; a new phase number empties the flow. CReadOnlyFlow and CFlow
// are the interfaces (the in-memory and file flows implement them); CFlowReader is one reader's
// position in a flow, which restarts at record 0 when the flow's phase number changes.
//
// Flows that several threads use lock inside their own operations. A CFlowReader takes no lock
// and belongs to one thread (the publishing reactor).
#ifndef QOMET_DATASTRUCT_FLOW_H
#define QOMET_DATASTRUCT_FLOW_H

#include "QometMoxlDataType.h"

class CPackage;

// Get's result for a buffer shorter than the record (nothing copied; the record stays there).
const int FLOW_BUFFER_TOO_SHORT = -2;

class CReadOnlyFlow {
public:
    virtual ~CReadOnlyFlow() = default;
    // Number of records (the next record's number).
    virtual int GetCount() = 0;
    virtual WORD GetCommPhaseNo() = 0;
    // Copies record id into buffer; its length, FLOW_BUFFER_TOO_SHORT when the record is longer
    // than length (nothing copied), or another negative value when it is not available (also
    // for an id at or beyond the count, which is how readers look for the next record).
    virtual int Get(int id, void* buffer, int length) = 0;
    // The flow's consumer has taken every record below id. A flow kept as a queue may drop
    // them; by default every record stays.
    virtual void ReleaseBelow(int id) { (void)id; }
};

class CFlow : public CReadOnlyFlow {
public:
    // Stores the phase number; a number other than the current one empties the flow first.
    virtual void SetCommPhaseNo(WORD phase) = 0;
    // Keeps only the first count records.
    virtual bool Truncate(int count) = 0;
    // Appends a record: its number (the count before), or -1 when refused.
    virtual int Append(void* data, int length) = 0;
    // Where the flow keeps a record count its owner may read directly; null when it keeps none.
    virtual int* GetCountPtr() = 0;
};

class CFlowReader {
public:
    // Origin of SetId.
    enum SeekFlag {
        FROM_HEAD = 0,     // the first record
        FROM_CURRENT = 1,  // the current position
        FROM_END = 2,      // the end of the flow
    };

    CFlowReader();
    virtual ~CFlowReader();
    CFlowReader(const CFlowReader&) = delete;
    CFlowReader& operator=(const CFlowReader&) = delete;

    // Attaches a flow (not owned), remembers its phase number and sets the next record to
    // startId. Returns 0.
    int AttachFlow(CReadOnlyFlow* flow, int startId);
    // Forgets the flow and returns it.
    CReadOnlyFlow* DetachFlow();

    // Reads the next record into buffer and moves on; its length, or a negative value when there
    // is none or it does not fit (FLOW_BUFFER_TOO_SHORT; then the position stays). A changed
    // phase number restarts at record 0 first.
    int GetNext(void* buffer, int length);
    // Reads the next record into the package's window and truncates the window to it; false when
    // there is none.
    bool GetNext(CPackage* package);

    // Moves the position: to id, by id, or to the flow's count + id. Any other origin is a
    // design error.
    void SetId(int id, SeekFlag from);
    // Number of the next record to read.
    int GetId() const { return m_nextId; }
    CReadOnlyFlow* GetFlow() const { return m_flow; }

private:
    CReadOnlyFlow* m_flow;
    WORD m_commPhaseNo;
    int m_nextId;
};

#endif
