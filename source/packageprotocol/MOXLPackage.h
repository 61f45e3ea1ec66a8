// CMOXLPackage: the unit of the package protocol, a 20-byte big-endian header in front of a body
// of fields. Requests, replies, returns and notifications are each one such package; the wire
// form (header and body) is also how flows keep packages. The header fields are public members
// in host byte order that senders set directly; MakePackage writes them in front of the body and
// ValidPackage reads them back and steps over them in place, without copying the body.
//
// A package belongs to one thread at a time (see CPackage).
//
//   offset size field              meaning
//   0      1    Version            0x34 on everything sent; not examined on receipt
//   1      1    Chain              'L': last package of its request or reply
//   2      2    SequenceSeries     1 dialog, 2 private, 3 public, 4 query; 0 outside any series
//   4      4    TransactionId      the package type (TID)
//   8      4    SequenceNumber     position in its series from 1; 0 outside any series
//   12     2    FieldCount         fields in the body
//   14     2    MOXLContentLength  body length in bytes
//   16     4    RequestId          the application's request identifier, echoed in replies
//   20     MOXLContentLength       body: fields (record identifier, length, encoded record)
#ifndef QOMET_PACKAGEPROTOCOL_MOXLPACKAGE_H
#define QOMET_PACKAGEPROTOCOL_MOXLPACKAGE_H

#include "QometMoxlDataType.h"
#include "datastruct/FieldSet.h"

class CLogger;

const int MOXL_HEADER_LENGTH = 20;
const unsigned char MOXL_VERSION = 0x34;
const unsigned char MOXL_CHAIN_LAST = 'L';
// Room behind the headroom of the packages the protocol creates, header included for packages
// read back from flows.
const int MOXL_PACKAGE_ROOM = 4000;
// The longest package, header included, that the stack below sends: one frame's content less the
// compression layer's header. Also the buffer of a publish endpoint, which reads flow records
// (packages in wire form) into it.
const int MOXL_MAX_PACKAGE_LENGTH = 4094;
static_assert(MOXL_HEADER_LENGTH + MOXL_PACKAGE_ROOM <= MOXL_MAX_PACKAGE_LENGTH,
              "a package made with the protocol's room can be sent");

// Offsets of the header fields on the wire.
const int MOXL_OFFSET_VERSION = 0;
const int MOXL_OFFSET_CHAIN = 1;
const int MOXL_OFFSET_SEQUENCE_SERIES = 2;
const int MOXL_OFFSET_TRANSACTION_ID = 4;
const int MOXL_OFFSET_SEQUENCE_NUMBER = 8;
const int MOXL_OFFSET_FIELD_COUNT = 12;
const int MOXL_OFFSET_CONTENT_LENGTH = 14;
const int MOXL_OFFSET_REQUEST_ID = 16;

// ValidPackage's result for a header whose content length runs past the bytes behind it.
const int MOXL_MALFORMED_PACKAGE = -2;

// The header in host byte order.
struct TMOXLHeader {
    unsigned char Version;
    unsigned char Chain;
    WORD SequenceSeries;
    DWORD TransactionId;
    DWORD SequenceNumber;
    WORD FieldCount;
    WORD MOXLContentLength;
    DWORD RequestId;
};

class CMOXLPackage : public CFieldSet, public TMOXLHeader {
public:
    // No buffer; Version 0 and Chain 'L', the other header fields 0.
    CMOXLPackage();
    ~CMOXLPackage() override;

    // The sequence series: received packages are routed by it.
    DWORD GetActiveID() override { return SequenceSeries; }
    // Parses the header at the front of the window: -1 for fewer than 20 bytes (nothing
    // changed); MOXL_MALFORMED_PACKAGE when the content length runs past the bytes behind the
    // header; otherwise the window becomes the body (narrowed to the content length, the header
    // bytes left in front of it so that Push(20) gives back the wire form) and the result is
    // content length + 20.
    int ValidPackage() override;
    // Counts the body's fields, sets FieldCount and MOXLContentLength and writes the header in
    // front of the body; the window is then the wire form. -1, nothing written, without 20 bytes
    // of headroom or for a body longer than the 16-bit content length can state.
    int MakePackage() override;

    // Starts an empty body right behind the buffer's headroom and resets the header: all fields
    // 0, then TransactionId, Chain and Version as given. REQUIRES: the package holds a buffer.
    void PreparePackage(DWORD tid, unsigned char chain, unsigned char version);
    // PreparePackage, then RequestId of the request.
    void PrepareResponse(CMOXLPackage* request, DWORD tid, unsigned char chain,
                         unsigned char version);

    // Writes the header to the logger at level 7.
    void OutputHeader(CLogger* logger);

    // A new package with MOXL_PACKAGE_ROOM bytes behind reserve bytes of headroom; the caller
    // releases it.
    static CMOXLPackage* CreatePackage(int reserve);
};

#endif
