/*
 * Connects a client package session over loopback on its own reactor, and tears it down. The
 * session sets m_bDeleted from its destructor, and Close polls that flag so that the reactor
 * thread ends the session before the reactor is stopped.
 */
#include "ClientSession.h"

#include <string>
#include <thread>

#include "network/NetworkFactory.h"
#include "network/ServiceName.h"

namespace testfront {

bool CClientSession::Connect(int port, CMOXLSubscriber* subscriber, CMOXLSessionCallback* handler,
                             CCachedFlow* queue) {
    CServiceName location(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&location);
    if (channel == nullptr) return false;
    // Cleared before the session exists, so that a flag left true by an earlier session cannot let
    // Close skip its wait.
    m_bDeleted = false;
    m_pSession = new CNotedSession(&m_reactor, channel, &m_bDeleted);
    m_pSession->SetHeartbeatTimeout(120);
    m_pSession->SetCompressMethod(3);
    if (subscriber != nullptr) m_pSession->RegisterSubscriber(subscriber);
    if (handler != nullptr) m_pSession->RegisterPackageHandler(handler);
    if (queue != nullptr) {
        queue->SetNotifyThread(&m_reactor);
        m_pSession->Publish(queue, 1, 0);
    }
    m_reactor.RegisterIO(m_pSession);
    m_pPackage = m_pSession->CreatePackage();
    return m_reactor.Create();
}

void CClientSession::Close() {
    if (m_pSession != nullptr) {
        if (m_reactor.IsRunning()) {
            m_pSession->Disconnect(0);  // ended and deleted on the reactor thread
            while (!m_bDeleted) std::this_thread::yield();
            m_reactor.Stop(0);
            m_reactor.Join();
        }
        // When the reactor never ran, as after a failed Create, no thread deleted the session, so
        // it is deleted here.
        if (!m_bDeleted) delete m_pSession;
        m_pSession = nullptr;
    }
    if (m_pPackage != nullptr) {
        m_pPackage->Release();
        m_pPackage = nullptr;
    }
}

}  // namespace testfront
