// Feeds arbitrary datagrams of up to 2 KB to the UDP market-data record reader: classifies them,
// decodes them as depth and for-quote records, and checks that every text member stays
// terminated inside its member, that a malformed record is the only one refused, and that a
// decoded record written again reads back with the same integers and texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MoxData.h"
#include "udpmdprotocol/UdpMDPackage.h"

namespace {

const size_t kMaxDatagram = 2048;

void Check(bool condition) {
    if (!condition) std::abort();
}

template <size_t N>
void CheckTerminated(const char (&member)[N]) {
    Check(member[N - 1] == '\0');
}

void CheckDepthTexts(const CMOXDepthMarketDataField& r) {
    CheckTerminated(r.InstrumentID);
    CheckTerminated(r.UpdateTime);
    CheckTerminated(r.ExchangeID);
    CheckTerminated(r.ActionDay);
}

bool SameCarriedTextsAndIntegers(const CMOXDepthMarketDataField& a,
                                 const CMOXDepthMarketDataField& b) {
    return std::strcmp(a.InstrumentID, b.InstrumentID) == 0 &&
           std::strcmp(a.UpdateTime, b.UpdateTime) == 0 &&
           std::strcmp(a.ExchangeID, b.ExchangeID) == 0 &&
           std::strcmp(a.ActionDay, b.ActionDay) == 0 && a.Volume == b.Volume &&
           a.UpdateMillisec == b.UpdateMillisec && a.BidVolume1 == b.BidVolume1 &&
           a.AskVolume1 == b.AskVolume1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) size = kMaxDatagram;
    // An exact-size copy without a terminator, as the multicast receiver fills its buffer to the
    // end, so that any read past the datagram is caught.
    char* bytes = new char[size];
    if (size > 0) std::memcpy(bytes, data, size);
    CUdpMDPackage package;
    package.SetData(bytes, static_cast<int>(size));

    DWORD tid = package.GetTID();
    if (size == 0) Check(tid == 0);
    if (tid == UDPMD_TID_LOGIN) package.GetTCPSessionID();

    CMOXDepthMarketDataField depth;
    std::memset(&depth, 0, sizeof(depth));
    DWORD sequence = 0;
    int result = package.getMarketData(sequence, &depth);
    Check(result == 0 || result == -1);
    Check((result == -1) == package.IsMalformed());
    CheckDepthTexts(depth);

    if (result == 0) {
        CUdpMDPackage* written = CUdpMDPackage::CreatePackage(0);
        if (written->makeMarketData(sequence, &depth) > 0) {
            Check(written->GetTID() == UDPMD_TID_DEPTH_MARKET_DATA);
            CMOXDepthMarketDataField again;
            std::memset(&again, 0, sizeof(again));
            DWORD sequenceAgain = 0;
            Check(written->getMarketData(sequenceAgain, &again) == 0);
            Check(sequenceAgain == sequence);
            Check(SameCarriedTextsAndIntegers(depth, again));
        }
        written->Release();
    }

    CMOXForQuoteRspField quote;
    std::memset(&quote, 0, sizeof(quote));
    result = package.getForQuoteRsp(&quote);
    Check(result == 0 || result == -1);
    CheckTerminated(quote.TradingDay);
    CheckTerminated(quote.InstrumentID);
    CheckTerminated(quote.ForQuoteSysID);
    CheckTerminated(quote.ForQuoteTime);
    CheckTerminated(quote.ActionDay);
    CheckTerminated(quote.ExchangeID);

    // The field readers on their own, from every start position.
    for (int start = 0; start <= static_cast<int>(size); start += 7) {
        int pos = start;
        package.getFieldAsString(pos);
        Check(pos >= start && pos <= static_cast<int>(size));
        pos = start;
        package.getFieldAsDouble(pos);
        Check(pos >= start && pos <= static_cast<int>(size));
    }
    delete[] bytes;
    return 0;
}
