// CQometMdReceivers: the engine's market-data receivers beside its TCP session. With the use-UDP
// switch the first registered front creates one receiver: the multicast receiver when the
// multicast switch is set too, otherwise the UDP receiver at the front's host and port. This
// object is also the receivers' sink: it decodes each received text record, completes it from
// the engine's depth-market-data cache and calls the engine's callback object.
//
// Completion of a received depth record R (cache lock held from lookup to the end of the
// callback), C being the instrument's cached record:
//   C exists:  R takes C's TradingDay, C's ExchangeID / ExchangeInstID where R's are empty, and
//              C's price levels 2 to 5; for LowerLimitPrice, UpperLimitPrice, PreDelta,
//              PreClosePrice, PreSettlementPrice and CurrDelta, an unchanged marker in R (the
//              largest double, or magnitude at most 1e-9) takes C's value, any other value
//              updates C. Over multicast R also takes C's banding prices.
//   no C:      R is delivered as received and becomes the instrument's cached record.
// Over multicast only records that pass the receiver's filter are delivered (the cache is
// updated either way); for-quote records are then delivered under the cache lock as well.
//
// Threads: the engine calls RegisterFront on application threads and, for the fronts of a name
// server's reply, on its reactor thread; Init and the filter operations on application threads;
// OnLogin, OnGroup and OnSessionEnded on its reactor thread; Release from its destructor, once
// every other thread has ended. The sink operations run on the receiver's own reactor thread.
// A receiver is created once, under m_lock, and then published: the other operations read the
// pointers without the lock, and a receiver, once there, stays until Release. A receiver created
// after Init (a front registered later, a name server's front) is started at once; it logs in
// with the next TCP login. A test may have every reactor a receiver is made with pass through a
// preparer first (to give it a clock of its own), since such a receiver may be made and started
// on the engine's thread.
#ifndef QOMET_USERAPI_KA_QOMETMDRECEIVERS_H
#define QOMET_USERAPI_KA_QOMETMDRECEIVERS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "userapi_ka/QometMdReceiverSink.h"

class CEventDispatcher;
class CSelectReactor;
class CQometMoxlUserApiImplBase;
class CUdpMDUserApiImplBase;
class CMulticastMDUserApiImplBase;

class CQometMdReceivers : public CQometMdReceiverSink {
public:
    // engine: not owned, outlives this object. Nothing is created before RegisterFront.
    CQometMdReceivers(CQometMoxlUserApiImplBase* engine, bool useUdp, bool multicast);
    // Releases the receiver (its thread ends first).
    ~CQometMdReceivers();
    CQometMdReceivers(const CQometMdReceivers&) = delete;
    CQometMdReceivers& operator=(const CQometMdReceivers&) = delete;

    // Creates the receiver at the first front; gives the UDP receiver the "udpp" location of each
    // front, once per location (a name server's fronts come again with every reply).
    void RegisterFront(const char* location);
    void Init();
    void Release();
    // For tests: every reactor of a receiver made from now on (its own and the UDP receiver's
    // connecter manager) is handed to prepare before the receiver sets a timer or starts.
    // Before RegisterFront and Init; prepare runs under m_lock, on the thread that makes the
    // receiver.
    void SetReactorPreparer(std::function<void(CEventDispatcher*)> prepare);

    // Engine's reactor thread.
    void OnLogin(unsigned int sessionId);
    void OnGroup(CMOXMulticastGroupInfoField* group, int localSocket);
    void OnSessionEnded();

    // Application threads, before the subscription requests go out.
    void SubscribeMarketData(char** instruments, int count);
    void UnSubscribeMarketData(char** instruments, int count);
    void SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count);
    void UnSubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count);

    // The receivers' sink (their reactor threads).
    void OnMarketDataRecord(CUdpMDPackage* record, const CQometMulticastFilter* filter) override;
    void OnMulticastChannelReady(const CMOXMulticastGroupInfoField& group) override;

    CUdpMDUserApiImplBase* GetUdpReceiver() const { return m_udp.load(std::memory_order_acquire); }
    CMulticastMDUserApiImplBase* GetMulticastReceiver() const {
        return m_multicast.load(std::memory_order_acquire);
    }

    // The "udpp" locations given to the UDP receiver so far (any thread; takes m_lock).
    std::set<std::string> GetUdpLocations() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_udpLocations;
    }

    // The unchanged marker of a received double.
    static bool IsUnchanged(double value);

private:
    void DeliverDepth(CUdpMDPackage* record, const CQometMulticastFilter* filter);
    void DeliverForQuote(CUdpMDPackage* record, const CQometMulticastFilter* filter);
    // A receiver's reactor, handed to the preparer if there is one (under m_lock).
    CSelectReactor* MakeReactor();

    // Constant after construction.
    CQometMoxlUserApiImplBase* m_engine;
    bool m_useUdp;
    bool m_useMulticast;

    // Written once each under m_lock (and cleared by Release), read by any thread.
    std::atomic<CUdpMDUserApiImplBase*> m_udp;              // owned (released)
    std::atomic<CMulticastMDUserApiImplBase*> m_multicast;  // owned (released)

    // Guarded by m_lock.
    std::mutex m_lock;
    bool m_started;
    std::set<std::string> m_udpLocations;  // given to the UDP receiver
    std::function<void(CEventDispatcher*)> m_prepareReactor;  // may be empty
};

#endif
