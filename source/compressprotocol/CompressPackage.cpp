/*
 * Parses the compression header in place on receipt and writes it on sending. ValidPackage reads
 * upper id and method, plus length, chain and reserved for LZ4 fragments, then pops the header so
 * the window is the body. MakePackage pushes only the two-byte header.
 */
#include "compressprotocol/CompressPackage.h"

CCompressPackage::CCompressPackage()
    : m_nUpperId(0), m_nMethod(0), m_nFragmentLength(0), m_nChain(0), m_nReserved(0) {}

DWORD CCompressPackage::GetActiveID() {
    return m_nUpperId;
}

int CCompressPackage::ValidPackage() {
    int available = Length();
    if (available < CRP_HEADER_LENGTH) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(Address());
    m_nUpperId = p[0];
    m_nMethod = p[1];
    if (m_nMethod == CRPMethodLz4Fragment) {
        if (available < CRP_FRAGMENT_HEADER_LENGTH) return -1;
        // Little-endian: bytes 0x10 0x02 give 0x0210, so 528.
        int fragmentLength = p[2] | (p[3] << 8);
        // The frame may hold more than the announced length behind the six-byte header; those
        // bytes stay in the body.
        if (available < fragmentLength + CRP_FRAGMENT_HEADER_LENGTH) return -1;
        m_nFragmentLength = static_cast<WORD>(fragmentLength);
        m_nChain = p[4];
        m_nReserved = p[5];
        Pop(CRP_FRAGMENT_HEADER_LENGTH);
    } else {
        m_nFragmentLength = 0;
        m_nChain = 0;
        m_nReserved = 0;
        Pop(CRP_HEADER_LENGTH);
    }
    return available;
}

int CCompressPackage::MakePackage() {
    auto* header = reinterpret_cast<unsigned char*>(Push(CRP_HEADER_LENGTH));
    if (header == nullptr) return -1;
    header[0] = m_nUpperId;
    header[1] = m_nMethod;
    return 0;
}
