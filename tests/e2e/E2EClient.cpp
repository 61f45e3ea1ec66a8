/*
 * Implements the end-to-end test client. The constructor readies the dialog flow, the one request
 * package, a control handler and four subscribers on a reactor driven by a fake clock. Connect
 * wires a TCP session to them and starts the reactor thread. Reactor-thread callbacks record what
 * arrives under m_mutex and wake m_changed, which the bounded waits block on. Send and IsWriteBusy
 * reach the session only through m_pSendSession under m_sendMutex, which the disconnect callback
 * clears; the destructor disconnects on the reactor thread, waits for deletion, then stops the
 * reactor.
 */
#include "E2EClient.h"

#include <chrono>
#include <string>

#include "datastruct/CachedFlow.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpNetworkFactory.h"

using testfront::TFrontPackage;

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_e2eTcpTransport = &CTcpNetworkFactory::m_instance;

namespace e2e {

namespace {

const int kFlowBlock = 8192;

}  // namespace

// Counts and records every package its subscribe endpoint hands it, without a check of its own,
// so that the tests see exactly what the endpoint let through. Reactor thread.
class CE2ESubscriber : public CMOXLSubscriber {
public:
    CE2ESubscriber(CE2EClient* client, WORD series) : m_pClient(client), m_nSeries(series) {}
    // A new phase restarts the count, so GetReceivedCount reports only packages taken since the
    // session last set the phase; the phase number itself is ignored.
    void SetCommPhaseNo(WORD phase) override {
        (void)phase;
        m_nCount = 0;
    }
    WORD GetSequenceSeries() override { return m_nSeries; }
    DWORD GetReceivedCount() override { return m_nCount; }
    void HandleMessage(CMOXLPackage* package) override {
        // Counted before forwarding, so the count the endpoint reads back already includes this
        // package.
        m_nCount++;
        m_pClient->OnTaken(m_nSeries, package);
    }

private:
    CE2EClient* m_pClient;
    WORD m_nSeries;
    DWORD m_nCount = 0;
};

// Tells its client when it is deleted.
class CE2ESession : public CMOXLSession {
public:
    CE2ESession(CReactor* reactor, CChannel* channel, CE2EClient* client)
        : CMOXLSession(reactor, channel), m_pClient(client) {}
    // OnDeleted clears m_pSession and wakes WaitForDeleted, which is how the destructor learns
    // that the reactor freed the session.
    ~CE2ESession() override { m_pClient->OnDeleted(); }

private:
    CE2EClient* m_pClient;
};

CE2EClient::CE2EClient()
    : m_pDialog(new CCachedFlow(false, 0, kFlowBlock)),
      m_pSession(nullptr),
      m_pRequest(CMOXLPackage::CreatePackage(1000)),
      m_pSendSession(nullptr),
      m_pControl(new CEventHandler(&m_reactor)),
      m_nEndReason(-1),
      m_bDeleted(false) {
    // Ties the reactor's timers to the fake clock, so Advance moves them instead of real time.
    m_clock.Drive(&m_reactor);
    m_pDialog->SetNotifyThread(&m_reactor);
    // Series 1 to 4 each get a subscriber; packages of any other series reach HandlePackage.
    for (WORD series = 1; series <= 4; series++)
        m_Subscribers.emplace_back(new CE2ESubscriber(this, series));
}

CE2EClient::~CE2EClient() {
    if (m_reactor.IsRunning()) {
        // On the reactor thread, where the session may have ended and been deleted already.
        bool live = false;
        // The check runs on the reactor thread because the session may be deleted there at any
        // moment; reading and disconnecting it from the test thread could touch freed memory.
        m_pControl->RunOnReactor([&] {
            CMOXLSession* session = m_pSession.load();
            live = session != nullptr;
            if (live) session->Disconnect(0);
        });
        // Deletion is signalled from ~CE2ESession via OnDeleted; with no live session there is
        // nothing to wait for.
        if (live) WaitForDeleted();
    }
    if (m_reactor.IsRunning()) {
        m_reactor.Stop(0);
        m_reactor.Join();
    }
    delete m_pSession.load();  // only when the reactor could not delete it
    m_pRequest->Release();
    delete m_pControl;
}

bool CE2EClient::Connect(int port) {
    CServiceName location(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&location);
    if (channel == nullptr) return false;
    // Heartbeat, compression, publication, subscribers, handler and callback are all set and the
    // session registered before m_reactor.Create, so the reactor thread never sees a half-built
    // session.
    auto* session = new CE2ESession(&m_reactor, channel, this);
    session->SetHeartbeatTimeout(120);
    session->SetCompressMethod(3);
    session->Publish(m_pDialog.get(), 1, 0);
    for (auto& subscriber : m_Subscribers) session->RegisterSubscriber(subscriber.get());
    session->RegisterPackageHandler(this);
    session->SetCallback(this);
    m_reactor.RegisterIO(session);
    m_pSession = session;
    {
        std::lock_guard<std::mutex> guard(m_sendMutex);
        m_pSendSession = session;
    }
    return m_reactor.Create();
}

int CE2EClient::Send(const TFrontPackage& package) {
    // The lock covers rewriting the single shared m_pRequest as well as sending it, so two senders
    // cannot interleave. The result is -1 when the session has ended or WritePackage fails.
    std::lock_guard<std::mutex> guard(m_sendMutex);
    CMOXLSession* session = m_pSendSession;
    if (session == nullptr || !testfront::WritePackage(package, m_pRequest)) return -1;
    return session->SendRequestPackage(m_pRequest);
}

void CE2EClient::Queue(const TFrontPackage& package) {
    testfront::TBytes bytes = testfront::PackageBytes(package);
    // Needs no session lock: the flow wakes the reactor through SetNotifyThread, and the session
    // publishes from there.
    m_pDialog->Append(bytes.data(), static_cast<int>(bytes.size()));
}

bool CE2EClient::IsWriteBusy() {
    std::lock_guard<std::mutex> guard(m_sendMutex);
    CMOXLSession* session = m_pSendSession;
    return session != nullptr && session->IsChannelWriteBusy();
}

std::vector<TFrontPackage> CE2EClient::Handled() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_Handled;
}

std::vector<TFrontPackage> CE2EClient::Taken(WORD series) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_Taken.find(series);
    return found == m_Taken.end() ? std::vector<TFrontPackage>() : found->second;
}

int CE2EClient::EndReason() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nEndReason;
}

std::vector<int> CE2EClient::Warnings() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_Warnings;
}

bool CE2EClient::IsDeleted() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bDeleted;
}

bool CE2EClient::WaitUntil(const std::function<bool()>& condition, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs under m_mutex, so the lambdas read the recorded fields directly; at
    // timeout the predicate's last result is returned.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

bool CE2EClient::WaitForHandled(size_t count, int timeoutMs) const {
    return WaitUntil([&] { return m_Handled.size() >= count; }, timeoutMs);
}

bool CE2EClient::WaitForTaken(WORD series, size_t count, int timeoutMs) const {
    return WaitUntil(
        [&] {
            auto found = m_Taken.find(series);
            return found != m_Taken.end() && found->second.size() >= count;
        },
        timeoutMs);
}

bool CE2EClient::WaitForWarnings(size_t count, int timeoutMs) const {
    return WaitUntil([&] { return m_Warnings.size() >= count; }, timeoutMs);
}

bool CE2EClient::WaitForEnd(int timeoutMs) const {
    // -1 is the value meaning the session is still up, set in the constructor.
    return WaitUntil([&] { return m_nEndReason != -1; }, timeoutMs);
}

bool CE2EClient::WaitForDeleted(int timeoutMs) const {
    return WaitUntil([&] { return m_bDeleted; }, timeoutMs);
}

int CE2EClient::HandlePackage(CMOXLPackage* package, CMOXLSession* session) {
    (void)session;
    TFrontPackage received = testfront::ReadPackage(package);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Handled.push_back(std::move(received));
    }
    m_changed.notify_all();
    return 0;
}

void CE2EClient::OnTaken(WORD series, CMOXLPackage* package) {
    TFrontPackage received = testfront::ReadPackage(package);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Taken[series].push_back(std::move(received));
    }
    m_changed.notify_all();
}

void CE2EClient::OnSessionDisconnected(CSession* session, int reason) {
    (void)session;
    {
        // No send starts on the session from here on; one under way has finished.
        std::lock_guard<std::mutex> guard(m_sendMutex);
        m_pSendSession = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_nEndReason = reason;
    }
    m_changed.notify_all();
}

void CE2EClient::OnSessionWarning(CSession* session, int code, int param) {
    (void)session;
    (void)code;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Warnings.push_back(param);
    }
    m_changed.notify_all();
}

void CE2EClient::OnDeleted() {
    // Written outside m_mutex because m_pSession is atomic; the destructor's reactor-thread check
    // and its final delete then see null.
    m_pSession = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bDeleted = true;
    }
    m_changed.notify_all();
}

}  // namespace e2e
