// CNsSessionFactory: the front connector with a name-server client built in. An application that
// registers name servers instead of fronts gets its front list from them: in name-server mode a
// connect cycle first connects a name server (through the connector thread, as fronts are,
// directly, over TLS or through a SOCKS proxy), sends it the registered user-information record,
// reads the reply's groups of front addresses, replaces the front list with them and only then
// lets the front connector connect fronts. Every failed cycle, lost front session and the end of
// each successful exchange count one; every third count asks the name servers again. A failed
// exchange is repeated after the retry delay (5 s).
//
// The derived class (the session engine) implements RegisterFront and CreateSession.
//
// Threads: the exchange runs on the owner's reactor thread (the engine's) as a non-blocking
// session, so no reactor thread waits for a name server; connects run on the connector thread.
// The front list is replaced on the owner's reactor thread while the front manager is idle (a
// re-query starts only from the end of a cycle). The querying flag and the failure counter are
// atomics so that other threads may watch them.
#ifndef QOMET_NAMESERVER_NSSESSIONFACTORY_H
#define QOMET_NAMESERVER_NSSESSIONFACTORY_H

#include <atomic>

#include "channelprotocol/FrontConnector.h"
#include "nameserver/NsReplyParser.h"
#include "nameserver/NsSession.h"

// Timer of the exchange: no byte of the reply for this long ends it.
const int NS_TIMER_REPLY = 102;
const int NS_REPLY_TIMEOUT_MS = 3000;
// A failed exchange is tried again after this long.
const int NS_RETRY_DELAY_MS = 5000;
// Every this many counted front failures start a new exchange.
const int NS_REQUERY_EVERY = 3;
// The user-information record sent to a name server is at most this long.
const int NS_USER_INFO_SIZE = 64;

class CNsSessionFactory : public CAPISessionFactory, public CNsSessionCallback {
public:
    CNsSessionFactory(CReactor* reactor, int maxSessions);
    // Stops the connector, ends an exchange under way, then deletes the name servers.
    ~CNsSessionFactory() override;

    // Sets name-server mode for good and adds a name server; false, with a message, when the
    // location is malformed. Before Start.
    bool RegisterNameServer(const char* location);
    // The bytes sent to every name server (at most 64; longer is cut there). Any thread: the
    // next exchange sends them.
    void RegisterUlkaUserInfo(const char* record, int length);
    // Adds one front found in a reply (owner's reactor thread). The derived class adds it to the
    // front connector; the session engine's one RegisterFront serves its application and this
    // client alike.
    virtual void RegisterFront(char* location) = 0;

    // Timer 100 while querying: asks a name server (unless an exchange runs, or the connector
    // thread does not run: see ConnectorThreadRuns); timer 102: ends the exchange. Everything
    // else is the front connector's.
    void OnTimer(int nIDEvent) override;
    // 0x2003 while querying: the channel is a name server's. Everything else is the front
    // connector's.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;

    // One chunk of the reply; each chunk is taken exactly once (0), -1 once the exchange ended
    // so that the closed session reads no more.
    int HandlePackage(CNsPackage* package, CNsSession* session) override;
    void OnNsSessionDisconnected(int reason) override;

    bool IsNameServerMode() const { return m_bNsMode.load(std::memory_order_acquire); }
    bool IsQuerying() const { return m_bQuerying.load(std::memory_order_acquire); }
    int GetFrontFailures() const { return m_nFrontFailures.load(std::memory_order_acquire); }
    // Exchanges begun (a name server's channel taken) so far.
    int GetExchangeCount() const { return m_nExchanges.load(std::memory_order_acquire); }
    CAPIConnecterManager* GetNameServerManager() { return m_pNsManager; }

    // Shorter waits for tests; before Start.
    void SetReplyTimeout(int ms) { m_nReplyTimeoutMs = ms; }
    void SetRetryDelay(int ms) { m_nRetryDelayMs = ms; }

protected:
    // In name-server mode every retry, whether asked for by 0x2002 or by a lost front session,
    // counts towards the next exchange; while querying, a failed exchange is tried again after
    // the retry delay. A retry during a stop counts nothing.
    void OnRetry(DWORD reason) override;
    void OnStopped() override;

private:
    // Takes the name server's channel: session, request, reply timer. True when taken.
    bool BeginExchange(CChannel* channel);
    // Stops the reply timer, lets the name-server connecter forget the channel and closes the
    // session, if any.
    void CloseExchange();
    // Ends the exchange (timer 102, or a complete reply): the channel is forgotten, the session
    // closed; querying ends when the reply had begun.
    void EndExchange();
    // The first group header arrived: the front list is emptied and the answering name server
    // noted (its proxy part is every front's).
    void BeginReply();
    // Registers the front of one record, or says with one line why it is left out.
    void TakeFront(const TNsFront& front);

    // constant after construction
    CAPIConnecterManager* m_pNsManager;  // owned, on the connector reactor

    std::atomic<bool> m_bNsMode;
    std::atomic<bool> m_bQuerying;
    std::atomic<int> m_nFrontFailures;
    std::atomic<int> m_nExchanges;

    // owner's reactor thread
    CNsSession* m_pNsSession;     // the exchange's session (owned by the reactor), or null
    CChannel* m_pNsChannel;       // its channel, to be forgotten by the name-server connecter
    CServiceName* m_pNsLocation;  // the name server that answered (its connecter's), or null
    bool m_bExchangeEnded;        // the exchange in HandlePackage's call has ended
    CNsReplyParser m_Parser;
    int m_nReplyTimeoutMs;
    int m_nRetryDelayMs;

    // guarded by m_UserInfoLock (application threads register, the owner's reactor sends)
    char m_UserInfo[NS_USER_INFO_SIZE];
    int m_nUserInfoLength;
    CMutex m_UserInfoLock;
};

#endif
