// Compiled as C++98 with -pedantic-errors: the facades' public headers stay usable by
// applications built with old compilers, and callback objects built that way are called through
// the slots the library's C++17 code uses.
#include "FacadeInterfaceCxx98.h"

#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"

namespace {

class CCxx98TraderSpi : public CQometMoxlTraderSpi {
public:
    CCxx98TraderSpi() : m_RequestIdSum(0), m_LastReason(0) {}
    virtual void OnFrontDisconnected(int reason) { m_LastReason = reason; }
    virtual void OnRspError(CQometMoxlRspInfoField*, int requestId, bool) {
        m_RequestIdSum += requestId;
    }
    virtual void OnRspQryCombLeg(CQometMoxlCombLegField*, CQometMoxlRspInfoField*, int requestId,
                                 bool) {
        m_RequestIdSum += requestId;
    }
    int m_RequestIdSum;
    int m_LastReason;
};

class CCxx98MdSpi : public CQometMoxlMdSpi {
public:
    CCxx98MdSpi() : m_RequestIdSum(0), m_LastReason(0) {}
    virtual void OnFrontDisconnected(int reason) { m_LastReason = reason; }
    virtual void OnRspError(CQometMoxlRspInfoField*, int requestId, bool) {
        m_RequestIdSum += requestId;
    }
    virtual void OnRtnForQuoteRsp(CQometMoxlForQuoteRspField*) { m_RequestIdSum += 1000; }
    int m_RequestIdSum;
    int m_LastReason;
};

CCxx98TraderSpi g_TraderSpi;
CCxx98MdSpi g_MdSpi;

}  // namespace

CQometMoxlTraderSpi* Cxx98TraderSpi() {
    return &g_TraderSpi;
}
CQometMoxlMdSpi* Cxx98MdSpi() {
    return &g_MdSpi;
}

TCxx98FacadeSeen Cxx98TraderSpiSeen() {
    TCxx98FacadeSeen seen = {g_TraderSpi.m_RequestIdSum, g_TraderSpi.m_LastReason};
    return seen;
}

TCxx98FacadeSeen Cxx98MdSpiSeen() {
    TCxx98FacadeSeen seen = {g_MdSpi.m_RequestIdSum, g_MdSpi.m_LastReason};
    return seen;
}
