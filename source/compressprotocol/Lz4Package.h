// CLz4Package: a package with the 6-byte LZ4 fragment header. It serves as the reassembly and
// output buffers of LZ4 blocks in the compression layer, and as the frame content of the LZ4
// fragmenting layer. Used by one thread at a time, as every package.
//
//   0          1        2                  4       5      6
//   +----------+--------+------------------+-------+------+---------------------+
//   | upper id | method | length LE (16)   | chain | flag | content (length)    |
//   +----------+--------+------------------+-------+------+---------------------+
//   chain: 'L' last fragment, 'C' more follow. flag: 'A' in the package that activates remote
//   compression, otherwise 0.
#ifndef QOMET_COMPRESSPROTOCOL_LZ4PACKAGE_H
#define QOMET_COMPRESSPROTOCOL_LZ4PACKAGE_H

#include "QometMoxlDataType.h"
#include "datastruct/Package.h"

const int LZ4_PACKAGE_HEADER_LENGTH = 6;
const unsigned char LZ4FlagActivate = 'A';

class CLz4Package : public CPackage {
public:
    // Every header field zero.
    CLz4Package();

    // The upper id.
    DWORD GetActiveID() override;
    // Reads the header at the head of the window, steps over it and narrows the content to the
    // header's length, or to what is there when less. Returns content + 6, or -1 for fewer
    // than 6 bytes.
    int ValidPackage() override;
    // Sets the length to the content size and writes the header in front; 0, or -1 without
    // headroom.
    int MakePackage() override;

    // Copies the bytes behind the content when they fit before the end of the buffer; false,
    // with nothing copied, when they do not.
    bool Append(const char* data, int length);
    // Appends the other package's window.
    bool Append(CPackage* other);
    // Empties the content to a zero-length window right behind the headroom; an empty package
    // is left as it is.
    void Clear();
    // Clear, then a zeroed header with the three values.
    void PreparePackage(unsigned char upperId, unsigned char method, unsigned char chain);

    unsigned char GetUpperId() const { return m_nUpperId; }
    void SetUpperId(unsigned char id) { m_nUpperId = id; }
    unsigned char GetMethod() const { return m_nMethod; }
    WORD GetContentLength() const { return m_nLength; }
    unsigned char GetChain() const { return m_nChain; }
    unsigned char GetFlag() const { return m_nFlag; }
    void SetFlag(unsigned char flag) { m_nFlag = flag; }

private:
    unsigned char m_nUpperId;
    unsigned char m_nMethod;
    WORD m_nLength;  // host order
    unsigned char m_nChain;
    unsigned char m_nFlag;
};

#endif
