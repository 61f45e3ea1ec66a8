// CTestFront: a local front for tests and for trying the client stack by hand. It listens on a
// loopback port, accepts any number of clients and runs, per connection, the project's own
// session stack in the front's role (CMOXLSession: channel protocol, framing with heartbeats,
// compression, package protocol). It answers requests by a script (a table by TID, or a
// callback), publishes topic flows as numbered sequence series, sends numbered packages on
// demand, and misbehaves on purpose: closes, goes silent, stops reading, and puts raw bytes on a
// connection (malformed frames or packages, frames split or merged across writes).
//
// Threads: the front runs its own reactor thread; every session, the listener and the script run
// there. The public operations may be called from any thread, and all but the waits also from
// inside the script: those that touch a connection are handed to the reactor thread and waited
// for. What the front observed (clients, received packages, end reasons) is guarded by m_mutex;
// the counters are atomic.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_TESTFRONT_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_TESTFRONT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FrontPackage.h"
#include "Wait.h"
#include "event/SelectReactor.h"

class CCachedFlow;
class CChannel;
class CServiceName;

namespace testfront {

class CFrontClient;
class CFrontConversation;
class CFrontListener;

// Answers one request: the packages to send back. Runs on the front's reactor thread.
typedef std::function<std::vector<TFrontPackage>(int client, const TFrontPackage& request)> TScript;
// Receives one line per connection event (accepted, ended, warned). Reactor thread.
typedef std::function<void(const std::string& line)> TLog;

// One received package and the connection it came on (clients are numbered from 0 in the order
// they were accepted).
struct TReceived {
    int client;
    TFrontPackage package;
};

class CTestFront {
public:
    CTestFront();
    // Stops the front.
    ~CTestFront();
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    // Listens on 127.0.0.1:port (0: a free port, see GetPort) and starts the reactor thread.
    // False when the port cannot be bound or the front was started before (a front runs once).
    bool Start(int port = 0);
    // Ends every connection (reason 0), stops and joins the reactor thread. The recorded
    // observations stay readable.
    void Stop();
    // The port listened on; 0 before Start.
    int GetPort() const { return m_nPort.load(); }

    // ---- Set-up (any time; applies to what comes after)

    // On a request of this TID, answer with these packages. Each reply takes the request's
    // RequestId; a reply of series s > 0 is numbered with the connection's next number of s.
    // Replies leave in order; one that the connection refuses (a slow reader filled its send
    // cache) waits, with every reply after it, until the cache has room again.
    void OnRequest(DWORD tid, std::vector<TFrontPackage> replies);
    // Asked for the requests whose TID has no table entry; its replies are sent as above.
    void SetScript(TScript script);
    // The compression method of the packages the front sends on connections accepted later
    // (3, zero-run, by default; 0 sends them uncompressed).
    void SetCompressMethod(unsigned char method) { m_nCompressMethod = method; }
    // Keep every received package for Received (the default); off, they are only counted.
    void SetRecording(bool record) { m_bRecording = record; }
    void SetLog(TLog log);
    // Speaks the engine's session conversation (handshake, authentication, login) by the
    // conversation, before the table and the script are asked. Set before Start; not owned, it
    // outlives the front. With a conversation the topics are kept as logs (see Publish).
    void SetConversation(CFrontConversation* conversation) { m_pConversation = conversation; }
    // Forget each connection once its session is gone (ended and deleted): its client record
    // and received packages are freed (IsConnected false, EndReason -1, ClientsKept down by
    // one), then forget(client) runs, for the owner to free what it keeps of the client: on the
    // reactor thread, or on Stop's caller for a session deleted once the thread has ended. For a
    // front that serves sessions without end; by default every client is kept for the tests to
    // look at. Set before Start.
    void SetForgetEnded(std::function<void(int client)> forget) { m_Forget = std::move(forget); }

    // Runs fn on the reactor thread once the work at hand is done. From the script: after the
    // request's replies went out, so that what fn sends or publishes follows them (a front's
    // order return after its reply). Before Start and after Stop it runs at once.
    void RunLater(std::function<void()> fn);

    // ---- Sending (false when the client is not connected)

    // Sends the package as given (series and sequence number unchanged).
    bool Send(int client, const TFrontPackage& package);
    // Sends the package numbered with the connection's next number of its series; a package
    // the connection refuses takes no number.
    bool SendNumbered(int client, const TFrontPackage& package);
    // Sends the packages as given, in order, in one pass of the reactor thread, up to the first
    // that the connection refuses (its send cache is full): the count sent, or -1 when the
    // client is not connected. current, when given, is asked on the reactor thread first: false
    // sends nothing (0), so that a batch made before a script's change never follows it.
    int SendBatch(int client, const std::vector<TFrontPackage>& packages,
                  const std::function<bool()>& current = nullptr);
    // Appends the package to the topic of the series. Without a conversation every connection
    // publishes every topic from its first record, so each client sees the topic numbered 1, 2,
    // ... in order. With one, the topic is a log numbered 1, 2, ... (jumping where SkipNumbers
    // asked), sent to a client from the number its accepted login asked for: SequenceNo n > 0
    // sends the records numbered above n; 0 every record, after a dissemination notice (0xf102 on
    // series 0) that moves the client's count to 0; -1 only records published later, after a
    // notice that moves the client's count to the log's last number; -2 (or any other negative)
    // nothing. One notice behind the login reply carries the moves of all the login's topics.
    void Publish(WORD series, const TFrontPackage& package);
    // Conversation topics: the next record published on the series is numbered count higher
    // than the one after the last (a gap in the series' numbers).
    void SkipNumbers(WORD series, DWORD count);
    // Conversation topics: a new trading day. Later login replies carry the day; the topic logs
    // are emptied and numbered from 1 again, and no client receives topics until it logs in
    // again.
    void NewTradingDay(const std::string& day);
    // Conversation topics: tells the client (0xf102 on series 0, one dissemination record) that
    // its count of the series is now sequenceNo, and goes on sending the series' records
    // numbered above it. False when the client is not connected.
    bool MoveTopic(int client, WORD series, int sequenceNo);

    // ---- Misbehaviour (false when the client is not connected)

    // Ends the connection in order: what is queued is written, then the socket is closed.
    bool Close(int client);
    // Sends nothing more on the connection: no replies, no publication, no keep-alives. Reading
    // goes on.
    bool GoSilent(int client);
    // Stops (true) or resumes (false) reading the connection; sending goes on.
    bool StopReading(int client, bool stop);
    // Puts the bytes on the connection as they are, below the framing layer, in writes of the
    // chunk sizes (used in turn; none: one write), pausing pauseUs between writes. Nothing else
    // is sent on the connection meanwhile.
    bool SendRaw(int client, const TBytes& bytes, const std::vector<int>& chunks = {},
                 int pauseUs = 300);

    // ---- Observation

    // Connections accepted so far.
    int ClientCount() const;
    // Clients whose record is kept: every one, unless SetForgetEnded.
    int ClientsKept() const;
    bool IsConnected(int client) const;
    // The reason the connection ended with; -1 while it is up (or for an unknown client).
    int EndReason(int client) const;
    // The received packages in order of arrival: of one client, or of all (client -1).
    std::vector<TFrontPackage> Received(int client = -1) const;
    std::vector<TReceived> ReceivedAll() const;
    // Packages and package-protocol bytes (headers included) received, on all connections.
    long long ReceivedCount() const { return m_nReceivedCount.load(); }
    long long ReceivedBytes() const { return m_nReceivedBytes.load(); }

    // Bounded waits; true when the condition held in time.
    bool WaitForClients(int count, int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForReceived(long long count, int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForEnd(int client, int timeoutMs = testsupport::kPatienceMs) const;

    // ---- Called by the front's own parts on the reactor thread

    void OnAccepted(CChannel* channel);
    void OnPackage(CFrontClient* client, CMOXLPackage* package);
    void OnEnded(CFrontClient* client, int reason);
    // The client's session was deleted: with SetForgetEnded the client goes.
    void OnSessionDeleted(CFrontClient* client);
    void OnWarning(CFrontClient* client, int param);
    void OnUnsendable(CFrontClient* client, DWORD tid);
    // Conversation topics: sends each of the client's series the log records above its cursor,
    // up to the first the connection refuses; nothing while replies wait (they go first).
    void DeliverTopics(CFrontClient* client);

private:
    // Runs fn on the reactor thread (at once when called there, or while it does not run) and
    // waits for it.
    void RunOnReactor(const std::function<void()>& fn);
    // Runs fn with the live connection of the client on the reactor thread; false when none.
    bool WithClient(int client, const std::function<void(CFrontClient*)>& fn);
    void Log(const std::string& line);
    void Notify();
    // The client of the number, null when none or forgotten. Under m_mutex or on the reactor
    // thread.
    CFrontClient* FindClient(int client) const;
    // Conversation topics, reactor thread: starts the client's series by its login's resume
    // records.
    void StartTopics(CFrontClient* client, const std::map<WORD, int>& resume);

    // Constant while the reactor runs.
    CSelectReactor m_reactor;
    std::unique_ptr<CServiceName> m_pLocation;
    CFrontListener* m_pListener;  // owned
    CEventHandler* m_pControl;    // owned: runs the functions handed to the reactor thread
    std::atomic<int> m_nPort;
    std::atomic<bool> m_bRunning;
    std::atomic<unsigned char> m_nCompressMethod;
    std::atomic<bool> m_bRecording;

    CFrontConversation* m_pConversation = nullptr;  // constant while the reactor runs
    std::function<void(int)> m_Forget;              // constant while the reactor runs

    // Reactor thread only.
    std::map<WORD, CCachedFlow*> m_Topics;  // owned
    // Conversation topics: the records with their numbers, and the last number given.
    std::map<WORD, std::vector<TFrontPackage>> m_TopicLog;
    std::map<WORD, DWORD> m_TopicLast;

    std::atomic<long long> m_nReceivedCount;
    std::atomic<long long> m_nReceivedBytes;
    // True while a table entry or a script exists: requests must then be decoded.
    std::atomic<bool> m_bScripted;

    // Guarded by m_mutex; m_changed is signalled on every change.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // By client number; numbers are never reused. Changed on the reactor thread only.
    std::map<int, std::unique_ptr<CFrontClient>> m_Clients;
    int m_nAccepted = 0;
    std::vector<TReceived> m_Received;
    std::map<DWORD, std::vector<TFrontPackage>> m_Rules;
    TScript m_Script;
    TLog m_Log;
};

}  // namespace testfront

#endif
