// CFieldSet: a package whose window is a body of fields, each one record in its stream form
// behind a 4-byte header. It appends fields and finds the first field of a record type.
// CFieldTypeIterator walks all fields of a body, CNamedFieldIterator those of one record type;
// both decode the current field into a record structure.
//
// Field (wire), fields back to back, a body may be empty:
//   offset 0  2 bytes  record identifier (FID), big-endian
//   offset 2  2 bytes  body length n, big-endian
//   offset 4  n bytes  the record's stream form (a peer may send fewer trailing bytes)
//
// A walk stops when fewer than 4 bytes remain or at the first field whose length runs past the
// end of the body; the fields before it were delivered. A field set and an iterator belong to
// one thread at a time; the iterator does not own the bytes it walks.
#ifndef QOMET_DATASTRUCT_FIELDSET_H
#define QOMET_DATASTRUCT_FIELDSET_H

#include "QometMoxlDataType.h"
#include "datastruct/FieldDescribe.h"
#include "datastruct/Package.h"

// Size of the field header in front of each record.
constexpr int kFieldHeaderSize = 4;

class CFieldSet : public CPackage {
public:
    // An empty package without buffer; the owner gives it one (ConstructAllocate).
    CFieldSet() = default;

    // Appends a field header (fid, length) at the tail and reserves length body bytes behind it;
    // returns the body. Null, nothing written, when the header and body would not end strictly
    // before the end of the buffer (or there is no buffer to grow into).
    char* AllocField(WORD fid, WORD length);

    // Decodes the first field of the descriptor's record type in the window into structure and
    // returns the descriptor's stream size; 0, structure untouched, when there is none.
    int GetSingleField(const CFieldDescribe* describe, void* structure) const;
};

class CFieldIteratorBase {
public:
    // Positions on the first field in [begin, end) (of the filter's record type when a filter
    // is given).
    CFieldIteratorBase(const char* begin, const char* end, const CFieldDescribe* filter);

    // Moves to the next field (of the filter's record type), or to none.
    void Next();

    // True when there is no current field: the walk has ended.
    bool IsEnd() const { return m_pStream == nullptr; }
    // The current field's header and body (body null at the end).
    WORD GetFieldID() const { return m_FieldID; }
    WORD GetFieldLength() const { return m_nLength; }
    const char* GetStream() const { return m_pStream; }

protected:
    // Decodes the current field with describe; its stream size, or 0 at the end.
    int RetrieveAs(const CFieldDescribe* describe, void* structure) const;
    const CFieldDescribe* GetFilter() const { return m_pDescribe; }

private:
    WORD m_FieldID;
    WORD m_nLength;
    const CFieldDescribe* m_pDescribe;
    const char* m_pEnd;
    const char* m_pCurr;    // next header
    const char* m_pStream;  // current field's body, null at the end
};

// All fields of a body, in order.
class CFieldTypeIterator : public CFieldIteratorBase {
public:
    CFieldTypeIterator(const char* begin, const char* end)
        : CFieldIteratorBase(begin, end, nullptr) {}

    // Decodes the current field with describe, chosen by the caller from GetFieldID(); returns
    // describe's stream size, 0 at the end (structure untouched).
    int Retrieve(const CFieldDescribe* describe, void* structure) const {
        return RetrieveAs(describe, structure);
    }
};

// The fields of one record type, in order; fields of other types are stepped over.
class CNamedFieldIterator : public CFieldIteratorBase {
public:
    CNamedFieldIterator(const char* begin, const char* end, const CFieldDescribe* describe)
        : CFieldIteratorBase(begin, end, describe) {}

    // Decodes the current field; the descriptor's stream size, 0 at the end (structure
    // untouched).
    int Retrieve(void* structure) const { return RetrieveAs(GetFilter(), structure); }
};

#endif
