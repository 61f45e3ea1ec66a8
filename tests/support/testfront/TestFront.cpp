#include "TestFront.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "LoopbackServer.h"
#include "datastruct/CachedFlow.h"
#include "network/Channel.h"
#include "network/ListenCtrl.h"
#include "network/ServiceName.h"
#include "packageprotocol/MOXLSession.h"
#include "userapi_ka/QometSeries.h"

namespace testfront {

namespace {

// Heartbeat timeout of the front's sessions: as the client's, so both announce 39 s.
const DWORD FRONT_HEARTBEAT_TIMEOUT = 120;
// Block size of a topic flow: the longest record it accepts.
const int FRONT_TOPIC_BLOCK = 8192;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

}  // namespace

// Hands every accepted channel to the front.
class CFrontListener : public CListenCtrl {
public:
    CFrontListener(CReactor* reactor, CServerBase* server, CTestFront* front)
        : CListenCtrl(reactor, server), m_pFront(front) {}
    int OnConnected(CChannel* channel) override {
        m_pFront->OnAccepted(channel);
        return 0;
    }

private:
    CTestFront* m_pFront;
};

// One accepted connection. Its session lives on the reactor thread and deletes itself after its
// end; the client object stays, with what the tests may still ask about.
class CFrontClient final : public CMOXLSessionCallback, public CSessionCallback {
public:
    CFrontClient(CTestFront* front, int index) : m_pFront(front), m_nIndex(index) {}
    ~CFrontClient() {
        if (m_pReply != nullptr) m_pReply->Release();
    }

    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override {
        (void)session;
        m_pFront->OnPackage(this, package);
        return 0;
    }
    void OnSessionConnected(CSession* session) override { (void)session; }
    void OnSessionDisconnected(CSession* session, int reason) override {
        (void)session;
        m_pSession = nullptr;
        m_Waiting.clear();
        m_pFront->OnEnded(this, reason);
    }
    void OnSessionWarning(CSession* session, int code, int param) override {
        (void)session;
        (void)code;
        m_pFront->OnWarning(this, param);
    }

    // Sends one package through the stack; with numbered, on the next number of its series. A
    // number is taken only by a package the connection took: a refused one (the send cache is
    // full) leaves no gap in its series.
    bool Send(const TFrontPackage& package, bool numbered) {
        return Offer(package, numbered) == kSent;
    }
    enum EOffer { kSent, kRefused, kUnwritable };
    EOffer Offer(const TFrontPackage& package, bool numbered) {
        if (m_pSession == nullptr || m_bSilent) return kRefused;
        if (!WritePackage(package, m_pReply)) return kUnwritable;
        const bool counted = numbered && package.series != 0;
        if (counted) m_pReply->SequenceNumber = m_NextNumber[package.series] + 1;
        if (m_pSession->SendRequestPackage(m_pReply) != 0) return kRefused;
        if (counted) m_NextNumber[package.series]++;
        return kSent;
    }

    // Answers a request: the reply goes out numbered behind every reply before it. One that the
    // connection refuses waits, with all that come after it, until SendWaiting finds room, so
    // a slow reader gets every reply in order rather than a gap in its series.
    void Reply(const TFrontPackage& package) {
        if (m_pSession == nullptr || m_bSilent) return;
        m_Waiting.push_back(package);
        SendWaiting();
    }

    // Sends the waiting replies in order up to the first that the connection refuses, then the
    // conversation topics if one of theirs was refused or held back behind the replies. Reactor
    // thread: on every reply and at the start of every reactor pass (the session's GetIds), so what
    // waits leaves as soon as the send cache has drained.
    void SendWaiting() {
        while (!m_Waiting.empty()) {
            if (m_pSession == nullptr || m_bSilent) {
                m_Waiting.clear();
                return;
            }
            const EOffer offer = Offer(m_Waiting.front(), true);
            if (offer == kRefused) return;
            // More fields than a package holds: no room will ever take it.
            if (offer == kUnwritable) m_pFront->OnUnsendable(this, m_Waiting.front().tid);
            m_Waiting.pop_front();
        }
        if (m_bTopicsWaiting && m_pSession != nullptr) {
            m_bTopicsWaiting = false;
            m_pFront->DeliverTopics(this);
        }
    }

    // Reactor thread only.
    CTestFront* m_pFront;
    int m_nIndex;
    CMOXLSession* m_pSession = nullptr;  // null once ended
    CMOXLSession* m_pAlive = nullptr;    // null once deleted
    CMOXLPackage* m_pReply = nullptr;    // owned: every package the front sends goes through it
    std::map<WORD, DWORD> m_NextNumber;  // last number sent, by series
    // Conversation topics the client receives: the last number sent, by series.
    std::map<WORD, DWORD> m_TopicCursor;
    // A topic record was refused or waits behind the replies: deliver again once they are sent.
    bool m_bTopicsWaiting = false;
    bool m_bSilent = false;
    std::deque<TFrontPackage> m_Waiting;  // replies the connection has not taken yet, in order

    // Guarded by the front's m_mutex.
    bool m_bConnected = true;
    int m_nEndReason = -1;
};

// The front's session: forgets itself in its client when it is deleted.
class CFrontSession : public CMOXLSession {
public:
    CFrontSession(CReactor* reactor, CChannel* channel, CFrontClient* client)
        : CMOXLSession(reactor, channel), m_pClient(client) {
        m_pClient->m_pSession = this;
        m_pClient->m_pAlive = this;
    }
    ~CFrontSession() override {
        if (m_pClient->m_pSession == this) m_pClient->m_pSession = nullptr;
        if (m_pClient->m_pAlive == this) m_pClient->m_pAlive = nullptr;
        // Nothing below touches the client: the front may free it now.
        m_pClient->m_pFront->OnSessionDeleted(m_pClient);
    }

    // Every reactor pass first offers the waiting replies to the drained send cache.
    void GetIds(int* pReadId, int* pWriteId) override {
        if (m_pClient->m_pSession == this) m_pClient->SendWaiting();
        CMOXLSession::GetIds(pReadId, pWriteId);
    }

private:
    CFrontClient* m_pClient;
};

CTestFront::CTestFront()
    : m_pListener(nullptr),
      m_pControl(nullptr),
      m_nPort(0),
      m_bRunning(false),
      m_nCompressMethod(3),
      m_bRecording(true),
      m_nReceivedCount(0),
      m_nReceivedBytes(0),
      m_bScripted(false) {}

CTestFront::~CTestFront() {
    Stop();
    for (auto& topic : m_Topics) delete topic.second;
}

bool CTestFront::Start(int port) {
    if (m_pControl != nullptr || m_pLocation != nullptr) return false;
    m_pLocation.reset(new CServiceName(("tcp://127.0.0.1:" + std::to_string(port)).c_str()));
    auto* server = new CLoopbackServer(m_pLocation.get());
    if (!server->IsListening()) {
        delete server;
        return false;
    }
    m_nPort = server->GetPort();
    m_pListener = new CFrontListener(&m_reactor, server, this);
    m_pControl = new CEventHandler(&m_reactor);
    m_reactor.RegisterIO(m_pListener);
    m_bRunning = true;
    m_reactor.Create();
    return true;
}

void CTestFront::Stop() {
    if (!m_bRunning.exchange(false)) return;
    RunOnReactor([this] {
        m_reactor.RemoveIO(m_pListener);
        for (auto& entry : m_Clients)
            if (entry.second->m_pSession != nullptr) entry.second->m_pSession->Disconnect(0);
    });
    // The sessions' deletion events were queued before the stop, so they are handled first.
    m_reactor.Stop(0);
    m_reactor.Join();
    // A deletion that could not be queued is done here, the reactor thread having ended. Each
    // may forget its client: the sessions are gathered first.
    std::vector<CMOXLSession*> alive;
    for (auto& entry : m_Clients)
        if (entry.second->m_pAlive != nullptr) alive.push_back(entry.second->m_pAlive);
    for (CMOXLSession* session : alive) delete session;
    delete m_pListener;
    m_pListener = nullptr;
    delete m_pControl;
    m_pControl = nullptr;
}

void CTestFront::RunOnReactor(const std::function<void()>& fn) {
    // Before Start and after Stop no reactor thread runs: the caller's thread is the only one
    // (a topic published before Start must still reach the clients that log in later).
    if (m_pControl == nullptr) {
        fn();
        return;
    }
    m_pControl->RunOnReactor(fn);
}

void CTestFront::RunLater(std::function<void()> fn) {
    // When the reactor's queue is full it runs now rather than being lost.
    if (m_pControl != nullptr && m_bRunning && m_pControl->PostToReactor(fn)) return;
    RunOnReactor(fn);
}

bool CTestFront::WithClient(int client, const std::function<void(CFrontClient*)>& fn) {
    bool done = false;
    RunOnReactor([&] {
        CFrontClient* front = FindClient(client);
        if (front == nullptr || front->m_pSession == nullptr) return;
        fn(front);
        done = true;
    });
    return done;
}

void CTestFront::OnRequest(DWORD tid, std::vector<TFrontPackage> replies) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_Rules[tid] = std::move(replies);
    m_bScripted = true;
}

void CTestFront::SetScript(TScript script) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_Script = std::move(script);
    m_bScripted = static_cast<bool>(m_Script) || !m_Rules.empty();
}

void CTestFront::SetLog(TLog log) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_Log = std::move(log);
}

bool CTestFront::Send(int client, const TFrontPackage& package) {
    bool sent = false;
    WithClient(client, [&](CFrontClient* c) { sent = c->Send(package, false); });
    return sent;
}

bool CTestFront::SendNumbered(int client, const TFrontPackage& package) {
    bool sent = false;
    WithClient(client, [&](CFrontClient* c) { sent = c->Send(package, true); });
    return sent;
}

int CTestFront::SendBatch(int client, const std::vector<TFrontPackage>& packages,
                          const std::function<bool()>& current) {
    int sent = 0;
    if (!WithClient(client, [&](CFrontClient* c) {
            if (current && !current()) return;
            while (sent < static_cast<int>(packages.size()) &&
                   c->Send(packages[static_cast<size_t>(sent)], false))
                sent++;
        }))
        return -1;
    return sent;
}

void CTestFront::Publish(WORD series, const TFrontPackage& package) {
    if (m_pConversation != nullptr) {
        RunOnReactor([&] {
            TFrontPackage record = package;
            record.series = series;
            record.sequence = ++m_TopicLast[series];
            m_TopicLog[series].push_back(record);
            for (auto& entry : m_Clients)
                if (entry.second->m_pSession != nullptr) DeliverTopics(entry.second.get());
        });
        return;
    }
    TBytes bytes = PackageBytes(package);
    RunOnReactor([&] {
        CCachedFlow*& flow = m_Topics[series];
        if (flow == nullptr) {
            flow = new CCachedFlow(false, 0, FRONT_TOPIC_BLOCK);
            for (auto& entry : m_Clients)
                if (entry.second->m_pSession != nullptr && !entry.second->m_bSilent)
                    entry.second->m_pSession->Publish(flow, series, 0);
        }
        flow->Append(bytes.data(), static_cast<int>(bytes.size()));
    });
}

void CTestFront::SkipNumbers(WORD series, DWORD count) {
    RunOnReactor([&] { m_TopicLast[series] += count; });
}

void CTestFront::NewTradingDay(const std::string& day) {
    if (m_pConversation != nullptr) m_pConversation->SetTradingDay(day);
    RunOnReactor([&] {
        m_TopicLog.clear();
        m_TopicLast.clear();
        for (auto& entry : m_Clients) entry.second->m_TopicCursor.clear();
    });
}

bool CTestFront::MoveTopic(int client, WORD series, int sequenceNo) {
    bool sent = false;
    WithClient(client, [&](CFrontClient* c) {
        CMOXDisseminationField record{};
        record.SequenceSeries = static_cast<short>(series);
        record.SequenceNo = sequenceNo;
        TFrontPackage notice = MakePackage(kTidIntlRtnDissemination);
        AddRecord(notice, record);
        sent = c->Send(notice, false);
        if (sent) {
            c->m_TopicCursor[series] = static_cast<DWORD>(std::max(sequenceNo, 0));
            DeliverTopics(c);
        }
    });
    return sent;
}

void CTestFront::StartTopics(CFrontClient* client, const std::map<WORD, int>& resume) {
    client->m_TopicCursor.clear();
    // A topic asked for from the start (0) or "only new" (-1) starts at 0 or at the log's last
    // number, and the client is told so: its own count may be anything (a count of an earlier
    // run, say), and it takes in only the record numbered one above its count. A topic resumed
    // after a count above 0 starts there unannounced: the client's count is the one it asked
    // for.
    TFrontPackage moves = MakePackage(kTidIntlRtnDissemination);
    for (const auto& entry : resume) {
        WORD series = entry.first;
        int number = entry.second;
        if (series == QOMET_SERIES_DIALOG || series == QOMET_SERIES_QUERY) {
            // The reply series: go on numbering after what the client has.
            if (number >= 0) client->m_NextNumber[series] = static_cast<DWORD>(number);
            continue;
        }
        if (number < -1) continue;
        const DWORD start = number == -1 ? m_TopicLast[series] : static_cast<DWORD>(number);
        client->m_TopicCursor[series] = start;
        if (number > 0) continue;
        CMOXDisseminationField record{};
        record.SequenceSeries = static_cast<short>(series);
        record.SequenceNo = static_cast<int>(start);
        AddRecord(moves, record);
    }
    // The notice goes behind the login reply, which may still wait for room (series 0: it takes
    // no number).
    if (!moves.fields.empty()) client->Reply(moves);
    DeliverTopics(client);
}

void CTestFront::DeliverTopics(CFrontClient* client) {
    // Topic records follow the replies still waiting: SendWaiting delivers them once it has sent
    // the last.
    if (!client->m_Waiting.empty()) {
        client->m_bTopicsWaiting = client->m_pSession != nullptr && !client->m_bSilent;
        return;
    }
    for (auto& cursor : client->m_TopicCursor) {
        auto log = m_TopicLog.find(cursor.first);
        if (log == m_TopicLog.end()) continue;
        for (const TFrontPackage& record : log->second) {
            if (record.sequence <= cursor.second) continue;
            if (!client->Send(record, false)) {
                client->m_bTopicsWaiting = client->m_pSession != nullptr && !client->m_bSilent;
                return;
            }
            cursor.second = record.sequence;
        }
    }
}

bool CTestFront::Close(int client) {
    return WithClient(client, [](CFrontClient* c) { c->m_pSession->Disconnect(0); });
}

bool CTestFront::GoSilent(int client) {
    return WithClient(client, [](CFrontClient* c) {
        c->m_bSilent = true;
        c->m_Waiting.clear();
        c->m_pSession->GetXMPProtocol()->EnableHeartbeat(false);
        c->m_pSession->GetMOXLProtocol()->Clear();
    });
}

bool CTestFront::StopReading(int client, bool stop) {
    return WithClient(client, [stop](CFrontClient* c) { c->m_pSession->SuspendRead(stop); });
}

bool CTestFront::SendRaw(int client, const TBytes& bytes, const std::vector<int>& chunks,
                         int pauseUs) {
    return WithClient(client, [&](CFrontClient* c) {
        size_t at = 0;
        size_t turn = 0;
        while (at < bytes.size()) {
            size_t size = bytes.size() - at;
            if (!chunks.empty()) {
                int chunk = chunks[turn++ % chunks.size()];
                if (chunk > 0 && static_cast<size_t>(chunk) < size)
                    size = static_cast<size_t>(chunk);
            }
            CPackage piece;
            piece.SetData(const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + at)),
                          static_cast<int>(size));
            {
                CMutexGuard1 guard(c->m_pSession->GetSendLock());
                c->m_pSession->GetChannelProtocol()->Push(&piece, nullptr);
            }
            at += size;
            if (at < bytes.size() && pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
        }
    });
}

int CTestFront::ClientCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nAccepted;
}

int CTestFront::ClientsKept() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_Clients.size());
}

bool CTestFront::IsConnected(int client) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    const CFrontClient* found = FindClient(client);
    return found != nullptr && found->m_bConnected;
}

int CTestFront::EndReason(int client) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    const CFrontClient* found = FindClient(client);
    return found != nullptr ? found->m_nEndReason : -1;
}

CFrontClient* CTestFront::FindClient(int client) const {
    auto found = m_Clients.find(client);
    return found != m_Clients.end() ? found->second.get() : nullptr;
}

std::vector<TFrontPackage> CTestFront::Received(int client) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<TFrontPackage> packages;
    for (const TReceived& received : m_Received)
        if (client < 0 || received.client == client) packages.push_back(received.package);
    return packages;
}

std::vector<TReceived> CTestFront::ReceivedAll() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_Received;
}

bool CTestFront::WaitForClients(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_nAccepted >= count; });
}

bool CTestFront::WaitForReceived(long long count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_nReceivedCount.load() >= count; });
}

bool CTestFront::WaitForEnd(int client, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const CFrontClient* found = FindClient(client);
        // A forgotten client has ended.
        return client >= 0 && client < m_nAccepted && (found == nullptr || !found->m_bConnected);
    });
}

void CTestFront::Notify() {
    // Taking the lock orders the change before a waiter's check of its condition.
    { std::lock_guard<std::mutex> guard(m_mutex); }
    m_changed.notify_all();
}

void CTestFront::Log(const std::string& line) {
    TLog log;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        log = m_Log;
    }
    if (log) log(line);
}

void CTestFront::OnAccepted(CChannel* channel) {
    int index;
    CFrontClient* client;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        index = m_nAccepted++;
        client = new CFrontClient(this, index);
        m_Clients[index].reset(client);
    }
    auto* session = new CFrontSession(&m_reactor, channel, client);
    client->m_pReply = session->CreatePackage();
    session->SetCompressMethod(m_nCompressMethod);
    session->SetHeartbeatTimeout(FRONT_HEARTBEAT_TIMEOUT);
    session->RegisterPackageHandler(client);
    session->SetCallback(client);
    for (auto& topic : m_Topics) session->Publish(topic.second, topic.first, 0);
    m_reactor.RegisterIO(session);
    m_changed.notify_all();  // the client was added under the lock
    Log("client " + std::to_string(index) + " connected from " + channel->GetRemoteName());
}

void CTestFront::OnPackage(CFrontClient* client, CMOXLPackage* package) {
    m_nReceivedBytes.fetch_add(package->Length() + MOXL_HEADER_LENGTH);
    // Counting alone decodes nothing, so that a front used for measuring adds no work per
    // package beyond the stack's own.
    bool recording = m_bRecording;
    if (!recording && !m_bScripted) {
        m_nReceivedCount.fetch_add(1);
        Notify();
        return;
    }
    TFrontPackage request = ReadPackage(package);
    std::vector<TFrontPackage> replies;
    TScript script;
    TConversationAnswer answer;
    bool conversed =
        m_pConversation != nullptr && m_pConversation->Answer(client->m_nIndex, request, &answer);
    if (conversed) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (recording) m_Received.push_back(TReceived{client->m_nIndex, request});
            m_nReceivedCount.fetch_add(1);
        }
        m_changed.notify_all();
        Log("client " + std::to_string(client->m_nIndex) + " request " + RequestName(request.tid) +
            " answered by the conversation");
        for (const TFrontPackage& reply : answer.replies) client->Reply(reply);
        if (answer.loggedIn) StartTopics(client, answer.resume);
        return;
    }
    {
        // Counted together with the recording, so that a waiter for the count finds it recorded.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (recording) m_Received.push_back(TReceived{client->m_nIndex, request});
        m_nReceivedCount.fetch_add(1);
        auto rule = m_Rules.find(request.tid);
        if (rule != m_Rules.end())
            replies = rule->second;
        else
            script = m_Script;
    }
    m_changed.notify_all();
    if (script) replies = script(client->m_nIndex, request);
    for (TFrontPackage& reply : replies) {
        reply.requestId = request.requestId;
        client->Reply(reply);
    }
}

void CTestFront::OnEnded(CFrontClient* client, int reason) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        client->m_bConnected = false;
        client->m_nEndReason = reason;
    }
    m_changed.notify_all();
    Log("client " + std::to_string(client->m_nIndex) + " ended, reason " +
        Hex(static_cast<unsigned>(reason)));
}

void CTestFront::OnSessionDeleted(CFrontClient* client) {
    if (!m_Forget) return;
    const int index = client->m_nIndex;
    std::unique_ptr<CFrontClient> gone;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_Clients.find(index);
        if (found == m_Clients.end()) return;
        gone = std::move(found->second);
        m_Clients.erase(found);
        m_Received.erase(std::remove_if(m_Received.begin(), m_Received.end(),
                                        [index](const TReceived& r) { return r.client == index; }),
                         m_Received.end());
    }
    m_changed.notify_all();
    m_Forget(index);
}

void CTestFront::OnUnsendable(CFrontClient* client, DWORD tid) {
    Log("client " + std::to_string(client->m_nIndex) + " reply " + Hex(tid) +
        " dropped: more than a package holds");
}

void CTestFront::OnWarning(CFrontClient* client, int param) {
    Log("client " + std::to_string(client->m_nIndex) + " silent for " + std::to_string(param) +
        " s");
}

}  // namespace testfront
