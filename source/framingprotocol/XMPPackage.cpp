/*
 * Parses and builds frames in the window of the underlying package. ValidPackage checks the header
 * at the window's head, copies the extension entry into the fields and narrows the window to the
 * content. MakePackage pushes the extension and then the header in front of the content, using the
 * fields that SetExtHeader and SetType filled.
 */
#include "framingprotocol/XMPPackage.h"

#include <cstring>

#include "utility/FatalError.h"

CXMPPackage::CXMPPackage()
    : m_nType(0), m_nExtLength(0), m_nContentLength(0), m_nExtTag(0), m_nExtDataLength(0) {
    std::memset(m_ExtData, 0, sizeof(m_ExtData));
}

DWORD CXMPPackage::GetActiveID() {
    return m_nType;
}

int CXMPPackage::ValidPackage() {
    int available = Length();
    if (available < XMP_HEADER_LENGTH) return XMP_INCOMPLETE;
    const auto* p = reinterpret_cast<const unsigned char*>(Address());
    unsigned char type = p[0];
    unsigned char extLength = p[1];
    // Big-endian: the bytes 10 00 give 4096, the largest accepted.
    int contentLength = (p[2] << 8) | p[3];
    if (contentLength > XMP_MAX_CONTENT_LENGTH) return XMP_BAD_CONTENT_LENGTH;
    // One byte cannot hold both the tag and the data length.
    if (extLength == 1 || extLength > XMP_MAX_EXT_LENGTH) return XMP_BAD_EXTENSION;
    int frameLength = XMP_HEADER_LENGTH + extLength + contentLength;
    if (frameLength > available) return XMP_INCOMPLETE;

    if (extLength != 0) {
        // The entry must fit the extension: a data length running past it would read into the
        // content. One that leaves bytes behind the entry leaves padding, which is ignored.
        unsigned char dataLength = p[XMP_HEADER_LENGTH + 1];
        // A heartbeat-interval frame has extension length 6 and data length 4, which fits exactly;
        // the copy stays within 125 bytes.
        if (dataLength + 2 > extLength) return XMP_BAD_EXTENSION;
        m_nExtTag = p[XMP_HEADER_LENGTH];
        m_nExtDataLength = dataLength;
        std::memcpy(m_ExtData, p + XMP_HEADER_LENGTH + 2, dataLength);
    } else {
        m_nExtTag = 0;
        m_nExtDataLength = 0;
    }
    m_nType = type;
    m_nExtLength = extLength;
    m_nContentLength = static_cast<WORD>(contentLength);

    // The frame length counts from the first header byte, so the cut comes before Pop drops the
    // header and extension.
    Truncate(frameLength);
    Pop(XMP_HEADER_LENGTH + extLength);
    return frameLength;
}

int CXMPPackage::MakePackage() {
    m_nContentLength = static_cast<WORD>(Length());
    if (m_nExtTag != 0) {
        m_nExtLength = static_cast<unsigned char>(m_nExtDataLength + 2);
        // The extension goes in first so that the header lands in front of it; 4 data bytes give
        // an extension length of 6.
        auto* ext = reinterpret_cast<unsigned char*>(Push(m_nExtLength));
        if (ext == nullptr) return -1;
        ext[0] = m_nExtTag;
        ext[1] = m_nExtDataLength;
        std::memcpy(ext + 2, m_ExtData, m_nExtDataLength);
    } else {
        m_nExtLength = 0;
    }
    auto* header = reinterpret_cast<unsigned char*>(Push(XMP_HEADER_LENGTH));
    if (header == nullptr) return -1;
    header[0] = m_nType;
    header[1] = m_nExtLength;
    header[2] = static_cast<unsigned char>(m_nContentLength >> 8);
    header[3] = static_cast<unsigned char>(m_nContentLength);
    return 0;
}

void CXMPPackage::SetExtHeader(unsigned char tag, unsigned char length, const unsigned char* data) {
    if (length > XMP_MAX_EXT_LENGTH - 2) RAISE_DESIGN_ERROR("Frame extension too long");
    m_nExtTag = tag;
    m_nExtDataLength = length;
    // Null data keeps the bytes already in the buffer; the keep-alive's zero length needs none.
    if (data != nullptr) std::memcpy(m_ExtData, data, length);
}
