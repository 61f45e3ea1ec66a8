// CCompressProtocol: the compression layer between the framing layer (attached under key 2) and
// the package protocol (attached to it under key 1). On sending it zero-run encodes the packages
// of an upper configured for method 3 when that makes them strictly shorter. On receiving it
// decodes zero-run packages and reassembles and decompresses LZ4 fragments; what cannot be
// decoded within the layer's bounds is dropped, and the session goes on.
//
// Threads: receiving runs on the session's reactor thread. Push is also called by application
// threads; the send package and the compress buffer are shared, so the owner serialises sends.
#ifndef QOMET_COMPRESSPROTOCOL_COMPRESSPROTOCOL_H
#define QOMET_COMPRESSPROTOCOL_COMPRESSPROTOCOL_H

#include <vector>

#include "channelprotocol/Protocol.h"
#include "compressprotocol/CompressPackage.h"
#include "compressprotocol/Lz4Package.h"
#include "framingprotocol/XMPPackage.h"

// One entry of the method table.
struct TCRPCompressMethod {
    unsigned char method;
    unsigned char upperKey;
};

// The longest package an upper may hand down: what one frame carries behind this layer's header,
// whatever the method (a package that does not shrink goes unchanged).
const int CRP_MAX_PACKAGE_LENGTH = XMP_MAX_CONTENT_LENGTH - CRP_HEADER_LENGTH;
// Room of the zero-run buffers: more than twice the longest package, the most its encoding takes.
const int CRP_ZERO_BUFFER_LENGTH = 8192;
static_assert(2 * CRP_MAX_PACKAGE_LENGTH <= CRP_ZERO_BUFFER_LENGTH, "zero-run output room");
// Room of the LZ4 buffers: the largest compressed block gathered, and the largest decompressed
// block accepted.
const int CRP_LZ4_BUFFER_LENGTH = 65536;
// Headroom of the layer's own buffers: this layer's header and those of the layers below.
const int CRP_BUFFER_HEADROOM = 256;

class CCompressProtocol : public CProtocol {
public:
    explicit CCompressProtocol(CReactor* reactor);
    ~CCompressProtocol() override;

    // Appends an entry to the method table (set-up, before the stack is used).
    void SetCompressMethod(unsigned char upperKey, unsigned char method);
    // The method of the first entry for upperKey; 0 when there is none.
    unsigned char GetCompressMethod(unsigned char upperKey) const;

    // Runs the receive loop on one frame's content. A fragment dropped for being shorter than
    // its announced length also drops the LZ4 block being gathered, which it belonged to.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Sends an upper's package, zero-run encoded when its method is 3 and that is shorter. A
    // package longer than CRP_MAX_PACKAGE_LENGTH is refused with -1 before anything is written.
    int Push(CPackage* package, CProtocol* upper) override;
    // Decodes one received package by its method and hands the result up.
    int Pop(CPackage* package) override;

    // Decodes a method-3 body into the zero-run output; false (nothing to hand up) when the
    // decoded bytes would exceed the output's 8192 bytes.
    bool ZeroDecompress(CCompressPackage* package);
    // Adds a fragment to the LZ4 block being gathered; on the last one decompresses the block
    // into the LZ4 output. True when a decompressed package is ready there.
    bool Lz4Decompress(CCompressPackage* fragment);

    CCompressPackage* GetZeroOutput() const { return m_pZeroOutput; }
    CLz4Package* GetLz4Output() const { return m_pLz4Output; }
    CLz4Package* GetLz4Reassembly() const { return m_pLz4Reassembly; }

private:
    // Constant after construction.
    CCompressPackage* m_pSendCompress;  // the base's send package

    // Set-up only.
    std::vector<TCRPCompressMethod> m_Methods;

    // Shared by all senders.
    CCompressPackage* m_pCompressBuffer;

    // Reactor thread only.
    CCompressPackage* m_pZeroOutput;
    CLz4Package* m_pLz4Reassembly;
    CLz4Package* m_pLz4Output;
};

#endif
