/*
 * Implements one protocol layer. Received bytes are cut into units through the receive package,
 * and each unit is routed up by its key. A send is framed by this layer and then pushed to each
 * lower in order. The receive and send packages are reused as views over the caller's buffer; each
 * use ends with BufRelease. Attachment links lowers and uppers both ways, and the destructor
 * unlinks every lower before releasing the packages.
 */
#include "channelprotocol/Protocol.h"

#include <algorithm>

#include "utility/FatalError.h"

CProtocol::CProtocol(CReactor* reactor, int reserve, CPackage* receivePackage,
                     CPackage* sendPackage)
    : CEventHandler(reactor),
      m_pRecvPackage(receivePackage),
      m_pSendPackage(sendPackage),
      m_nReserve(reserve),
      m_nKey(0),
      m_pDefaultUpper(nullptr),
      m_pErrorHandler(nullptr) {}

CProtocol::~CProtocol() {
    while (!m_Lowers.empty()) DetachLower(m_Lowers.front());
    if (m_pRecvPackage != nullptr) m_pRecvPackage->Release();
    if (m_pSendPackage != nullptr) m_pSendPackage->Release();
}

void CProtocol::ShareWindow(CPackage* dst, CPackage* src) {
    // The view takes a reference on src's buffer; a window over unowned memory instead points dst
    // at the same address and length.
    dst->BufAddRef(src);
    if (src->GetPackageBuffer() == nullptr) dst->SetData(src->Address(), src->Length());
}

int CProtocol::HandlePackage(CPackage* package, CProtocol* lower) {
    (void)lower;
    if (m_pRecvPackage == nullptr) RAISE_DESIGN_ERROR("Protocol without receive package");
    int result = 0;
    while (package->Length() > 0) {
        ShareWindow(m_pRecvPackage, package);
        int length = m_pRecvPackage->ValidPackage();
        // ValidPackage answers with a unit length when positive, -1 or 0 when the unit is
        // incomplete, and any other negative value for a malformed unit.
        if (length == -1 || length == 0) break;  // incomplete: wait for more bytes
        if (length < 0) {
            result = length;
            OnRecvErrorPackage(package);
            break;
        }
        if (length > package->Length()) RAISE_DESIGN_ERROR("Unit longer than the bytes parsed");
        result = Pop(m_pRecvPackage);
        // Handed up, the unit is consumed whatever the upper answered: a unit that the upper
        // unpacked into several packages must never reach it a second time. A negative result
        // still stops the loop.
        package->Pop(length);
        // Drops this unit's buffer reference before the next pass takes a new one.
        m_pRecvPackage->BufRelease();
        if (result < 0) break;
    }
    // Also covers the exits by break, which skip the release inside the loop.
    m_pRecvPackage->BufRelease();
    return result;
}

void CProtocol::AttachLower(CProtocol* lower, unsigned key) {
    if (lower == nullptr) RAISE_DESIGN_ERROR("Attach to a null lower layer");
    m_nKey = key;
    // For example, an own reserve of 8 on a lower with reserve 16 gives 24.
    m_nReserve += lower->GetReserve();
    if (std::find(m_Lowers.begin(), m_Lowers.end(), lower) != m_Lowers.end()) return;
    m_Lowers.push_back(lower);
    lower->AddUpper(this);
}

void CProtocol::DetachLower(CProtocol* lower) {
    auto it = std::find(m_Lowers.begin(), m_Lowers.end(), lower);
    if (it == m_Lowers.end()) return;
    m_Lowers.erase(it);
    // Unlinks by pointer, not by key, because two uppers may share a key.
    lower->RemoveUpperLayer(this);
}

void CProtocol::AddUpper(CProtocol* upper) {
    m_Uppers.push_back(upper);
}

void CProtocol::RemoveUpper(unsigned key) {
    for (auto it = m_Uppers.begin(); it != m_Uppers.end(); ++it) {
        if ((*it)->GetKey() == key) {
            m_Uppers.erase(it);
            return;
        }
    }
}

void CProtocol::RemoveUpperLayer(CProtocol* upper) {
    auto it = std::find(m_Uppers.begin(), m_Uppers.end(), upper);
    if (it != m_Uppers.end()) m_Uppers.erase(it);
}

int CProtocol::Send(CPackage* package, CProtocol* upper) {
    int result = MakePackage(package, upper);
    if (result < 0) return result;
    for (CProtocol* lower : m_Lowers) {
        // Every lower gets the same framed package, and the first failing lower stops the pushes
        // to the rest.
        result = lower->Push(package, this);
        if (result < 0) return result;
    }
    return 0;
}

int CProtocol::Pop(CPackage* package) {
    DWORD id = package->GetActiveID();
    for (CProtocol* upper : m_Uppers) {
        if (upper->GetKey() == id) return upper->HandlePackage(package, this);
    }
    if (m_pDefaultUpper != nullptr) return m_pDefaultUpper->HandlePackage(package, this);
    return 0;
}

int CProtocol::OnRecvErrorPackage(CPackage* package) {
    (void)package;
    return 0;
}

int CProtocol::Push(CPackage* package, CProtocol* upper) {
    // Without a send package, the pushed package itself is framed and sent.
    if (m_pSendPackage == nullptr) return Send(package, upper);
    ShareWindow(m_pSendPackage, package);
    int result = Send(m_pSendPackage, upper);
    m_pSendPackage->BufRelease();
    return result;
}

int CProtocol::MakePackage(CPackage* package, CProtocol* upper) {
    (void)upper;
    return package->MakePackage();
}
