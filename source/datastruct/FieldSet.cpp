/*
 * Appends fields to a package buffer and walks them back. AllocField writes a big-endian header at
 * the tail, moves the tail past the reserved body and hands the body to the caller to fill. The
 * iterator steps header by header through a byte range, optionally keeping only fields whose
 * identifier matches a descriptor, and lets a descriptor decode the current body.
 */
#include "datastruct/FieldSet.h"

#include <cstring>

namespace {

inline WORD ReadWord(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Bytes are read unsigned so that a high byte such as 0x80 is not sign-extended before the
    // shift; for example 0x01 0x2C gives 300.
    return static_cast<WORD>((b[0] << 8) | b[1]);
}

inline void WriteWord(char* p, WORD v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v & 0xff);
}

}  // namespace

char* CFieldSet::AllocField(WORD fid, WORD length) {
    char* limit = GetGrowLimit();
    char* tail = GetTail();
    // The field must end strictly before the end of the buffer.
    if (limit == nullptr || tail == nullptr || limit - tail <= kFieldHeaderSize + length)
        return nullptr;
    WriteWord(tail, fid);
    WriteWord(tail + 2, length);
    // For example, length 10 moves the tail 14 bytes, so the next AllocField appends right behind
    // this body.
    SetTail(tail + kFieldHeaderSize + length);
    return tail + kFieldHeaderSize;
}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* structure) const {
    CNamedFieldIterator it(Address(), GetTail(), describe);
    return it.Retrieve(structure);
}

CFieldIteratorBase::CFieldIteratorBase(const char* begin, const char* end,
                                       const CFieldDescribe* filter)
    : m_FieldID(0),
      m_nLength(0),
      m_pDescribe(filter),
      m_pEnd(end),
      m_pCurr(begin),
      m_pStream(nullptr) {
    // A null or inverted range becomes an empty one, so Next finds no header and IsEnd is true at
    // once.
    if (begin == nullptr || end == nullptr || end < begin) m_pCurr = m_pEnd = nullptr;
    Next();
}

void CFieldIteratorBase::Next() {
    m_pStream = nullptr;
    while (m_pEnd - m_pCurr >= kFieldHeaderSize) {
        m_FieldID = ReadWord(m_pCurr);
        m_nLength = ReadWord(m_pCurr + 2);
        m_pCurr += kFieldHeaderSize;
        // Compared after stepping past the header, so m_pEnd - m_pCurr is exactly what is left for
        // the body.
        if (m_nLength > m_pEnd - m_pCurr) {
            // A body that runs past the end ends the walk for good.
            m_pCurr = m_pEnd;
            return;
        }
        // Non-matching fields still advance m_pCurr below, so the loop steps over them and keeps
        // searching.
        if (m_pDescribe == nullptr || m_FieldID == m_pDescribe->GetFieldID()) m_pStream = m_pCurr;
        m_pCurr += m_nLength;
        if (m_pStream != nullptr) return;
    }
    // Fewer bytes than a header are left: ignored.
}

int CFieldIteratorBase::RetrieveAs(const CFieldDescribe* describe, void* structure) const {
    if (m_pStream == nullptr || describe == nullptr) return 0;
    describe->StreamToStruct(static_cast<char*>(structure), m_pStream, m_nLength);
    return describe->GetStreamSize();
}
