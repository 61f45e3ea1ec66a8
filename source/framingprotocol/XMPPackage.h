// CXMPPackage: one frame of the framing-and-heartbeat layer, parsed in place from the received
// byte stream or written in front of an upper layer's package on sending. Used by one thread at
// a time, as every package.
//
// Frame (integers big-endian):
//
//   0      1          2              4                    4 + ext length
//   +------+----------+--------------+--------------------+----------------------+
//   | type | ext len  | content len  | extension          | content              |
//   +------+----------+--------------+--------------------+----------------------+
//   type:        key of the upper layer the content belongs to (0 control, 2 compression)
//   ext len:     0 (no extension) or 2..127
//   content len: 0..4096
//   extension:   tag (1) | data length (1) | data (data length bytes) | padding;
//                data length + 2 <= ext len (what follows the entry is ignored)
//
// Control frames are type 0 without content: a keep-alive is 00 02 00 00 05 00, a
// heartbeat-interval frame 00 06 00 00 07 04 followed by the seconds (32-bit).
#ifndef QOMET_FRAMINGPROTOCOL_XMPPACKAGE_H
#define QOMET_FRAMINGPROTOCOL_XMPPACKAGE_H

#include "QometMoxlDataType.h"
#include "datastruct/Package.h"

const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_CONTENT_LENGTH = 4096;
const int XMP_MAX_EXT_LENGTH = 127;
// The header reserve of the layer: the header and the largest extension.
const int XMP_MAX_HEADER_LENGTH = XMP_HEADER_LENGTH + XMP_MAX_EXT_LENGTH + 2;

const unsigned char XMPTypeNone = 0;      // control frames
const unsigned char XMPTypeCompress = 2;  // packages of the compression layer

const unsigned char XMPTagKeepAlive = 5;          // no data
const unsigned char XMPTagHeartbeatInterval = 7;  // 4 bytes: seconds, big-endian

// Results of ValidPackage besides the frame length.
const int XMP_INCOMPLETE = -1;
const int XMP_BAD_CONTENT_LENGTH = -2;
const int XMP_BAD_EXTENSION = -3;

class CXMPPackage : public CPackage {
public:
    // Every header field zero.
    CXMPPackage();

    // The type: the key of the upper layer the content belongs to.
    DWORD GetActiveID() override;
    // Parses the frame at the head of the window and narrows the window to its content.
    // Returns the frame length; XMP_INCOMPLETE while the frame is not all there;
    // XMP_BAD_CONTENT_LENGTH for a content length above 4096; XMP_BAD_EXTENSION for an
    // extension length of 1 or above 127, or an entry whose data runs past the extension.
    int ValidPackage() override;
    // Writes the extension (when a tag is set) and the header in front of the content.
    // 0, or -1 when the headroom is too small.
    int MakePackage() override;

    // Sets the extension tag and data length and, when data is given, copies the data.
    // REQUIRES: length <= XMP_MAX_EXT_LENGTH - 2.
    void SetExtHeader(unsigned char tag, unsigned char length, const unsigned char* data);

    unsigned char GetType() const { return m_nType; }
    void SetType(unsigned char type) { m_nType = type; }
    unsigned char GetExtLength() const { return m_nExtLength; }
    WORD GetContentLength() const { return m_nContentLength; }
    unsigned char GetExtTag() const { return m_nExtTag; }
    unsigned char GetExtDataLength() const { return m_nExtDataLength; }
    const unsigned char* GetExtData() const { return m_ExtData; }

private:
    unsigned char m_nType;
    unsigned char m_nExtLength;
    WORD m_nContentLength;  // host order
    unsigned char m_nExtTag;
    unsigned char m_nExtDataLength;
    unsigned char m_ExtData[XMP_MAX_EXT_LENGTH];
};

#endif
