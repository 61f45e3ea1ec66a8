/*
 * Joins the multicast group the front announces and receives its market data on a reactor thread
 * of its own. NotifyGroupStatus notes an announcement, or the session's end, under m_pendingLock
 * and posts TakePending, which GetIds also runs on every pass. TakePending puts the TCP session's
 * address first in the interface list and starts the trials. JoinNext joins on one interface at a
 * time until ReceiveOne sees the announced sender; later datagrams go to the sink.
 */
#include "userapi_ka/MulticastMDUserApiImplBase.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "event/Thread.h"
#include "utility/FatalError.h"
#include "utility/FixedText.h"

namespace {

// The system's interface configuration is asked for with room for this many entries.
const int kInterfaceEntries = 32;

// Returns an empty string when inet_ntop fails.
std::string DottedText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) return std::string();
    return text;
}

}  // namespace

CMulticastMDUserApiImplBase::CMulticastMDUserApiImplBase(CSelectReactor* reactor,
                                                         CQometMdReceiverSink* sink)
    : CEventHandler(reactor),
      m_reactorOwned(reactor),
      m_sink(sink),
      m_bInitCalled(false),
      m_bPendingClear(false),
      m_bPendingGroup(false),
      m_pendingGroup(),
      m_bPending(false),
      m_socket(-1),
      m_expectedSender(),
      m_group(),
      m_next(0),
      m_ready(false),
      m_bJoinNextDue(false) {}

CMulticastMDUserApiImplBase::~CMulticastMDUserApiImplBase() {
    if (m_socket >= 0) close(m_socket);
}

void CMulticastMDUserApiImplBase::Init() {
    m_interfaces = GetInterfaceInfo();
    // Past the end, so a trial before any announcement only rewinds and waits the pause;
    // PrepareInterface rewinds to 0.
    m_next = m_interfaces.size();
    m_reactorOwned->RegisterIO(this);
    {
        // Set under the lock StartThread takes, so a concurrent NotifyGroupStatus either sees Init
        // done or starts no thread.
        std::lock_guard<std::mutex> guard(m_startLock);
        m_bInitCalled = true;
    }
    StartThread();
}

bool CMulticastMDUserApiImplBase::StartThread() {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (!m_bInitCalled) return false;
    // The reactor's thread ends only in Release: one there runs.
    if (m_reactorOwned->HasThread() || m_reactorOwned->Create()) return true;
    PrintNoThread("the multicast market-data receiver", "tried again at the next group notice");
    return false;
}

bool CMulticastMDUserApiImplBase::Join() {
    return m_reactorOwned->Join();
}

void CMulticastMDUserApiImplBase::Release() {
    // Copied first because delete this ends access to members; the thread is joined before either
    // delete.
    CSelectReactor* reactor = m_reactorOwned;
    if (reactor->HasThread()) {
        reactor->Stop(255);
        reactor->Join();
    }
    delete this;
    delete reactor;
}

std::vector<std::string> CMulticastMDUserApiImplBase::GetInterfaceInfo() {
    std::vector<std::string> list;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return list;
    ifreq entries[kInterfaceEntries];
    memset(entries, 0, sizeof(entries));
    ifconf conf = {};
    // ifc_len goes in as the buffer's byte size and comes back as the bytes filled, so dividing
    // gives the entries written, clamped to the array.
    conf.ifc_len = sizeof(entries);
    conf.ifc_req = entries;
    if (ioctl(fd, SIOCGIFCONF, &conf) == 0) {
        int count =
            std::min<int>(conf.ifc_len / static_cast<int>(sizeof(ifreq)), kInterfaceEntries);
        for (int i = 0; i < count; ++i) {
            // Entries with family 0 are skipped; any entry whose SIOCGIFADDR query fails is left
            // out.
            if (entries[i].ifr_addr.sa_family == 0) continue;
            ifreq query = entries[i];
            if (ioctl(fd, SIOCGIFADDR, &query) != 0) continue;
            sockaddr_in address;
            memcpy(&address, &query.ifr_addr, sizeof(address));
            list.push_back(DottedText(address.sin_addr));
        }
    }
    close(fd);
    return list;
}

void CMulticastMDUserApiImplBase::NotifyGroupStatus(const CMOXMulticastGroupInfoField* group,
                                                    int localSocket) {
    // The session's end sets the clear flag and voids any announcement not yet taken, so a stale
    // group is never joined afterwards.
    if (group == nullptr) {
        {
            CMutexGuard1 guard(&m_pendingLock);
            m_bPendingClear = true;
            m_bPendingGroup = false;
            m_bPending = true;
        }
        // A full queue refuses the post; the reactor's next pass takes the end up then.
        PostToReactor([this] { TakePending(); });
        StartThread();
        return;
    }
    // The address the TCP session leaves from, read now while its channel surely lives.
    std::string preferred = "0.0.0.0";
    // With no local socket, or a non-IPv4 local address, the preferred address stays 0.0.0.0.
    if (localSocket >= 0) {
        sockaddr_in local = {};
        socklen_t length = sizeof(local);
        if (getsockname(localSocket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET)
            preferred = DottedText(local.sin_addr);
    }
    {
        // A newer announcement overwrites one not yet taken; m_bPendingClear stays set, so an
        // earlier end is still carried out first.
        CMutexGuard1 guard(&m_pendingLock);
        CopyTerminated(m_pendingGroup.GroupIP, group->GroupIP);
        CopyTerminated(m_pendingGroup.SourceIP, group->SourceIP);
        m_pendingGroup.GroupPort = group->GroupPort;
        m_pendingPreferred = preferred;
        m_bPendingGroup = true;
        m_bPending = true;
    }
    PostToReactor([this] { TakePending(); });
    // Started only now, a thread that could not start so far takes the latest notice at once,
    // not one that this notice replaces.
    StartThread();
}

void CMulticastMDUserApiImplBase::TakePending() {
    // A trial whose post was refused runs here, on the next pass.
    if (m_bJoinNextDue) {
        m_bJoinNextDue = false;
        JoinNext();
    }
    // The atomic lets a pass skip the lock when nothing is noted; the flags are then read and
    // reset together.
    if (!m_bPending.load()) return;
    bool clear;
    bool announced;
    {
        CMutexGuard1 guard(&m_pendingLock);
        clear = m_bPendingClear;
        announced = m_bPendingGroup;
        m_bPendingClear = false;
        m_bPendingGroup = false;
        m_bPending = false;
    }
    // Clear runs before the join, so an end followed by an announcement drops the old socket,
    // timer and filter before the new trials.
    if (clear) Clear(true);
    if (announced) {
        PrepareInterface();
        JoinNextLater();
    }
}

void CMulticastMDUserApiImplBase::SubscribeMarketData(char** instruments, int count) {
    m_filter.SetInstruments(instruments, count, true);
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketData(char** instruments, int count) {
    m_filter.SetInstruments(instruments, count, false);
}

void CMulticastMDUserApiImplBase::SubscribeMarketDataByExchange(CQometMoxlExchangeField* exchanges,
                                                                int count) {
    m_filter.SetExchanges(exchanges, count, true);
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketDataByExchange(
    CQometMoxlExchangeField* exchanges, int count) {
    m_filter.SetExchanges(exchanges, count, false);
}

void CMulticastMDUserApiImplBase::PrepareInterface() {
    std::string preferred;
    {
        CMutexGuard1 guard(&m_pendingLock);
        m_group = m_pendingGroup;
        preferred = m_pendingPreferred;
    }
    auto found = std::find(m_interfaces.begin(), m_interfaces.end(), preferred);
    if (found != m_interfaces.end()) m_interfaces.erase(found);
    m_interfaces.insert(m_interfaces.begin(), preferred);
    m_next = 0;
}

void CMulticastMDUserApiImplBase::JoinNext() {
    // Every interface tried: rewind, mark not ready and wait the pause; OnTimer then starts the
    // next round.
    if (m_next >= m_interfaces.size()) {
        m_next = 0;
        m_ready = false;
        SetTimer(QOMET_MULTICAST_TIMER, QOMET_MULTICAST_PAUSE_MS);
        return;
    }
    // Advanced before the trial, so a failed or timed-out interface waits for the next round.
    const std::string address = m_interfaces[m_next++];
    // On success the wait timer bounds this interface's chance to deliver; on failure the next one
    // is tried at once.
    if (JoinMulticastGroup(address)) {
        SetTimer(QOMET_MULTICAST_TIMER, QOMET_MULTICAST_WAIT_MS);
    } else {
        JoinNextLater();
    }
}

void CMulticastMDUserApiImplBase::JoinNextLater() {
    if (!PostToReactor([this] { JoinNext(); })) m_bJoinNextDue = true;
}

bool CMulticastMDUserApiImplBase::JoinMulticastGroup(const std::string& interfaceAddress) {
    // Drops the previous trial's socket and timer but keeps the filter.
    Clear(false);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PRINT_RUNTIME_ERROR("Create Socket Failed");
        return false;
    }
    int on = 1;
    int bufferSize = QOMET_MULTICAST_RCVBUF;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    int result;
    // Non-blocking, so ReceiveOne's read returns at once when nothing waits; retried when a signal
    // interrupts it.
    do {
        result = ioctl(fd, FIONBIO, &on);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        PRINT_RUNTIME_ERROR("Can not set FIONBIO for socket");
        close(fd);
        return false;
    }
    // The group and port come from the front: a port outside 1..65535 or an address that cannot
    // be bound here is a refused membership, not a reason to stop.
    // A group address that is not a dotted address is refused here: inet_addr would read it as
    // 255.255.255.255.
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(m_group.GroupPort));
    if (inet_aton(m_group.GroupIP, &local.sin_addr) == 0 || m_group.GroupPort <= 0 ||
        m_group.GroupPort > 65535 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::string line = "Bind Local Interface Failed for group " + std::string(m_group.GroupIP) +
                           ":" + std::to_string(m_group.GroupPort);
        PRINT_RUNTIME_ERROR(line.c_str());
        close(fd);
        return false;
    }
    ip_mreq membership = {};
    membership.imr_multiaddr = local.sin_addr;
    membership.imr_interface.s_addr = inet_addr(interfaceAddress.c_str());
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        printf("multicast membership of %s refused on %s\n", m_group.GroupIP,
               interfaceAddress.c_str());
        fflush(stdout);
        close(fd);
        return false;
    }
    // ReceiveOne requires family, source address and the group's port number all to match.
    memset(&m_expectedSender, 0, sizeof(m_expectedSender));
    m_expectedSender.sin_family = AF_INET;
    m_expectedSender.sin_addr.s_addr = inet_addr(m_group.SourceIP);
    m_expectedSender.sin_port = htons(static_cast<uint16_t>(m_group.GroupPort));
    m_socket = fd;
    return true;
}

void CMulticastMDUserApiImplBase::Clear(bool all) {
    m_ready = false;
    KillTimer(QOMET_MULTICAST_TIMER);
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    if (all) m_filter.ClearAll();
}

void CMulticastMDUserApiImplBase::OnTimer(int id) {
    // Killed first so it fires once per SetTimer; once the sender was heard (m_ready), this
    // interface is kept.
    if (id != QOMET_MULTICAST_TIMER) return;
    KillTimer(QOMET_MULTICAST_TIMER);
    if (!m_ready) JoinNextLater();
}

void CMulticastMDUserApiImplBase::GetIds(int* readId, int* writeId) {
    TakePending();
    // Nothing to watch while no group is joined.
    *readId = m_socket >= 0 ? m_socket : 0;
    *writeId = 0;
}

int CMulticastMDUserApiImplBase::HandleInput() {
    // A bounded batch per readiness, so that a busy group does not starve the events and timer.
    for (int i = 0; i < QOMET_MULTICAST_READS_PER_INPUT && m_socket >= 0; ++i)
        if (!ReceiveOne()) break;
    return 0;
}

bool CMulticastMDUserApiImplBase::ReceiveOne() {
    sockaddr_in sender = {};
    socklen_t senderLength = sizeof(sender);
    ssize_t length = recvfrom(m_socket, m_buffer, sizeof(m_buffer), 0,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Negative when nothing is waiting or the read fails; ends HandleInput's batch.
    if (length < 0) return false;
    // Datagrams of other senders (other ports of the announced address included) are dropped.
    if (length == 0 || senderLength != sizeof(sender) ||
        sender.sin_family != m_expectedSender.sin_family ||
        sender.sin_port != m_expectedSender.sin_port ||
        sender.sin_addr.s_addr != m_expectedSender.sin_addr.s_addr)
        return true;
    // The first datagram from the sender is only proof the channel works: the sink is told once
    // and the record is not parsed.
    if (!m_ready) {
        m_ready = true;
        m_sink->OnMulticastChannelReady(m_group);
        return true;
    }
    // A 2-byte datagram is the protocol's heartbeat.
    if (length == 2) return true;
    // m_package is a window over m_buffer, valid until the next read; only depth market data and
    // for-quote responses reach the sink.
    m_package.SetData(m_buffer, static_cast<int>(length));
    DWORD kind = m_package.GetTID();
    if (kind == UDPMD_TID_DEPTH_MARKET_DATA || kind == UDPMD_TID_FOR_QUOTE_RSP)
        m_sink->OnMarketDataRecord(&m_package, &m_filter);
    return true;
}
