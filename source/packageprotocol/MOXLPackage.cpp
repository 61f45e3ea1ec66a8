/*
 * Converts between the header's host-order members and its 20 big-endian wire bytes, in place in
 * the package's buffer. ValidPackage reads the header and narrows the window to the body.
 * MakePackage counts the fields and pushes the header in front of the body. PreparePackage and
 * PrepareResponse reset a package that holds a buffer before a sender fills its body, and
 * CreatePackage makes such a package with the protocol's room.
 */
#include "packageprotocol/MOXLPackage.h"

#include "utility/FatalError.h"
#include "utility/Logger.h"

namespace {

// Big-endian: p[0] is the high byte, so the bytes 0x01 0x02 read as 0x0102 (258).
WORD ReadWord(const unsigned char* p) {
    return static_cast<WORD>((p[0] << 8) | p[1]);
}

DWORD ReadDword(const unsigned char* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// The inverse of ReadWord: 0x0102 is written as 0x01, then 0x02.
void WriteWord(unsigned char* p, WORD value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

void WriteDword(unsigned char* p, DWORD value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

}  // namespace

CMOXLPackage::CMOXLPackage() : TMOXLHeader() {
    Chain = MOXL_CHAIN_LAST;
}

CMOXLPackage::~CMOXLPackage() = default;

int CMOXLPackage::ValidPackage() {
    if (Length() < MOXL_HEADER_LENGTH) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(Address());
    Version = p[MOXL_OFFSET_VERSION];
    Chain = p[MOXL_OFFSET_CHAIN];
    SequenceSeries = ReadWord(p + MOXL_OFFSET_SEQUENCE_SERIES);
    TransactionId = ReadDword(p + MOXL_OFFSET_TRANSACTION_ID);
    SequenceNumber = ReadDword(p + MOXL_OFFSET_SEQUENCE_NUMBER);
    FieldCount = ReadWord(p + MOXL_OFFSET_FIELD_COUNT);
    MOXLContentLength = ReadWord(p + MOXL_OFFSET_CONTENT_LENGTH);
    RequestId = ReadDword(p + MOXL_OFFSET_REQUEST_ID);
    // Pop steps over the header without discarding it, so the length checked next counts only the
    // bytes behind the header, and Push(20) can restore the wire form.
    Pop(MOXL_HEADER_LENGTH);
    // A package arrives whole inside one decoded body; more content announced than follows can
    // never be completed, so the package is malformed: the layer ends the session (0xA001)
    // rather than hand on a body read past its end.
    if (MOXLContentLength > Length()) return MOXL_MALFORMED_PACKAGE;
    // Bytes past the content length leave the window. With 30 bytes behind the header and a
    // content length of 25, the body is 25 bytes and the result is 45.
    Truncate(MOXLContentLength);
    return MOXLContentLength + MOXL_HEADER_LENGTH;
}

int CMOXLPackage::MakePackage() {
    // The header states the body length in 16 bits; a longer body would go out misdescribed.
    if (Length() > 0xFFFF) return -1;
    int fields = 0;
    // Counted before the header is pushed, so the iteration sees only body bytes.
    for (CFieldTypeIterator it(Address(), GetTail()); !it.IsEnd(); it.Next()) fields++;
    FieldCount = static_cast<WORD>(fields);
    MOXLContentLength = static_cast<WORD>(Length());
    auto* p = reinterpret_cast<unsigned char*>(Push(MOXL_HEADER_LENGTH));
    // Push fails without 20 bytes of headroom. By then FieldCount and MOXLContentLength have been
    // set, but nothing has been written.
    if (p == nullptr) return -1;
    p[MOXL_OFFSET_VERSION] = Version;
    p[MOXL_OFFSET_CHAIN] = Chain;
    WriteWord(p + MOXL_OFFSET_SEQUENCE_SERIES, SequenceSeries);
    WriteDword(p + MOXL_OFFSET_TRANSACTION_ID, TransactionId);
    WriteDword(p + MOXL_OFFSET_SEQUENCE_NUMBER, SequenceNumber);
    WriteWord(p + MOXL_OFFSET_FIELD_COUNT, FieldCount);
    WriteWord(p + MOXL_OFFSET_CONTENT_LENGTH, MOXLContentLength);
    WriteDword(p + MOXL_OFFSET_REQUEST_ID, RequestId);
    return 0;
}

void CMOXLPackage::PreparePackage(DWORD tid, unsigned char chain, unsigned char version) {
    if (GetPackageBuffer() == nullptr) RAISE_DESIGN_ERROR("PreparePackage without buffer");
    // AllocateMax followed by Truncate(0) leaves an empty window right behind the headroom,
    // dropping any earlier body.
    AllocateMax();
    Truncate(0);
    // Assigning a value-initialised header zeroes every field, including the series, sequence
    // number and RequestId left from earlier use.
    static_cast<TMOXLHeader&>(*this) = TMOXLHeader();
    TransactionId = tid;
    Chain = chain;
    Version = version;
}

void CMOXLPackage::PrepareResponse(CMOXLPackage* request, DWORD tid, unsigned char chain,
                                   unsigned char version) {
    PreparePackage(tid, chain, version);
    // Only RequestId is copied from the request; SequenceSeries and SequenceNumber stay 0.
    RequestId = request->RequestId;
}

void CMOXLPackage::OutputHeader(CLogger* logger) {
    logger->output(7, "\tMOXL PACKAGE HEADER\n");
    logger->output(7, "\tVersion[0X%02X],Chain[0X%02X],SequenceSeries[%d],", Version, Chain,
                   SequenceSeries);
    logger->output(7, "TransactionId[0X%08X],SequenceNumber[%d]\n", TransactionId,
                   static_cast<int>(SequenceNumber));
    logger->output(7, "\tFieldCount[%d],MOXLContentLength[%d],RequestId[%d]\n", FieldCount,
                   MOXLContentLength, static_cast<int>(RequestId));
}

CMOXLPackage* CMOXLPackage::CreatePackage(int reserve) {
    auto* package = new CMOXLPackage();
    package->ConstructAllocate(MOXL_PACKAGE_ROOM, reserve);
    return package;
}
