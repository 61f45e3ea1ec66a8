/*
 * Drives the name-server side of the front connector. Timer and retry events start an exchange on
 * a name server's channel. BeginExchange builds the session and sends the user information,
 * HandlePackage feeds each chunk to the reply parser and registers fronts, and EndExchange or
 * CloseExchange tears the session down. The querying flag decides whether channels and connect
 * timers are handled here or by the front connector.
 */
#include "nameserver/NsSessionFactory.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "event/Reactor.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"

CNsSessionFactory::CNsSessionFactory(CReactor* reactor, int maxSessions)
    : CAPISessionFactory(reactor, maxSessions),
      m_pNsManager(nullptr),
      m_bNsMode(false),
      m_bQuerying(false),
      m_nFrontFailures(0),
      m_nExchanges(0),
      m_pNsSession(nullptr),
      m_pNsChannel(nullptr),
      m_pNsLocation(nullptr),
      m_bExchangeEnded(false),
      m_nReplyTimeoutMs(NS_REPLY_TIMEOUT_MS),
      m_nRetryDelayMs(NS_RETRY_DELAY_MS),
      m_nUserInfoLength(0) {
    std::memset(m_UserInfo, 0, sizeof(m_UserInfo));
    m_pNsManager = new CAPIConnecterManager(GetConnectorReactor(), this);
}

CNsSessionFactory::~CNsSessionFactory() {
    // Stops the connector thread, then (OnStopped, on the owner's reactor thread) the exchange.
    // A stop on a reactor thread does not wait for the thread, which may still be in the name
    // servers' manager: it is joined before the manager goes.
    Stop();
    GetConnectorReactor()->Finish();
    delete m_pNsManager;
    CMutexGuard1 guard(&m_UserInfoLock);
    std::memset(m_UserInfo, 0, sizeof(m_UserInfo));
}

bool CNsSessionFactory::RegisterNameServer(const char* location) {
    // Both flags are raised before the connecter is added, and nothing here lowers the mode again.
    m_bNsMode.store(true, std::memory_order_release);
    m_bQuerying.store(true, std::memory_order_release);
    return m_pNsManager->AppendConnecter(new CAPISessionConnecter(location));
}

void CNsSessionFactory::RegisterUlkaUserInfo(const char* record, int length) {
    // The length is clamped to 0..64: -1 sends nothing, and 100 sends the first 64 bytes. A length
    // of 0 keeps the old bytes, but BeginExchange then sends no request.
    if (length < 0) length = 0;
    if (length > NS_USER_INFO_SIZE) length = NS_USER_INFO_SIZE;
    CMutexGuard1 guard(&m_UserInfoLock);
    if (length > 0) std::memcpy(m_UserInfo, record, static_cast<size_t>(length));
    m_nUserInfoLength = length;
}

void CNsSessionFactory::OnTimer(int nIDEvent) {
    if (nIDEvent == NS_TIMER_REPLY) {
        EndExchange();
        return;
    }
    if (nIDEvent == API_TIMER_CONNECT && IsQuerying()) {
        // The connect timer is killed first so it fires once per cycle; a running exchange or a
        // stopped connector thread leaves the connect undone.
        KillTimer(API_TIMER_CONNECT);
        if (m_pNsSession == nullptr && ConnectorThreadRuns()) m_pNsManager->Connect(1);
        return;
    }
    CAPISessionFactory::OnTimer(nIDEvent);
}

int CNsSessionFactory::HandleEvent(int nEventID, DWORD dwParam, void* pParam) {
    // While querying, a new channel is a name server's; 1 reports it taken and 0 refused.
    if (nEventID == API_EVENT_CHANNEL && IsNameServerMode() && IsQuerying())
        return BeginExchange(static_cast<CChannel*>(pParam)) ? 1 : 0;
    return CAPISessionFactory::HandleEvent(nEventID, dwParam, pParam);
}

void CNsSessionFactory::OnRetry(DWORD reason) {
    // A stop has cancelled the connector: the sessions it ends are no front failures.
    if (IsNameServerMode() && !GetConnectorReactor()->IsCancelled()) {
        if (IsQuerying()) {
            // A failed exchange resets the count, so front failures start from zero once new
            // fronts are known.
            m_nFrontFailures.store(0, std::memory_order_release);
            ScheduleCycle(m_nRetryDelayMs);
            return;
        }
        // Outside querying, each retry is a front failure. Counts 3, 6, 9 switch querying on and
        // start an exchange at once, in place of the base retry; counts 1 and 2 fall through to
        // it.
        int failures = m_nFrontFailures.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (failures % NS_REQUERY_EVERY == 0) {
            m_bQuerying.store(true, std::memory_order_release);
            OnTimer(API_TIMER_CONNECT);
            return;
        }
    }
    CAPISessionFactory::OnRetry(reason);
}

bool CNsSessionFactory::BeginExchange(CChannel* channel) {
    // One exchange at a time; a second channel stays its sender's, who closes it.
    if (channel == nullptr || m_pNsSession != nullptr) return false;
    m_pNsChannel = channel;
    m_pNsSession = new CNsSession(m_pReactor, channel);
    // The session is registered with the reactor before the callback is set; the parser, ended
    // flag and answering server are reset for each exchange.
    m_pReactor->RegisterIO(m_pNsSession);
    m_pNsSession->RegisterHandler(this);
    m_nExchanges.fetch_add(1, std::memory_order_acq_rel);
    m_pNsLocation = nullptr;
    m_bExchangeEnded = false;
    m_Parser.Reset();

    char userInfo[NS_USER_INFO_SIZE];
    int userInfoLength;
    {
        CMutexGuard1 guard(&m_UserInfoLock);
        userInfoLength = m_nUserInfoLength;
        std::memcpy(userInfo, m_UserInfo, sizeof(userInfo));
    }
    if (userInfoLength > 0) {
        CNsPackage* request = new CNsPackage();
        request->ConstructAllocate(NS_SESSION_RECEIVE_SIZE, 0);
        char* body = request->AllocateMax();
        std::memcpy(body, userInfo, static_cast<size_t>(userInfoLength));
        request->Truncate(userInfoLength);
        m_pNsSession->Send(request);
        request->Release();
    }
    // The reply timer runs from the request, so a silent name server ends the exchange after the
    // reply timeout.
    SetTimer(NS_TIMER_REPLY, m_nReplyTimeoutMs);
    return true;
}

void CNsSessionFactory::CloseExchange() {
    KillTimer(NS_TIMER_REPLY);
    // The connecter forgets the channel and the next cycle is asked for (0x2002, param 2).
    if (m_pNsChannel != nullptr) m_pNsManager->OnDisconnect(m_pNsChannel);
    m_pNsChannel = nullptr;
    // The pointer is cleared before Disconnect, which also reaches OnNsSessionDisconnected; chunks
    // still delivered for that session then fail the identity check in HandlePackage.
    if (m_pNsSession != nullptr) {
        CNsSession* session = m_pNsSession;
        m_pNsSession = nullptr;
        session->Disconnect(0);
    }
}

void CNsSessionFactory::EndExchange() {
    // Set first, so HandlePackage refuses any later chunk of this exchange.
    m_bExchangeEnded = true;
    CloseExchange();
    m_pNsLocation = nullptr;
    // A reply that never reached its first header leaves querying on, so the retry that closing
    // asks for schedules another exchange after the retry delay instead of counting a front
    // failure.
    if (m_Parser.HeaderSeen()) m_bQuerying.store(false, std::memory_order_release);
}

void CNsSessionFactory::OnStopped() {
    // The cycle that closing asks for is dropped with the stop.
    CloseExchange();
}

void CNsSessionFactory::OnNsSessionDisconnected(int reason) {
    (void)reason;
    m_pNsSession = nullptr;
}

void CNsSessionFactory::BeginReply() {
    // The old front list is emptied only once a reply has begun, so an exchange that fails earlier
    // keeps the previous fronts.
    GetConnecterManager()->Clear_Connecters();
    m_pNsLocation = m_pNsManager->GetConnectedServiceName();
}

void CNsSessionFactory::TakeFront(const TNsFront& front) {
    char location[NS_LOCATION_SIZE];
    if (!FormatNsFrontLocation(front, m_pNsLocation, location, sizeof(location))) {
        // No location to show: the front is named by its address and port.
        char address[INET6_ADDRSTRLEN] = "";
        inet_ntop(front.ipv6 ? AF_INET6 : AF_INET, front.address, address, sizeof(address));
        std::printf("Name server front skipped: %s%s%s:%d: %s\n", front.ipv6 ? "[" : "", address,
                    front.ipv6 ? "]" : "", front.port,
                    front.ipv6 ? "an IPv6 front cannot be reached through the name server's proxy"
                               : "its location is too long");
        std::fflush(stdout);
        return;
    }
    std::string shown = LocationForDisplay(location);
    CServiceName parsed(location);
    // An IPv4 front needs a nonzero port; the client is created only to see whether any transport
    // takes the scheme, and is deleted at once.
    bool usable = parsed.IsValid() && (parsed.IsIPv6() || parsed.GetPort() != 0);
    if (usable) {
        // A scheme that no transport of this library takes can never connect.
        CClientBase* client = CNetworkFactory::GetInstance()->CreateClient(&parsed);
        usable = client != nullptr;
        delete client;
    }
    if (!usable) {
        std::printf("Name server front skipped: %s\n", shown.c_str());
        std::fflush(stdout);
        return;
    }
    RegisterFront(location);
}

int CNsSessionFactory::HandlePackage(CNsPackage* package, CNsSession* session) {
    if (session != m_pNsSession || m_bExchangeEnded) return -1;
    KillTimer(NS_TIMER_REPLY);
    // Header and cap state are read before feeding, so BeginReply and the cap message each happen
    // at most once per reply.
    bool begun = m_Parser.HeaderSeen();
    bool capped = m_Parser.IsCapped();
    std::vector<TNsFront> fronts;
    m_Parser.Feed(reinterpret_cast<const unsigned char*>(package->Address()),
                  static_cast<size_t>(package->Length()), &fronts);
    if (!begun && m_Parser.HeaderSeen()) BeginReply();
    // BeginReply has already run, so even the first chunk's fronts land in the emptied list.
    for (const TNsFront& front : fronts) TakeFront(front);
    if (!capped && m_Parser.IsCapped()) {
        std::printf("Name server reply: more than %d fronts or %d groups, the rest is ignored\n",
                    NS_MAX_FRONTS_PER_REPLY, NS_MAX_GROUPS_PER_REPLY);
        std::fflush(stdout);
    }
    if (m_Parser.AtReplyEnd()) {
        EndExchange();
        // The session is closed: no further read on it.
        return -1;
    }
    // Each chunk that leaves the reply incomplete restarts the reply timeout.
    SetTimer(NS_TIMER_REPLY, m_nReplyTimeoutMs);
    return 0;
}
