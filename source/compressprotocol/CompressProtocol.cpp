#include "compressprotocol/CompressProtocol.h"

#include "compressprotocol/CompressUtil.h"
#include "compressprotocol/Lz4Reassembly.h"

namespace {

// An empty window right behind the headroom, so that appends start there.
void OpenEmpty(CPackage* package) {
    package->AllocateMax();
    package->Truncate(0);
}

}  // namespace

CCompressProtocol::CCompressProtocol(CReactor* reactor)
    : CProtocol(reactor, CRP_HEADER_LENGTH, new CCompressPackage, new CCompressPackage),
      m_pCompressBuffer(new CCompressPackage),
      m_pZeroOutput(new CCompressPackage),
      m_pLz4Reassembly(new CLz4Package),
      m_pLz4Output(new CLz4Package) {
    m_pSendCompress = static_cast<CCompressPackage*>(m_pSendPackage);
    m_pCompressBuffer->ConstructAllocate(CRP_ZERO_BUFFER_LENGTH, CRP_BUFFER_HEADROOM);
    m_pZeroOutput->ConstructAllocate(CRP_ZERO_BUFFER_LENGTH, CRP_BUFFER_HEADROOM);
    m_pLz4Reassembly->ConstructAllocate(CRP_LZ4_BUFFER_LENGTH, CRP_BUFFER_HEADROOM);
    m_pLz4Output->ConstructAllocate(CRP_LZ4_BUFFER_LENGTH, CRP_BUFFER_HEADROOM);
    OpenEmpty(m_pLz4Reassembly);
    OpenEmpty(m_pLz4Output);
}

CCompressProtocol::~CCompressProtocol() {
    m_pCompressBuffer->Release();
    m_pZeroOutput->Release();
    m_pLz4Reassembly->Release();
    m_pLz4Output->Release();
}

void CCompressProtocol::SetCompressMethod(unsigned char upperKey, unsigned char method) {
    m_Methods.push_back(TCRPCompressMethod{method, upperKey});
}

unsigned char CCompressProtocol::GetCompressMethod(unsigned char upperKey) const {
    for (const TCRPCompressMethod& entry : m_Methods) {
        if (entry.upperKey == upperKey) return entry.method;
    }
    return CRPMethodNone;
}

int CCompressProtocol::Push(CPackage* package, CProtocol* upper) {
    // Longer than a frame carries: refused whole, so that the limit does not depend on how well
    // a package happens to compress (and the encoder's output always fits its buffer).
    if (package->Length() > CRP_MAX_PACKAGE_LENGTH) return -1;
    unsigned char upperId = upper != nullptr ? static_cast<unsigned char>(upper->GetKey()) : 0;
    unsigned char method = GetCompressMethod(upperId);
    m_pSendCompress->SetUpperId(upperId);
    m_pSendCompress->SetMethod(method);
    if (method == CRPMethodZero) {
        auto* output = reinterpret_cast<unsigned char*>(m_pCompressBuffer->AllocateMax());
        unsigned long outputLength = CRP_ZERO_BUFFER_LENGTH;
        unsigned long inputLength = static_cast<unsigned long>(package->Length());
        CompressUtil::Zerocompress(reinterpret_cast<const unsigned char*>(package->Address()),
                                   inputLength, output, outputLength);
        if (outputLength < inputLength) {
            m_pCompressBuffer->Truncate(static_cast<int>(outputLength));
            return CProtocol::Push(m_pCompressBuffer, upper);
        }
    }
    // Only the zero-run method has an encoder: everything else goes unchanged.
    m_pSendCompress->SetMethod(CRPMethodNone);
    return CProtocol::Push(package, upper);
}

int CCompressProtocol::HandlePackage(CPackage* package, CProtocol* lower) {
    int result = CProtocol::HandlePackage(package, lower);
    // Bytes left in the window after a clean pass are a package too short to parse, which the
    // frame drops. A dropped fragment leaves a hole in the block being gathered: drop the block.
    if (result >= 0 && package->Length() >= CRP_HEADER_LENGTH &&
        static_cast<unsigned char>(package->Address()[1]) == CRPMethodLz4Fragment) {
        m_pLz4Reassembly->Clear();
    }
    return result;
}

int CCompressProtocol::Pop(CPackage* package) {
    if (package != m_pRecvPackage) return CProtocol::Pop(package);
    auto* received = static_cast<CCompressPackage*>(package);
    switch (received->GetMethod()) {
        case CRPMethodZero:
            if (!ZeroDecompress(received)) return 0;
            return CProtocol::Pop(m_pZeroOutput);
        case CRPMethodLz4Fragment:
            if (!Lz4Decompress(received)) return 0;
            return CProtocol::Pop(m_pLz4Output);
        default:
            return CProtocol::Pop(package);
    }
}

bool CCompressProtocol::ZeroDecompress(CCompressPackage* package) {
    auto* output = reinterpret_cast<unsigned char*>(m_pZeroOutput->AllocateMax());
    unsigned long outputLength = CRP_ZERO_BUFFER_LENGTH;
    int result = CompressUtil::Zerodecompress(
        reinterpret_cast<const unsigned char*>(package->Address()),
        static_cast<unsigned long>(package->Length()), output, outputLength);
    // A body decoding past the buffer is not a package this layer can deliver whole; a cut
    // one would reach the upper as a different package.
    if (result < 0) return false;
    m_pZeroOutput->Truncate(static_cast<int>(outputLength));
    m_pZeroOutput->SetUpperId(package->GetUpperId());
    return true;
}

bool CCompressProtocol::Lz4Decompress(CCompressPackage* fragment) {
    return Lz4AddFragment(m_pLz4Reassembly, m_pLz4Output, fragment,
                          fragment->GetChain() == CRPChainLast, fragment->GetUpperId());
}
