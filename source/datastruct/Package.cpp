#include "datastruct/Package.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "utility/FatalError.h"

namespace {

// Whether p lies in [begin, end]. Compared as integers: the window may point into memory that
// is not the buffer's (SetData).
bool Within(const char* p, const char* begin, const char* end) {
    auto v = reinterpret_cast<std::uintptr_t>(p);
    return v >= reinterpret_cast<std::uintptr_t>(begin) &&
           v <= reinterpret_cast<std::uintptr_t>(end);
}

}  // namespace

CPackageBuffer::CPackageBuffer(int length)
    : m_pData(nullptr), m_nLength(length), m_nRefCount(1), m_bOwner(true) {
    if (length < 0) RAISE_DESIGN_ERROR("Negative package buffer length");
    // Zero-filled so that no byte of an earlier allocation can ever reach the wire.
    m_pData = new char[length > 0 ? length : 1]();
}

CPackageBuffer::CPackageBuffer(char* data, int length)
    : m_pData(data), m_nLength(length < 0 ? 0 : length), m_nRefCount(1), m_bOwner(false) {}

CPackageBuffer::~CPackageBuffer() {
    if (m_bOwner) delete[] m_pData;
}

void CPackageBuffer::Release() {
    if (--m_nRefCount <= 0) delete this;
}

CPackage::CPackage()
    : m_pPackageBuffer(nullptr),
      m_pHead(nullptr),
      m_pTail(nullptr),
      m_nRefCount(1),
      m_nReserve(0),
      m_pFloor(nullptr) {}

CPackage::~CPackage() {
    ReleaseBuffer();
}

DWORD CPackage::GetActiveID() {
    return 0;
}

int CPackage::ValidPackage() {
    return Length();
}

int CPackage::MakePackage() {
    return 0;
}

void CPackage::Release() {
    if (--m_nRefCount <= 0) delete this;
}

void CPackage::ReleaseBuffer() {
    if (m_pPackageBuffer != nullptr) {
        CPackageBuffer* buffer = m_pPackageBuffer;
        m_pPackageBuffer = nullptr;
        buffer->Release();
    }
}

void CPackage::SetWindow(char* head, char* tail) {
    m_pHead = head;
    m_pTail = tail;
    m_pFloor = m_pPackageBuffer != nullptr ? m_pPackageBuffer->Data() : nullptr;
}

char* CPackage::GetGrowLimit() const {
    if (m_pPackageBuffer == nullptr) return nullptr;
    char* begin = m_pPackageBuffer->Data();
    char* end = begin + m_pPackageBuffer->Length();
    return Within(m_pTail, begin, end) && Within(m_pHead, begin, end) ? end : nullptr;
}

void CPackage::ConstructAllocate(int length, int reserve) {
    if (length < 0 || reserve < 0 || static_cast<long long>(length) + reserve > INT_MAX)
        RAISE_DESIGN_ERROR("Invalid package size");
    ReleaseBuffer();
    m_pPackageBuffer = new CPackageBuffer(length + reserve);
    m_nReserve = reserve;
    Clear();
}

void CPackage::Clear() {
    if (m_pPackageBuffer == nullptr) {
        SetWindow(nullptr, nullptr);
        return;
    }
    char* end = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    SetWindow(end, end);
}

char* CPackage::AllocateMax() {
    if (m_pPackageBuffer == nullptr) return nullptr;
    int length = m_pPackageBuffer->Length();
    // A reserve larger than an attached buffer leaves an empty window at its end.
    int reserve = m_nReserve < length ? m_nReserve : length;
    SetWindow(m_pPackageBuffer->Data() + reserve, m_pPackageBuffer->Data() + length);
    return m_pHead;
}

char* CPackage::Allocate(int n) {
    if (m_pPackageBuffer == nullptr || n < 0 || n > m_pPackageBuffer->Length()) return nullptr;
    char* end = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    SetWindow(end - n, end);
    return m_pHead;
}

char* CPackage::Push(int n) {
    if (n <= 0 || m_pFloor == nullptr || m_pHead - m_pFloor < n) return nullptr;
    m_pHead -= n;
    return m_pHead;
}

char* CPackage::Pop(int n) {
    if (n < 0 || Length() < n) return nullptr;
    char* old = m_pHead;
    m_pHead += n;
    return old;
}

void CPackage::Truncate(int n) {
    if (n >= 0 && n < Length()) m_pTail = m_pHead + n;
}

void CPackage::SetData(char* p, int length) {
    if (length < 0) length = 0;
    m_pHead = p;
    m_pTail = p + length;
    // A window inside the held buffer may grow back to the buffer's start; a window over other
    // memory only back to where it was set.
    m_pFloor = p;
    if (m_pPackageBuffer != nullptr) {
        char* begin = m_pPackageBuffer->Data();
        char* end = begin + m_pPackageBuffer->Length();
        if (Within(p, begin, end) && Within(m_pTail, begin, end)) m_pFloor = begin;
    }
}

void CPackage::AttachBuffer(CPackageBuffer* buffer) {
    if (buffer != nullptr) buffer->AddRef();  // first: buffer may be the one held
    ReleaseBuffer();
    m_pPackageBuffer = buffer;
    if (buffer == nullptr) {
        SetWindow(nullptr, nullptr);
        return;
    }
    SetWindow(buffer->Data(), buffer->Data() + buffer->Length());
}

void CPackage::BufAddRef(CPackage* other) {
    CPackageBuffer* buffer = other->m_pPackageBuffer;
    char* head = other->m_pHead;
    char* tail = other->m_pTail;
    char* floor = other->m_pFloor;
    if (buffer != nullptr) buffer->AddRef();  // first: other may be this package
    ReleaseBuffer();
    m_pPackageBuffer = buffer;
    if (buffer == nullptr) {
        SetWindow(nullptr, nullptr);
        return;
    }
    m_pHead = head;
    m_pTail = tail;
    m_pFloor = floor;
}

CPackageBuffer* CPackage::BufRelease() {
    CPackageBuffer* held = m_pPackageBuffer;
    ReleaseBuffer();
    SetWindow(nullptr, nullptr);
    return held;
}

void CPackage::DupPackage(CPackage* other) {
    int length = other->Length();
    if (m_pPackageBuffer == nullptr || m_pPackageBuffer->Length() - m_nReserve < length) {
        // Too little room behind the reserve: a fresh buffer that keeps the reserve. The copy is
        // taken before the old buffer goes, as other's window may lie in it.
        auto* buffer = new CPackageBuffer(length + m_nReserve);
        if (length > 0) std::memcpy(buffer->Data() + m_nReserve, other->m_pHead, length);
        ReleaseBuffer();
        m_pPackageBuffer = buffer;
        SetWindow(buffer->Data() + m_nReserve, buffer->Data() + m_nReserve + length);
        return;
    }
    char* source = other->m_pHead;
    AllocateMax();
    // The windows may overlap when both packages share this buffer.
    if (length > 0) std::memmove(m_pHead, source, length);
    Truncate(length);
}

void CPackage::DupPackageBuffer(CPackage* other) {
    int length = other->Length();
    auto* buffer = new CPackageBuffer(length);
    if (length > 0) std::memcpy(buffer->Data(), other->m_pHead, length);
    ReleaseBuffer();
    m_pPackageBuffer = buffer;
    SetWindow(buffer->Data(), buffer->Data() + length);
}
