// The session engine's stand-in for the end-to-end tests: the front connector with the
// name-server client, setting up each front session as the engine does (120-second heartbeat
// timeout, zero-run compression) and recording what it sees. Sessions and callbacks run on the
// owner's reactor thread; what it saw is guarded by m_mutex.
#ifndef QOMET_TESTS_E2E_ENGINESTANDIN_H
#define QOMET_TESTS_E2E_ENGINESTANDIN_H

#include <mutex>
#include <string>
#include <vector>

#include "TestFront.h"
#include "Wait.h"
#include "nameserver/NsSessionFactory.h"
#include "packageprotocol/MOXLSession.h"

namespace e2e {

class CEngineStandIn : public CNsSessionFactory, public CMOXLSessionCallback {
public:
    using CNsSessionFactory::HandlePackage;

    explicit CEngineStandIn(CReactor* reactor) : CNsSessionFactory(reactor, 1) {}
    ~CEngineStandIn() override { Stop(); }

    // A front found by a name server joins the front connector's list.
    void RegisterFront(char* location) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_Fronts.push_back(location);
        }
        RegisterConnecter(location);
    }
    std::vector<std::string> Fronts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Fronts;
    }

    CSession* CreateSession(CChannel* channel, bool fromListener) override {
        (void)fromListener;
        auto* session = new CMOXLSession(GetReactor(), channel);
        session->SetHeartbeatTimeout(120);
        session->SetCompressMethod(3);
        session->RegisterPackageHandler(this);
        return session;
    }
    void OnSessionConnected(CSession* session) override {
        CAPISessionFactory::OnSessionConnected(session);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pCurrent = static_cast<CMOXLSession*>(session);
        m_nConnected++;
    }
    void OnSessionDisconnected(CSession* session, int reason) override {
        CAPISessionFactory::OnSessionDisconnected(session, reason);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pCurrent = nullptr;
        m_Reasons.push_back(reason);
    }
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override {
        (void)session;
        testfront::TFrontPackage received = testfront::ReadPackage(package);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Replies.push_back(received);
        return 0;
    }

    // Sends on the current session under the lock that its end takes, so that it cannot end
    // meanwhile.
    int Send(const testfront::TFrontPackage& package) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pCurrent == nullptr) return -1;
        CMOXLPackage* request = m_pCurrent->CreatePackage();
        testfront::WritePackage(package, request);
        int result = m_pCurrent->SendRequestPackage(request);
        request->Release();
        return result;
    }
    int Connected() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_nConnected;
    }
    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Reasons;
    }
    std::vector<testfront::TFrontPackage> Replies() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Replies;
    }

private:
    std::mutex m_mutex;
    CMOXLSession* m_pCurrent = nullptr;
    int m_nConnected = 0;
    std::vector<int> m_Reasons;
    std::vector<testfront::TFrontPackage> m_Replies;
    std::vector<std::string> m_Fronts;
};

}  // namespace e2e

#endif
