// Compiled as C++98 with -pedantic-errors: the public headers stay usable by applications built
// with old compilers, and an application's callback object built that way is called through the
// same virtual-table slots as the library's C++17 code expects.
#include "EngineInterfaceCxx98.h"

#include "QometMoxlUserApi.h"

namespace {

class CCxx98Spi : public CQometMoxlUserSpi {
public:
    CCxx98Spi() : m_RequestIdSum(0), m_LastSequence(0), m_LastReason(0) {}

    virtual void OnFrontDisconnected(int reason) { m_LastReason = reason; }
    virtual void OnRspError(CQometMoxlRspInfoField*, int requestId, bool) {
        m_RequestIdSum += requestId;
    }
    virtual void OnRtnInsIpAddrParam(CQometMoxlIpAddrParamField*, unsigned long sequence) {
        m_LastSequence = sequence;
    }

    int m_RequestIdSum;
    unsigned long m_LastSequence;
    int m_LastReason;
};

CCxx98Spi g_Spi;

}  // namespace

CQometMoxlUserSpi* Cxx98Spi() {
    return &g_Spi;
}

TCxx98SpiSeen Cxx98SpiSeen() {
    TCxx98SpiSeen seen;
    seen.RequestIdSum = g_Spi.m_RequestIdSum;
    seen.LastSequence = g_Spi.m_LastSequence;
    seen.LastReason = g_Spi.m_LastReason;
    return seen;
}
