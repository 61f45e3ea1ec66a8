/*
 * A protocol layer above the XMP frame that LZ4-compresses outgoing packages for upper keys that
 * have a compression method, splits the result into fragments, and on receipt gathers fragments
 * into blocks and decompresses them for the layer above. Outgoing compression starts only after
 * the remote side sends an activation unit, which sets m_bRemoteActive. Until then, and for keys
 * without a method, packages go straight to the lower layer. m_pReassembly gathers incoming
 * fragments and is cleared when one is lost; m_pOutput receives the decompressed block that Pop
 * passes up.
 */
#include "lz4protocol/Lz4Protocol.h"

#include <lz4.h>

#include "compressprotocol/CompressPackage.h"
#include "compressprotocol/Lz4Reassembly.h"
#include "framingprotocol/XMPProtocol.h"
#include "utility/FatalError.h"

namespace {

// An empty window right behind the headroom, so that appends start there.
CLz4Package* NewBlockPackage() {
    auto* package = new CLz4Package;
    package->ConstructAllocate(LZ4P_BUFFER_LENGTH, LZ4P_BUFFER_HEADROOM);
    package->AllocateMax();
    package->Truncate(0);
    return package;
}

}  // namespace

CLz4Protocol::CLz4Protocol(CReactor* reactor)
    : CProtocol(reactor, LZ4_PACKAGE_HEADER_LENGTH, new CLz4Package, new CLz4Package),
      m_pCompressed(new CPackage),
      m_pFragment(new CPackage),
      m_pActivation(new CLz4Package),
      m_pReassembly(NewBlockPackage()),
      m_pOutput(NewBlockPackage()),
      m_bRemoteActive(false) {
    // The base class holds the receive and send packages; these typed aliases let Pop and Push
    // read and prepare the LZ4 header without a cast each time.
    m_pRecvLz4 = static_cast<CLz4Package*>(m_pRecvPackage);
    m_pSendLz4 = static_cast<CLz4Package*>(m_pSendPackage);
    m_pCompressed->ConstructAllocate(LZ4P_BUFFER_LENGTH, LZ4P_BUFFER_HEADROOM);
    // The activation unit has no body, only headroom for the header that ActivateRemoteCompress
    // prepares.
    m_pActivation->ConstructAllocate(0, LZ4P_BUFFER_HEADROOM);
}

CLz4Protocol::~CLz4Protocol() {
    m_pCompressed->Release();
    m_pFragment->Release();
    m_pActivation->Release();
    m_pReassembly->Release();
    m_pOutput->Release();
}

void CLz4Protocol::AttachLower(CProtocol* lower, unsigned key) {
    // Only one lower layer is kept: later attachments are ignored, and the first must be an XMP
    // protocol.
    if (!m_Lowers.empty()) return;
    if (dynamic_cast<CXMPProtocol*>(lower) == nullptr)
        RAISE_DESIGN_ERROR("dynamic_cast<CXMPProtocol*>(pLower) != __null");
    CProtocol::AttachLower(lower, key);
}

void CLz4Protocol::SetCompressMethod(unsigned char upperKey, unsigned char method) {
    m_methods[upperKey] = method;
}

unsigned char CLz4Protocol::GetCompressMethod(unsigned char upperKey) const {
    auto it = m_methods.find(upperKey);
    return it == m_methods.end() ? CRPMethodNone : it->second;
}

int CLz4Protocol::ActivateRemoteCompress() {
    m_pActivation->PreparePackage(0, LZ4PMethodActivate, CRPChainLast);
    m_pActivation->SetFlag(LZ4FlagActivate);
    return Send(m_pActivation, nullptr);
}

int CLz4Protocol::HandlePackage(CPackage* package, CProtocol* lower) {
    // Packages addressed to another key go up unchanged, without this layer's parsing.
    if (package->GetActiveID() != GetKey()) return CProtocol::Pop(package);
    int result = CProtocol::HandlePackage(package, lower);
    // Bytes left after a clean pass are a unit too short to parse, which the frame drops: when
    // it was a fragment, the block being gathered has a hole.
    if (result >= 0 && package->Length() > 0) m_pReassembly->Clear();
    return result;
}

int CLz4Protocol::Pop(CPackage* package) {
    if (package != m_pRecvPackage) return CProtocol::Pop(package);
    CLz4Package* unit = m_pRecvLz4;
    if (unit->GetMethod() == CRPMethodNone) return CProtocol::Pop(unit);
    // An activation unit carries upper id 0 and the activation flag; it only records that the
    // remote side accepts compressed data, and nothing goes up.
    if (unit->GetUpperId() == 0 && unit->GetFlag() == LZ4FlagActivate) {
        m_bRemoteActive.store(true);
        return 0;
    }
    // A fragment cut short of its announced length is a dropped fragment.
    if (unit->Length() < unit->GetContentLength()) {
        m_pReassembly->Clear();
        return 0;
    }
    // When DecompressPackage yields no block, the unit is consumed and nothing is passed up.
    if (!DecompressPackage(unit)) return 0;
    return CProtocol::Pop(m_pOutput);
}

bool CLz4Protocol::DecompressPackage(CLz4Package* package) {
    return Lz4AddFragment(m_pReassembly, m_pOutput, package, package->GetChain() == CRPChainLast,
                          package->GetUpperId());
}

int CLz4Protocol::Push(CPackage* package, CProtocol* upper) {
    unsigned char upperKey = upper != nullptr ? static_cast<unsigned char>(upper->GetKey()) : 0;
    unsigned char method = GetCompressMethod(upperKey);
    if (method == CRPMethodNone || !m_bRemoteActive.load()) {
        if (m_Lowers.empty()) return 0;
        return m_Lowers.front()->Push(package, upper);
    }
    char* block = m_pCompressed->AllocateMax();
    // A result of 0 or less means LZ4 could not compress into LZ4P_BUFFER_LENGTH bytes; nothing
    // has been sent at that point.
    int blockLength =
        LZ4_compress_default(package->Address(), block, package->Length(), LZ4P_BUFFER_LENGTH);
    if (blockLength <= 0) return LZ4P_COMPRESS_FAILED;
    // Each fragment is a window with headroom in front: the layer's own headroom for the first,
    // the tail of the fragment before (already handed to the channel) for the others.
    for (int offset = 0; offset < blockLength; offset += LZ4P_FRAGMENT_LENGTH) {
        // With fragment length F, a block of 2F+10 bytes gives fragments at offsets 0, F and 2F
        // with lengths F, F and 10, and only the third is marked CRPChainLast.
        int length = blockLength - offset;
        bool last = length <= LZ4P_FRAGMENT_LENGTH;
        if (!last) length = LZ4P_FRAGMENT_LENGTH;
        auto* buffer = new CMutablePackageBuffer(block + offset - LZ4P_BUFFER_HEADROOM,
                                                 length + LZ4P_BUFFER_HEADROOM);
        m_pFragment->AttachBuffer(buffer);
        buffer->Release();
        // Skipping the headroom leaves the package body exactly the fragment, with room in front
        // for the header that the push below writes.
        m_pFragment->Pop(LZ4P_BUFFER_HEADROOM);
        m_pSendLz4->PreparePackage(upperKey, method, last ? CRPChainLast : CRPChainContinue);
        int result = CProtocol::Push(m_pFragment, upper);
        // The buffer is detached after each push so the next fragment can attach its own window; a
        // failed push stops the loop and leaves the remaining fragments unsent.
        m_pFragment->BufRelease();
        if (result < 0) return result;
    }
    return 0;
}
