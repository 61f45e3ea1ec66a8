/*
 * Holds the engine's UDP or multicast market-data receiver and is their sink. RegisterFront builds
 * the receiver under m_lock, starts it if Init already ran, and only then publishes its pointer
 * with release order, so the lock-free getters see it finished. Engine events and subscription
 * calls go to whichever receiver exists and do nothing while none does. Each received record marks
 * its thread as a callback thread, is decoded, completed from the depth-market-data cache under
 * its lock, and passed to the engine's callback object.
 */
#include "userapi_ka/QometMdReceivers.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "userapi_ka/MulticastMDUserApiImplBase.h"
#include "userapi_ka/QometFacadeCallback.h"
#include "userapi_ka/QometMoxlUserApiImplBase.h"
#include "userapi_ka/UdpMDUserApiImplBase.h"
#include "utility/FixedText.h"

namespace {

// Levels 2 to 5, which UDP records never carry.
template <typename T>
void CopyLevels(T& dst, const CQometTopicDepthMarketDataField& c) {
    dst.BidPrice2 = c.BidPrice2;
    dst.BidVolume2 = c.BidVolume2;
    dst.AskPrice2 = c.AskPrice2;
    dst.AskVolume2 = c.AskVolume2;
    dst.BidPrice3 = c.BidPrice3;
    dst.BidVolume3 = c.BidVolume3;
    dst.AskPrice3 = c.AskPrice3;
    dst.AskVolume3 = c.AskVolume3;
    dst.BidPrice4 = c.BidPrice4;
    dst.BidVolume4 = c.BidVolume4;
    dst.AskPrice4 = c.AskPrice4;
    dst.AskVolume4 = c.AskVolume4;
    dst.BidPrice5 = c.BidPrice5;
    dst.BidVolume5 = c.BidVolume5;
    dst.AskPrice5 = c.AskPrice5;
    dst.AskVolume5 = c.AskVolume5;
}

}  // namespace

// DBL_MAX and 0.0 are markers; 0.00001 is not, being above 1e-9.
bool CQometMdReceivers::IsUnchanged(double value) {
    return value == DBL_MAX || std::fabs(value) <= 1e-9;
}

CQometMdReceivers::CQometMdReceivers(CQometMoxlUserApiImplBase* engine, bool useUdp, bool multicast)
    : m_engine(engine),
      m_useUdp(useUdp),
      m_useMulticast(multicast),
      m_udp(nullptr),
      m_multicast(nullptr),
      m_started(false) {}

CQometMdReceivers::~CQometMdReceivers() {
    // Release swaps both pointers for null, so an earlier Release leaves nothing to do here.
    Release();
}

void CQometMdReceivers::RegisterFront(const char* location) {
    if (!m_useUdp) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_useMulticast) {
        // Only the first front creates the multicast receiver; its location is never used and
        // later fronts are ignored.
        if (m_multicast.load(std::memory_order_relaxed) != nullptr) return;
        CMulticastMDUserApiImplBase* receiver =
            new CMulticastMDUserApiImplBase(MakeReactor(), this);
        // Started before it is published, and Init, needing the same lock, cannot run in between,
        // so no receiver is left unstarted after Init.
        if (m_started) receiver->Init();
        m_multicast.store(receiver, std::memory_order_release);
        return;
    }
    std::string udpLocation;
    // A location that yields no udpp location is skipped before any receiver is created.
    if (!MakePTOPUdpLocation(location, &udpLocation)) return;
    CUdpMDUserApiImplBase* receiver = m_udp.load(std::memory_order_relaxed);
    bool created = receiver == nullptr;
    if (created) {
        receiver = new CUdpMDUserApiImplBase(MakeReactor(), this);
        // The connecter manager is the UDP receiver's second reactor; the preparer sees it before
        // any front is registered or the receiver starts.
        if (m_prepareReactor) m_prepareReactor(receiver->GetConnecterManager());
    }
    // Each udpp location is registered once, so a name server's reply repeating a front adds
    // nothing; new fronts still reach a receiver that is already running.
    if (m_udpLocations.insert(udpLocation).second) receiver->RegisterFront(udpLocation.c_str());
    if (!created) return;
    if (m_started) receiver->Init();
    m_udp.store(receiver, std::memory_order_release);
}

void CQometMdReceivers::SetReactorPreparer(std::function<void(CEventDispatcher*)> prepare) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_prepareReactor = std::move(prepare);
}

CSelectReactor* CQometMdReceivers::MakeReactor() {
    CSelectReactor* reactor = new CSelectReactor();
    if (m_prepareReactor) m_prepareReactor(reactor);
    return reactor;
}

void CQometMdReceivers::Init() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A second Init does nothing; receivers made later are started by RegisterFront, which reads
    // m_started under this lock.
    if (m_started) return;
    m_started = true;
    if (CUdpMDUserApiImplBase* udp = GetUdpReceiver()) udp->Init();
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver()) multicast->Init();
}

void CQometMdReceivers::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    // exchange clears each pointer before the release, so later loads find null and the forwarding
    // calls do nothing; a second Release finds both null.
    if (CUdpMDUserApiImplBase* udp = m_udp.exchange(nullptr)) udp->Release();
    if (CMulticastMDUserApiImplBase* multicast = m_multicast.exchange(nullptr))
        multicast->Release();
}

void CQometMdReceivers::OnLogin(unsigned int sessionId) {
    // Only the UDP receiver logs in with the session id; the multicast receiver learns its groups
    // through OnGroup.
    if (CUdpMDUserApiImplBase* udp = GetUdpReceiver()) udp->ReqUdpUserLogin(sessionId);
}

void CQometMdReceivers::OnGroup(CMOXMulticastGroupInfoField* group, int localSocket) {
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->NotifyGroupStatus(group, localSocket);
}

void CQometMdReceivers::OnSessionEnded() {
    if (CUdpMDUserApiImplBase* udp = GetUdpReceiver()) udp->forceSessionDisconnected();
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->NotifyGroupStatus(nullptr, -1);
}

void CQometMdReceivers::SubscribeMarketData(char** instruments, int count) {
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->SubscribeMarketData(instruments, count);
}

void CQometMdReceivers::UnSubscribeMarketData(char** instruments, int count) {
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->UnSubscribeMarketData(instruments, count);
}

void CQometMdReceivers::SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges,
                                                      int count) {
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->SubscribeMarketDataByExchange(exchanges, count);
}

void CQometMdReceivers::UnSubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges,
                                                        int count) {
    if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver())
        multicast->UnSubscribeMarketDataByExchange(exchanges, count);
}

void CQometMdReceivers::OnMulticastChannelReady(const CMOXMulticastGroupInfoField& group) {
    CMOXMulticastGroupInfoField notice = group;
    m_engine->NotifyMulticastChannelReady(&notice);
}

void CQometMdReceivers::OnMarketDataRecord(CUdpMDPackage* record,
                                           const CQometMulticastFilter* filter) {
    // The records reach the application's callbacks on this thread: a Release made there must
    // not wait for it.
    CFacadeCallbackThread::Mark();
    switch (record->GetTID()) {
        case UDPMD_TID_DEPTH_MARKET_DATA:
            DeliverDepth(record, filter);
            break;
        case UDPMD_TID_FOR_QUOTE_RSP:
            DeliverForQuote(record, filter);
            break;
        default:
            break;
    }
}

void CQometMdReceivers::DeliverDepth(CUdpMDPackage* record, const CQometMulticastFilter* filter) {
    // Zeroed so any field the decode leaves unset reads as zero or empty, which the emptiness
    // checks below rely on.
    CMOXDepthMarketDataField r = {};
    DWORD sequence = 0;
    // A record that fails to decode is dropped: no cache change, no callback.
    if (record->getMarketData(sequence, &r) < 0) return;
    CQometDepthMarketDataCache* cache = m_engine->GetDepthMarketDataCache();
    // Held to the end of the function, callback included, so lookup, completion, caching and
    // delivery of a record cannot interleave with other holders of the cache lock.
    CMutexGuard1 guard(cache->GetLock());
    CQometTopicDepthMarketDataField* c = cache->Find(r.InstrumentID);
    if (c != nullptr) {
        // TradingDay always comes from the cache, whatever the record carries.
        CopyTerminated(r.TradingDay, c->TradingDay);
        if (r.ExchangeID[0] == '\0') CopyTerminated(r.ExchangeID, c->ExchangeID);
        if (r.ExchangeInstID[0] == '\0') CopyTerminated(r.ExchangeInstID, c->ExchangeInstID);
            // An unchanged marker takes the cached value; any other value updates the cache.
#define QOMET_COMPLETE_PRICE(member)                                \
    if (IsUnchanged(r.member))                                      \
        r.member = CQometDepthMarketDataCache::ZeroRule(c->member); \
    else                                                            \
        c->member = CQometDepthMarketDataCache::ZeroRule(r.member);
        // Example: R's UpperLimitPrice DBL_MAX with C's 105.0 delivers ZeroRule(105.0); R's 106.0
        // is kept and written to C as ZeroRule(106.0).
        QOMET_COMPLETE_PRICE(LowerLimitPrice)
        QOMET_COMPLETE_PRICE(UpperLimitPrice)
        QOMET_COMPLETE_PRICE(PreDelta)
        QOMET_COMPLETE_PRICE(PreClosePrice)
        QOMET_COMPLETE_PRICE(PreSettlementPrice)
        QOMET_COMPLETE_PRICE(CurrDelta)
#undef QOMET_COMPLETE_PRICE
        CopyLevels(r, *c);
        // Only multicast records, whose filter is non-null, take the cached banding prices.
        if (filter != nullptr) {
            r.BandingUpperPrice = CQometDepthMarketDataCache::ZeroRule(c->BandingUpperPrice);
            r.BandingLowerPrice = CQometDepthMarketDataCache::ZeroRule(c->BandingLowerPrice);
        }
    }
    CQometMoxlDepthMarketDataField delivered;
    memcpy(&delivered, &r, sizeof(delivered));
    // With no cached record the delivered one becomes the cache entry; with one, the cache was
    // already updated above.
    if (c == nullptr) cache->MergeLocked(delivered);
    CQometMoxlUserSpi* spi = m_engine->GetSpi();
    // Completion and caching come before the filter test, so a filtered-out multicast record still
    // updates the cache.
    if (spi != nullptr && (filter == nullptr || filter->Passes(r.ExchangeID, r.InstrumentID)))
        spi->OnRtnDepthMarketData(&delivered);
}

void CQometMdReceivers::DeliverForQuote(CUdpMDPackage* record,
                                        const CQometMulticastFilter* filter) {
    CMOXForQuoteRspField r = {};
    if (record->getForQuoteRsp(&r) < 0) return;
    CQometMoxlForQuoteRspField delivered;
    static_assert(sizeof(delivered) == sizeof(r), "the public for-quote record is the twin");
    memcpy(&delivered, &r, sizeof(delivered));
    // UDP for-quote records use no cache and are delivered without its lock.
    if (filter == nullptr) {
        CQometMoxlUserSpi* spi = m_engine->GetSpi();
        if (spi != nullptr) spi->OnRtnForQuoteRsp(&delivered);
        return;
    }
    CMutexGuard1 guard(m_engine->GetDepthMarketDataCache()->GetLock());
    CQometMoxlUserSpi* spi = m_engine->GetSpi();
    if (spi != nullptr && filter->Passes(r.ExchangeID, r.InstrumentID))
        spi->OnRtnForQuoteRsp(&delivered);
}
