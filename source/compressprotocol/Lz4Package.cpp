/*
 * Reads and writes the six-byte LZ4 fragment header at the front of a package's window, and grows
 * or resets that window in place. ValidPackage consumes a received header and keeps its fields.
 * MakePackage writes the kept fields in front of content already in the window, so content goes in
 * first and headroom must remain for the header.
 */
#include "compressprotocol/Lz4Package.h"

#include <cstring>

CLz4Package::CLz4Package() : m_nUpperId(0), m_nMethod(0), m_nLength(0), m_nChain(0), m_nFlag(0) {}

DWORD CLz4Package::GetActiveID() {
    return m_nUpperId;
}

int CLz4Package::ValidPackage() {
    int available = Length();
    if (available < LZ4_PACKAGE_HEADER_LENGTH) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(Address());
    m_nUpperId = p[0];
    m_nMethod = p[1];
    // Little-endian: bytes 34 12 give the length 0x1234 = 4660.
    m_nLength = static_cast<WORD>(p[2] | (p[3] << 8));
    m_nChain = p[4];
    m_nFlag = p[5];
    Pop(LZ4_PACKAGE_HEADER_LENGTH);
    Truncate(m_nLength);
    return Length() + LZ4_PACKAGE_HEADER_LENGTH;
}

int CLz4Package::MakePackage() {
    m_nLength = static_cast<WORD>(Length());
    auto* header = reinterpret_cast<unsigned char*>(Push(LZ4_PACKAGE_HEADER_LENGTH));
    if (header == nullptr) return -1;
    header[0] = m_nUpperId;
    header[1] = m_nMethod;
    header[2] = static_cast<unsigned char>(m_nLength);
    header[3] = static_cast<unsigned char>(m_nLength >> 8);
    header[4] = m_nChain;
    header[5] = m_nFlag;
    return 0;
}

bool CLz4Package::Append(const char* data, int length) {
    CPackageBuffer* buffer = GetPackageBuffer();
    if (buffer == nullptr || length < 0) return false;
    char* end = buffer->Data() + buffer->Length();
    char* tail = GetTail();
    // Room runs from the window's tail to the buffer's end, so appended bytes stay inside the
    // allocation.
    if (end - tail < length) return false;
    if (length > 0) std::memmove(tail, data, length);
    SetTail(tail + length);
    return true;
}

bool CLz4Package::Append(CPackage* other) {
    return Append(other->Address(), other->Length());
}

void CLz4Package::Clear() {
    if (Length() == 0) return;
    // AllocateMax makes the window start right behind the headroom; truncating it to zero then
    // leaves an empty window there, ready for Append.
    AllocateMax();
    Truncate(0);
}

void CLz4Package::PreparePackage(unsigned char upperId, unsigned char method, unsigned char chain) {
    Clear();
    m_nUpperId = upperId;
    m_nMethod = method;
    m_nLength = 0;
    m_nChain = chain;
    m_nFlag = 0;
}
