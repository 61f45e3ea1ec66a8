// A client package session on a reactor thread of its own, connected to a loopback port and set
// up as the engine sets up its sessions (120-second heartbeat timeout, zero-run compression),
// for tests and benchmarks that drive the stack without the engine.
//
// Connect and Close run on the owning (test) thread; the session lives on the reactor thread,
// which ends it on Close (or destruction) with an orderly disconnect and deletes it there.
#ifndef QOMET_TESTS_TESTFRONT_CLIENTSESSION_H
#define QOMET_TESTS_TESTFRONT_CLIENTSESSION_H

#include <atomic>

#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"

namespace testfront {

class CClientSession {
public:
    CClientSession() = default;
    ~CClientSession() { Close(); }
    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    // Connects to 127.0.0.1:port, registers the subscriber and the package handler (when given),
    // publishes queue (when given) as series 1 with this session's reactor as its notify
    // reactor, as the engine queues its requests, and starts the reactor thread. False when the
    // connection or the thread could not be had.
    bool Connect(int port, CMOXLSubscriber* subscriber = nullptr,
                 CMOXLSessionCallback* handler = nullptr, CCachedFlow* queue = nullptr);
    // Ends the session (Disconnect(0) on its reactor), waits for its deletion, stops and joins
    // the reactor and releases the package. Idempotent.
    void Close();

    // Valid between Connect and Close.
    CMOXLSession* Session() const { return m_pSession; }
    // A package of the session's headroom, for SendRequestPackage.
    CMOXLPackage* Package() const { return m_pPackage; }
    CSelectReactor* Reactor() { return &m_reactor; }

private:
    // Notes its deletion for Close.
    class CNotedSession : public CMOXLSession {
    public:
        CNotedSession(CReactor* reactor, CChannel* channel, std::atomic<bool>* deleted)
            : CMOXLSession(reactor, channel), m_pDeleted(deleted) {}
        ~CNotedSession() override { *m_pDeleted = true; }

    private:
        std::atomic<bool>* m_pDeleted;
    };

    CSelectReactor m_reactor;
    std::atomic<bool> m_bDeleted{false};
    CMOXLSession* m_pSession = nullptr;
    CMOXLPackage* m_pPackage = nullptr;
};

}  // namespace testfront

#endif
