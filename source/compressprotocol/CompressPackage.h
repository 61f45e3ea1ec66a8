// CCompressPackage: one package of the compression layer; each frame of type 2 carries exactly
// one. Parsed in place on receipt, its 2-byte header written in front of the body on sending.
// Used by one thread at a time, as every package.
//
//   0          1        2                     4       5          2 or 6
//   +----------+--------+---------------------+-------+----------+------------------------+
//   | upper id | method | fragment length LE  | chain | reserved | body (to end of frame) |
//   +----------+--------+---------------------+-------+----------+------------------------+
//                        \____________ method 4 only ___________/
//   method: 0 none, 3 zero-run, 4 LZ4 fragment; any other value is read as none.
//   fragment length: the least number of bytes the frame holds behind the 6-byte header.
//   chain: 'L' last fragment of an LZ4 block; any other value: more fragments follow.
#ifndef QOMET_COMPRESSPROTOCOL_COMPRESSPACKAGE_H
#define QOMET_COMPRESSPROTOCOL_COMPRESSPACKAGE_H

#include "QometMoxlDataType.h"
#include "datastruct/Package.h"

const int CRP_HEADER_LENGTH = 2;
const int CRP_FRAGMENT_HEADER_LENGTH = 6;

const unsigned char CRPMethodNone = 0;
const unsigned char CRPMethodZero = 3;
const unsigned char CRPMethodLz4Fragment = 4;

const unsigned char CRPChainLast = 'L';
const unsigned char CRPChainContinue = 'C';

class CCompressPackage : public CPackage {
public:
    // Every header field zero.
    CCompressPackage();

    // The upper id.
    DWORD GetActiveID() override;
    // Parses the header at the head of the window and steps over it; the body is the rest of
    // the window. Returns the whole window length (one package per frame), or -1 for a window
    // shorter than the header or than a fragment's announced length.
    int ValidPackage() override;
    // Writes upper id and method in front of the body; 0, or -1 without headroom.
    int MakePackage() override;

    unsigned char GetUpperId() const { return m_nUpperId; }
    void SetUpperId(unsigned char id) { m_nUpperId = id; }
    unsigned char GetMethod() const { return m_nMethod; }
    void SetMethod(unsigned char method) { m_nMethod = method; }
    WORD GetFragmentLength() const { return m_nFragmentLength; }
    unsigned char GetChain() const { return m_nChain; }
    unsigned char GetReserved() const { return m_nReserved; }

private:
    unsigned char m_nUpperId;
    unsigned char m_nMethod;
    WORD m_nFragmentLength;  // host order
    unsigned char m_nChain;
    unsigned char m_nReserved;
};

#endif
