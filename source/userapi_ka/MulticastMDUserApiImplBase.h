// CMulticastMDUserApiImplBase: the multicast market-data receiver. The front announces over the
// TCP session which group carries the market data and from which address and port it is sent;
// the receiver joins that group on the host's IPv4 interfaces one after the other, beginning with
// the one that carries the TCP session, until a datagram from the announced sender arrives. That
// first datagram only tells the engine that the channel works (the engine sends the front the
// channel-ready notice); every later one is a text record of the UDP market-data protocol,
// handed to the engine (its sink) with the receiver's subscription filter.
//
// Interface trials: a join waits 10 s for the sender, then the next interface is tried; after the
// last one the receiver waits 5 s and starts again at the head. A refused membership, a socket
// that cannot be made or a bind that fails (the announced group or port may be unusable here) is
// printed and the next interface is tried at once; nothing here ends the process.
//
// Threads: the constructor, Init, Join and Release run on application threads;
// NotifyGroupStatus on the engine's reactor thread; the filter operations on application
// threads; everything else (the work NotifyGroupStatus posts, timer QOMET_MULTICAST_TIMER,
// input, the sink's calls) on the receiver's own reactor thread. The announced group, or the end
// of the session, is noted under m_pendingLock and taken up by a posted task; the filter has a
// lock of its own (see CQometMulticastFilter). A post the full queue refuses loses nothing: the
// queue holds events, so the reactor makes another pass, whose GetIds takes up what is noted
// (the announcement, or the next interface trial of the receiver's own thread).
//
// A reactor thread that cannot start at Init is said in one line and tried again at each
// NotifyGroupStatus: what is noted meanwhile waits in the queue for the thread.
#ifndef QOMET_USERAPI_KA_MULTICASTMDUSERAPIIMPLBASE_H
#define QOMET_USERAPI_KA_MULTICASTMDUSERAPIIMPLBASE_H

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "MoxData.h"
#include "event/EventHandler.h"
#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "userapi_ka/QometMdReceiverSink.h"
#include "userapi_ka/QometMulticastFilter.h"

// The trial timer and its two intervals.
const int QOMET_MULTICAST_TIMER = 1000;
const int QOMET_MULTICAST_WAIT_MS = 10000;
const int QOMET_MULTICAST_PAUSE_MS = 5000;
// The largest datagram read, and the socket's receive buffer.
const int QOMET_MULTICAST_DATAGRAM_SIZE = 2048;
const int QOMET_MULTICAST_RCVBUF = 1048576;
// Datagrams read at most per readiness of the socket.
const int QOMET_MULTICAST_READS_PER_INPUT = 32;

class CMulticastMDUserApiImplBase : public CEventHandler {
public:
    // reactor: the receiver's own (owned: Release deletes it). sink: not owned, outlives it.
    CMulticastMDUserApiImplBase(CSelectReactor* reactor, CQometMdReceiverSink* sink);
    ~CMulticastMDUserApiImplBase() override;

    // Builds the interface list, registers for input and starts the reactor thread
    // (StartThread).
    virtual void Init();
    // Waits for the reactor thread; true when it ended.
    virtual bool Join();
    // Stops and joins the reactor thread, then deletes the receiver and its reactor.
    virtual void Release();

    // Engine's reactor thread: a group announced on the session whose channel socket is
    // localSocket (-1: unknown), or, with a null group, the TCP session ended. Then starts the
    // reactor thread if it could not start so far (StartThread).
    void NotifyGroupStatus(const CMOXMulticastGroupInfoField* group, int localSocket);

    // Application threads: the local filter, changed before the subscription requests go out.
    void SubscribeMarketData(char** instruments, int count);
    void UnSubscribeMarketData(char** instruments, int count);
    void SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count);
    void UnSubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges, int count);
    const CQometMulticastFilter& GetFilter() const { return m_filter; }

    // Reactor thread.
    int HandleInput() override;
    void OnTimer(int id) override;
    void GetIds(int* readId, int* writeId) override;

    // The host's IPv4 interface addresses in the system's order (dotted text).
    static std::vector<std::string> GetInterfaceInfo();

private:
    // Once Init was called: starts the reactor thread unless it has one already (never a second
    // one); true when it runs. One that cannot start is said in one line ("No thread for the
    // multicast market-data receiver: ..."). Init's thread or the engine's reactor thread.
    bool StartThread();
    // Reactor thread: carries out what NotifyGroupStatus noted, the end of a session before a
    // later announcement, and a trial whose post was refused.
    void TakePending();
    void PrepareInterface();
    void JoinNext();
    // Reactor thread: posts JoinNext to the reactor thread (or notes it for the next pass, when
    // the queue is full).
    void JoinNextLater();
    // Opens, binds and joins on the interface; false (printed) when any step fails.
    bool JoinMulticastGroup(const std::string& interfaceAddress);
    void Clear(bool all);
    // Reads and handles one datagram; false when none was waiting.
    bool ReceiveOne();

    // Constant after construction.
    CSelectReactor* m_reactorOwned;
    CQometMdReceiverSink* m_sink;

    // Guarded by m_startLock, which StartThread holds across the thread's start.
    std::mutex m_startLock;
    bool m_bInitCalled;

    // Handed from the engine's thread to the receiver's, guarded by m_pendingLock.
    // The end of a session voids an announcement noted before it.
    CMutex m_pendingLock;
    bool m_bPendingClear;
    bool m_bPendingGroup;
    CMOXMulticastGroupInfoField m_pendingGroup;
    std::string m_pendingPreferred;
    // Set when a flag above is; lets the reactor's every pass look without the lock.
    std::atomic<bool> m_bPending;

    // Reactor thread only.
    int m_socket;
    sockaddr_in m_expectedSender;
    CMOXMulticastGroupInfoField m_group;
    std::vector<std::string> m_interfaces;
    size_t m_next;
    bool m_ready;
    bool m_bJoinNextDue;  // JoinNextLater's post was refused
    char m_buffer[QOMET_MULTICAST_DATAGRAM_SIZE];
    CUdpMDPackage m_package;  // a window over m_buffer

    CQometMulticastFilter m_filter;
};

#endif
