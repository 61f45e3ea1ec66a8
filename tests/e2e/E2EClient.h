// CE2EClient: the client side of an end-to-end test, built as the session engine builds its
// front session: a package session on a TCP channel to the test front, heartbeat timeout 120 s,
// zero-run compression, a dialog flow published as series 1 that wakes the reactor as it fills,
// subscribers of series 1 to 4 (which record what their endpoints hand them), and itself as
// handler of every other package. Its reactor runs on a clock the test advances (the timers and
// the framing layer's heartbeat clock), so that silence is tested without waiting for it.
//
// Threads: the session runs on the client's own reactor thread; Send, Queue and Advance may be
// called from any thread. What the client observed is guarded by m_mutex.
#ifndef QOMET_TESTS_E2E_E2ECLIENT_H
#define QOMET_TESTS_E2E_E2ECLIENT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeClock.h"
#include "FrontPackage.h"
#include "Wait.h"
#include "channelprotocol/Session.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"

class CCachedFlow;

namespace e2e {

class CE2ESubscriber;

class CE2EClient final : public CSessionCallback, public CMOXLSessionCallback {
public:
    CE2EClient();
    // Ends the session in order when it is still up, waits for its deletion, stops the reactor.
    ~CE2EClient();
    CE2EClient(const CE2EClient&) = delete;
    CE2EClient& operator=(const CE2EClient&) = delete;

    // Connects to 127.0.0.1:port, builds the session and starts the reactor thread. False when
    // the connect failed.
    bool Connect(int port);

    // Sends the package at once (SendRequestPackage); the send result, -1 once the session has
    // ended. Any thread.
    int Send(const testfront::TFrontPackage& package);
    // Appends the package to the dialog flow; the session publishes it as series 1.
    void Queue(const testfront::TFrontPackage& package);
    // Moves the reactor's clock on at once: its timers that fall due meanwhile run once.
    void Advance(DWORD seconds) { m_clock.Advance(int64_t(seconds) * 1000); }
    // Bytes wait in the channel's send buffer.
    bool IsWriteBusy();

    // Packages of series without a subscriber, in order of arrival.
    std::vector<testfront::TFrontPackage> Handled() const;
    // Packages the subscriber of the series took, in order.
    std::vector<testfront::TFrontPackage> Taken(WORD series) const;
    // The end reason; -1 while the session is up.
    int EndReason() const;
    // The silent seconds of each heartbeat warning.
    std::vector<int> Warnings() const;
    bool IsDeleted() const;

    // Bounded waits; true when the condition held in time.
    bool WaitForHandled(size_t count, int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForTaken(WORD series, size_t count, int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForWarnings(size_t count, int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForEnd(int timeoutMs = testsupport::kPatienceMs) const;
    bool WaitForDeleted(int timeoutMs = testsupport::kPatienceMs) const;

    // Reactor thread (called by the session and the subscribers).
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override;
    void OnSessionConnected(CSession* session) override { (void)session; }
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int code, int param) override;
    void OnTaken(WORD series, CMOXLPackage* package);
    void OnDeleted();

private:
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) const;

    fakes::CFakeClock m_clock;  // outlives the reactor it drives
    CSelectReactor m_reactor;
    std::unique_ptr<CCachedFlow> m_pDialog;
    std::vector<std::unique_ptr<CE2ESubscriber>> m_Subscribers;
    // The session; null until Connect and once deleted (cleared on the reactor thread).
    std::atomic<CMOXLSession*> m_pSession;

    // Guards the one package of Send and the session senders use, which the session's end
    // clears: a sender holds it from taking the session to the end of its send.
    std::mutex m_sendMutex;
    CMOXLPackage* m_pRequest;      // owned
    CMOXLSession* m_pSendSession;  // null until Connect and once the session has ended
    // Runs functions on the reactor thread; created before it starts, deleted after it ended.
    CEventHandler* m_pControl;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<testfront::TFrontPackage> m_Handled;
    std::map<WORD, std::vector<testfront::TFrontPackage>> m_Taken;
    std::vector<int> m_Warnings;
    int m_nEndReason;
    bool m_bDeleted;
};

}  // namespace e2e

#endif
