// What the engine's end-to-end tests share: a callback object that records every callback it
// gets as one line of text, the session conversation of a local test front, and the start of an
// engine against a front on loopback.
#ifndef QOMET_TESTS_USERAPI_KA_ENGINETESTSUPPORT_H
#define QOMET_TESTS_USERAPI_KA_ENGINETESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "IntakeTestSupport.h"
#include "QometMoxlUserApi.h"
#include "TestFront.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

namespace enginetest {

using testsupport::WaitFor;

// Records every callback as one line; callbacks run on the engine's reactor thread.
class CRecordingSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { Add("connected"); }
    void OnFrontDisconnected(int reason) override {
        int result = api != nullptr ? api->ReqOrderInsert(&order, 99) : 0;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            hook = m_onDisconnected;
        }
        if (hook) hook();
        Add("disconnected " + std::to_string(reason) + " request " + std::to_string(result));
    }
    void OnRspError(CQometMoxlRspInfoField* info, int requestId, bool last) override {
        Add("error " + (info ? std::to_string(info->ErrorID) + " " + info->ErrorMsg : "null") +
            " " + std::to_string(requestId) + " " + std::to_string(last));
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField* login, CQometMoxlRspInfoField* info,
                        int requestId, bool last) override {
        Add(std::string("login ") + (login ? login->TradingDay : "null") + " " +
            (info ? std::to_string(info->ErrorID) : "null") + " " + std::to_string(requestId) +
            " " + std::to_string(last));
    }
    void OnRspAuthenticate(CQometMoxlRspAuthenticateField* rsp, CQometMoxlRspInfoField*,
                           int requestId, bool last) override {
        Add(std::string("auth ") + (rsp ? rsp->AppID : "null") + " " + std::to_string(requestId) +
            " " + std::to_string(last));
    }
    void OnRspOrderInsert(CQometMoxlInputOrderField* order, CQometMoxlRspInfoField* info,
                          int requestId, bool last) override {
        Add(std::string("order ") + (order ? order->InstrumentID : "null") + " " +
            (info ? "info" : "noinfo") + " " + std::to_string(requestId) + " " +
            std::to_string(last));
    }
    void OnHeartBeatWarning(int seconds) override { Add("warning " + std::to_string(seconds)); }
    void OnRspQryOrder(CQometMoxlOrderField* order, CQometMoxlRspInfoField*, int requestId,
                       bool last) override {
        Add(std::string("qryorder ") + (order ? order->InstrumentID : "null") + " " +
            std::to_string(requestId) + " " + std::to_string(last));
    }
    void OnRtnOrder(CQometMoxlOrderField* order) override {
        Add(std::string("rtn ") + order->InstrumentID);
    }
    void OnRtnInsIpAddrParam(CQometMoxlIpAddrParamField*, unsigned long sequence) override {
        Add("seqrtn " + std::to_string(sequence));
    }
    void OnErrRtnOrderInsert(CQometMoxlInputOrderField* order,
                             CQometMoxlRspInfoField* info) override {
        Add(std::string("errrtn ") + (order ? "record" : "null") + " " +
            (info ? std::to_string(info->ErrorID) : "null"));
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& line) {
        for (const std::string& seen : Lines())
            if (seen == line) return true;
        return false;
    }
    bool WaitForLine(const std::string& line) {
        return WaitFor([&] { return Has(line); });
    }
    int Count(const std::string& line) {
        std::vector<std::string> lines = Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // The lines that begin with prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }

    CQometMoxlUserApi* api = nullptr;
    CQometMoxlInputOrderField order = {};
    // Runs inside OnFrontDisconnected when set; set from the test thread.
    void SetOnDisconnected(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onDisconnected = std::move(hook);
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::function<void()> m_onDisconnected;
};

// Loads the default front keys and has the front speak the session conversation with the
// settings on those keys; conversation keeps the conversation the front is given. A fixture calls
// it under ASSERT_NO_FATAL_FAILURE, since a key that does not load stops the test.
inline void Converse(testfront::CTestFront& front, CFrontKeys& keys,
                     testfront::TConversationSettings settings,
                     std::unique_ptr<testfront::CFrontConversation>& conversation) {
    std::string error;
    ASSERT_TRUE(keys.LoadDefault(&error)) << error;
    settings.keys = &keys;
    conversation.reset(new testfront::CFrontConversation(settings));
    front.SetConversation(conversation.get());
}

// An engine (by default no UDP, no multicast) whose reactor, and its receivers' reactors, run on
// the test's clock: its heartbeats and connect cycles wait for the test to step that clock, not
// for real time. REQUIRES: the flow
// path is usable (as CreateMoxlUserApi checks).
inline CQometMoxlUserApiImpl* NewEngineOnClock(const std::string& flowPath,
                                               fakes::CFakeClock* clock, bool useUdp = false,
                                               bool multicast = false) {
    // The TCP transport registers itself in the factory chain when its object is linked in.
    static CNetworkFactory* volatile tcpTransport = &CTcpNetworkFactory::m_instance;
    (void)tcpTransport;
    auto* reactor = new CSelectReactor();
    clock->Drive(reactor);
    auto* engine = new CQometMoxlUserApiImpl(flowPath.c_str(), useUdp, multicast, reactor);
    // A UDP or multicast receiver's reactor, made after Init, runs on the clock too.
    engine->GetMdReceivers()->SetReactorPreparer(
        [clock](CEventDispatcher* dispatcher) { clock->Drive(dispatcher); });
    return engine;
}

// Registers the callback object and the front listening on the loopback port, then starts the
// engine's connect cycle.
inline void StartOnLoopback(CQometMoxlUserApi* api, CQometMoxlUserSpi* spi, int port) {
    api->RegisterSpi(spi);
    std::string location = "tcp://127.0.0.1:" + std::to_string(port);
    api->RegisterFront(&location[0]);
    api->Init();
}

// The login the test fronts accept: user u1 of broker 9999 with the password given.
inline CQometMoxlReqUserLoginField LoginRequest(const char* password) {
    CQometMoxlReqUserLoginField req = {};
    std::strcpy(req.BrokerID, "9999");
    std::strcpy(req.UserID, "u1");
    std::strcpy(req.Password, password);
    return req;
}

// Sends LoginRequest(password) with the request number and waits, bounded, until answered()
// holds (the test's own sign that the reply's callback ran).
inline ::testing::AssertionResult LogIn(CQometMoxlUserApi* api, int requestId, const char* password,
                                        const std::function<bool()>& answered) {
    CQometMoxlReqUserLoginField req = LoginRequest(password);
    const int sent = api->ReqUserLogin(&req, requestId);
    if (sent != 0) return ::testing::AssertionFailure() << "ReqUserLogin returned " << sent;
    if (!WaitFor(answered)) return ::testing::AssertionFailure() << "no reply to the login";
    return ::testing::AssertionSuccess();
}

// The line CRecordingSpi records for a successful login reply on that day.
inline std::string LoginLine(const std::string& day, int requestId) {
    return "login " + day + " 0 " + std::to_string(requestId) + " 1";
}

}  // namespace enginetest

#endif
