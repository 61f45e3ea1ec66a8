// The engine end to end against the local test front on loopback: the connection handshake and
// what follows each of its outcomes, the login's bytes, the authentication challenge, the
// handler forms, the query limiter, and a disconnection with a request made from inside
// OnFrontDisconnected. The front's replies are scripted from the package layouts; the
// handshake data is made with the front's private key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "FatalCapture.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "IntakeTestSupport.h"
#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "ScratchFileSystem.h"
#include "TestFront.h"
#include "handshake/KAES.h"

namespace {

using scratchfs::FillUp;
using scratchfs::MountScratchTmpfs;

using enginetest::CRecordingSpi;
using testfront::CTestFront;
using testfront::MakePackage;
using testfront::RecordBytes;
using testfront::TBytes;
using testfront::TFrontPackage;
using testsupport::WaitFor;

// The session key the front hands out (its first 16 bytes); the rest serves the case of a key
// longer than the engine holds.
const unsigned char kSessionKey[40] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9,
                                       0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f, 1,    2,    3,    4,
                                       5,    6,    7,    8,    9,    10,   11,   12,   13,   14,
                                       15,   16,   17,   18,   19,   20,   21,   22,   23,   24};

template <typename T>
T Decode(const TBytes& bytes) {
    T record = {};
    T::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record),
                                 reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    return record;
}

TBytes RspInfo(int errorId, const char* text = "") {
    return RecordBytes(testfront::MakeRspInfo(errorId, text));
}

TFrontPackage Versioned(TFrontPackage package, unsigned char version) {
    package.version = version;
    return package;
}

// A front that completes the handshake with the project's test key, and an engine connected to
// it with a recording callback object; its reactor runs on real time, or on the stepped clock
// when a test asks for it.
class EngineTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(keys.LoadDefault(&error)) << error;
    }
    void TearDown() override {
        if (api != nullptr) api->Release();
        front.Stop();
    }

    TFrontPackage HandshakeReply(int length = 16) {
        CMOXRspApiHandshakeField handshake = {};
        EXPECT_TRUE(MakeRspApiHandshake(keys, kSessionKey, length, 0, &handshake));
        return Versioned(
            MakePackage(kTidRspApiHandshake)
                .Field(CMOXRspInfoField::kFid, RspInfo(0))
                .Field(CMOXRspApiHandshakeField::m_Describe.GetFieldID(), RecordBytes(handshake)),
            16);
    }
    // verifyError: the error of the front's reply to the verification (0: accepted).
    void ScriptHandshake(const TFrontPackage& reply, int verifyError = 0) {
        front.OnRequest(kTidReqApiHandshake, {reply});
        front.OnRequest(kTidReqVerifyApiKey,
                        {Versioned(MakePackage(kTidRspVerifyApiKey)
                                       .Field(CMOXRspInfoField::kFid, RspInfo(verifyError, "bad")),
                                   16)});
    }
    void StartEngine(bool steppedReactor = false) {
        ASSERT_TRUE(front.Start());
        CreateEngine(nullptr, steppedReactor);
    }
    // beforeInit: the registrations an application makes before Init (topics, say).
    void CreateEngine(const std::function<void(CQometMoxlUserApi*)>& beforeInit = nullptr,
                      bool steppedReactor = false) {
        api = steppedReactor
                  ? enginetest::NewEngineOnClock(flows.Path(), &reactorClock)
                  : CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
        ASSERT_NE(nullptr, api);
        spi.api = api;
        api->RegisterSpi(&spi);
        std::string location = "tcp://127.0.0.1:" + std::to_string(front.GetPort());
        api->RegisterFront(&location[0]);
        if (beforeInit) beforeInit(api);
        api->Init();
    }
    std::vector<TFrontPackage> ReceivedOf(DWORD tid) {
        std::vector<TFrontPackage> found;
        for (const TFrontPackage& package : front.Received())
            if (package.tid == tid) found.push_back(package);
        return found;
    }

    CTempFolder flows;
    CFrontKeys keys;
    CTestFront front;
    fakes::CFakeClock reactorClock;
    CRecordingSpi spi;
    CQometMoxlUserApi* api = nullptr;
};

struct THandshakeCase {
    const char* name;
    std::function<TFrontPackage(EngineTest*)> reply;
    const char* expected;   // the callback line that follows the reply; "" for none
    int verifyError = 0;    // the error of the reply to the verification
    bool verifies = false;  // the engine sends the verification
};

TFrontPackage ForeignKeyReply(EngineTest*) {
    CFrontKeys foreign;
    std::string error;
    EXPECT_TRUE(foreign.Load(CFrontKeys::ForeignHandshakeKeyPath(),
                             CFrontKeys::DefaultCollectKeyPath(),
                             CFrontKeys::DefaultCollectAesKeyPath(), &error))
        << error;
    CMOXRspApiHandshakeField handshake = {};
    EXPECT_TRUE(MakeRspApiHandshake(foreign, kSessionKey, 16, 0, &handshake));
    return Versioned(MakePackage(kTidRspApiHandshake)
                         .Field(CMOXRspInfoField::kFid, RspInfo(0))
                         .Field(CMOXRspApiHandshakeField::kFid, RecordBytes(handshake)),
                     16);
}

const THandshakeCase kHandshakeCases[] = {
    {"good", [](EngineTest* t) { return t->HandshakeReply(); }, "connected", 0, true},
    {"verify_error", [](EngineTest* t) { return t->HandshakeReply(); },
     "error 4040 ZQX:API Front shake hand err 0 1", 9, true},
    // A reply without response information is not taken: nothing is reported, nothing verified.
    {"no_response_info",
     [](EngineTest* t) {
         TFrontPackage reply = t->HandshakeReply();
         reply.fields.erase(reply.fields.begin());
         return reply;
     },
     ""},
    {"version14", [](EngineTest* t) { return Versioned(t->HandshakeReply(), 14); },
     "error 4040 ZQX:API Front shake hand err :version err 0 1"},
    {"error_reply",
     [](EngineTest*) {
         return Versioned(
             MakePackage(kTidRspApiHandshake).Field(CMOXRspInfoField::kFid, RspInfo(77, "no")), 16);
     },
     "error 77 no 0 1"},
    {"missing_record",
     [](EngineTest*) {
         return Versioned(
             MakePackage(kTidRspApiHandshake).Field(CMOXRspInfoField::kFid, RspInfo(0)), 16);
     },
     "error 4040 ZQX:API Front shake hand err: no field 0 1"},
    {"foreign_key", ForeignKeyReply, "error 4040 ZQX:API Front shake hand err: decode err 0 1"},
    {"oversized_data",
     [](EngineTest* t) {
         TFrontPackage reply = t->HandshakeReply();
         CMOXRspApiHandshakeField handshake =
             Decode<CMOXRspApiHandshakeField>(reply.fields[1].bytes);
         handshake.FrontHandshakeDataLen = 301;
         reply.fields[1].bytes = RecordBytes(handshake);
         return reply;
     },
     "error 4040 ZQX:API Front shake hand err: decode err 0 1"},
    {"session_key_too_long", [](EngineTest* t) { return t->HandshakeReply(40); },
     "error 4040 ZQX:API Front shake hand err: decode err 0 1"},
};

class HandshakeTest : public EngineTest, public ::testing::WithParamInterface<THandshakeCase> {};

TEST_P(HandshakeTest, EachOutcomeIsReportedOnceAndOnlySuccessConnects) {
    ScriptHandshake(GetParam().reply(this), GetParam().verifyError);
    // A request made between the connection and OnFrontConnected is taken into the new queue.
    front.OnRequest(kTidReqOrderInsert,
                    {MakePackage(kTidRspOrderInsert)
                         .Field(CMOXInputOrderField::kFid, RecordBytes(CMOXInputOrderField()))});
    StartEngine();
    const std::string expected = GetParam().expected;
    if (!expected.empty()) {
        ASSERT_TRUE(spi.WaitForLine(expected));
    } else {
        ASSERT_TRUE(WaitFor([&] { return ReceivedOf(kTidReqApiHandshake).size() == 1; }));
    }
    // The session stays open either way: requests still travel and are answered. The replies
    // come in order on the one connection, so the handshake's outcome is in by then.
    ASSERT_EQ(0, api->ReqOrderInsert(&spi.order, 5));
    ASSERT_TRUE(spi.WaitForLine("order  noinfo 5 1"));
    if (GetParam().verifies) {
        ASSERT_EQ(1u, ReceivedOf(kTidReqVerifyApiKey).size());
        CMOXReqVerifyApiKeyField verify =
            Decode<CMOXReqVerifyApiKeyField>(ReceivedOf(kTidReqVerifyApiKey)[0].fields[0].bytes);
        EXPECT_TRUE(CheckReqVerifyApiKey(keys, verify, kSessionKey, 16));
    } else {
        EXPECT_TRUE(ReceivedOf(kTidReqVerifyApiKey).empty());
    }
    std::vector<std::string> lines = spi.Lines();
    if (!expected.empty()) {
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), expected));
    }
    EXPECT_EQ(expected == "connected" ? 1 : 0, std::count(lines.begin(), lines.end(), "connected"));
    EXPECT_EQ(expected.rfind("error", 0) == 0 ? 1u : 0u, spi.Starting("error").size());
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeTest, ::testing::ValuesIn(kHandshakeCases),
                         [](const ::testing::TestParamInfo<THandshakeCase>& info) {
                             return std::string(info.param.name);
                         });

// A front that closes the connection on the handshake request: the engine reports the end of
// the session, nothing else, and its next connection starts over with a new handshake.
TEST_F(EngineTest, AFrontThatClosesDuringTheHandshakeIsReconnectedWithANewHandshake) {
    front.OnRequest(
        kTidReqVerifyApiKey,
        {Versioned(MakePackage(kTidRspVerifyApiKey).Field(CMOXRspInfoField::kFid, RspInfo(0)),
                   16)});
    const TFrontPackage reply = HandshakeReply();
    front.SetScript([this, reply](int client, const TFrontPackage& request) {
        std::vector<TFrontPackage> replies;
        if (request.tid != kTidReqApiHandshake) return replies;
        if (client == 0)
            front.RunLater([this] { front.Close(0); });
        else
            replies.push_back(reply);
        return replies;
    });
    StartEngine(true);
    // The second connection waits for the connect cycle after the first session's end.
    ASSERT_TRUE(reactorClock.StepUntil([&] { return spi.Has("connected"); }));
    std::vector<std::string> lines = spi.Lines();
    ASSERT_EQ(2u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(0u, lines[0].rfind("disconnected 4097 ", 0)) << lines[0];  // the peer closed
    EXPECT_EQ("connected", lines[1]);
    for (int client : {0, 1}) {
        size_t handshakes = 0;
        for (const TFrontPackage& package : front.Received(client))
            handshakes += package.tid == kTidReqApiHandshake ? 1 : 0;
        EXPECT_EQ(1u, handshakes) << "client " << client;
    }
    EXPECT_TRUE(front.Received(0).size() == 1u);  // no verification on the closed connection
}

// A front that takes the engine through the handshake and answers the login.
class LoggedInTest : public EngineTest {
protected:
    void StartLoggedIn(int queryFreq, bool steppedReactor = false) {
        ScriptHandshake(HandshakeReply());
        CMOXRspUserLoginField login = {};
        std::strcpy(login.TradingDay, "20261214");
        login.SessionID = 7;
        CMOXQueryFreqField freq = {};
        freq.QueryFreq = queryFreq;
        freq.MOXPkgFreq = 33;
        front.OnRequest(kTidReqUserLogin,
                        {Versioned(MakePackage(kTidRspUserLogin)
                                       .Field(CMOXRspInfoField::kFid, RspInfo(0))
                                       .Field(CMOXRspUserLoginField::kFid, RecordBytes(login))
                                       .Field(CMOXQueryFreqField::kFid, RecordBytes(freq)),
                                   16)});
        StartEngine(steppedReactor);
        ASSERT_TRUE(spi.WaitForLine("connected"));
        CQometMoxlReqUserLoginField req = enginetest::LoginRequest("secret-password-1234");
        std::strcpy(req.InterfaceProductInfo, "app text");
        std::strcpy(req.ProtocolInfo, "app proto");
        std::strcpy(req.UserProductInfo, "product");
        ASSERT_EQ(0, api->ReqUserLogin(&req, 3));
        ASSERT_TRUE(spi.WaitForLine("login 20261214 0 3 1"));
    }
};

TEST_F(LoggedInTest, LoginCarriesTheEngineTextsTheProtectedPasswordAndTheResumeRecords) {
    StartLoggedIn(1);
    std::vector<TFrontPackage> logins = ReceivedOf(kTidReqUserLogin);
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ(3u, logins[0].requestId);
    ASSERT_EQ(3u, logins[0].fields.size());
    CMOXReqUserLoginField sent = Decode<CMOXReqUserLoginField>(logins[0].fields[0].bytes);
    EXPECT_STREQ("QOMET User", sent.InterfaceProductInfo);
    EXPECT_STREQ("MOXL 52", sent.ProtocolInfo);
    EXPECT_STREQ("product", sent.UserProductInfo);
    EXPECT_STREQ("19800100", sent.TradingDay);
    EXPECT_STRNE("secret-password-1234", sent.Password);
    DecryptPasswordField(sent.Password, kSessionKey);
    EXPECT_STREQ("secret-password-1234", sent.Password);
    // Dissemination records of series 1 and 4, each resuming from 0 on a new connection:
    // 0x1001 | series (2) | sequence number (4), big-endian.
    EXPECT_EQ(0x1001, logins[0].fields[1].fid);
    EXPECT_EQ((TBytes{0, 1, 0, 0, 0, 0}), logins[0].fields[1].bytes);
    EXPECT_EQ((TBytes{0, 4, 0, 0, 0, 0}), logins[0].fields[2].bytes);
    EXPECT_STREQ("20261214", api->GetTradingDay());
    CQometMoxlFrontInfoField info = {};
    api->GetFrontInfo(&info);
    EXPECT_EQ(1, info.QueryFreq);
    EXPECT_EQ(33, info.MOXPkgFreq);
}

TEST_F(LoggedInTest, PasswordProtectionFollowsTheOperationAndTheFrontVersion) {
    StartLoggedIn(1);  // the login reply's header version is 16
    CQometMoxlTradingAccountPasswordUpdateField account = {};
    std::strcpy(account.OldPassword, "old-account-pass");
    std::strcpy(account.NewPassword, "new-account-pass");
    CQometMoxlUserPasswordUpdateField user = {};
    std::strcpy(user.OldPassword, "old");
    std::strcpy(user.NewPassword, "new");
    ASSERT_EQ(0, api->ReqTradingAccountPasswordUpdate(&account, 1));
    ASSERT_EQ(0, api->ReqUserPasswordUpdate(&user, 2));
    ASSERT_TRUE(WaitFor([&] { return ReceivedOf(kTidReqUserPasswordUpdate).size() == 1; }));
    ASSERT_EQ(1u, ReceivedOf(kTidReqTradingAccountPasswordUpdate).size());
    auto accountSent = Decode<CMOXTradingAccountPasswordUpdateField>(
        ReceivedOf(kTidReqTradingAccountPasswordUpdate)[0].fields[0].bytes);
    auto userSent = Decode<CMOXUserPasswordUpdateField>(
        ReceivedOf(kTidReqUserPasswordUpdate)[0].fields[0].bytes);
    for (char* field : {accountSent.OldPassword, accountSent.NewPassword, userSent.OldPassword,
                        userSent.NewPassword})
        DecryptPasswordField(field, kSessionKey);
    EXPECT_STREQ("old-account-pass", accountSent.OldPassword);
    EXPECT_STREQ("new-account-pass", accountSent.NewPassword);
    EXPECT_STREQ("old", userSent.OldPassword);
    EXPECT_STREQ("new", userSent.NewPassword);
}

TEST_F(EngineTest, AccountPasswordsTravelAsWrittenBeforeAnyLoginReply) {
    ScriptHandshake(HandshakeReply());
    StartEngine();
    ASSERT_TRUE(spi.WaitForLine("connected"));
    CQometMoxlTradingAccountPasswordUpdateField account = {};
    std::strcpy(account.OldPassword, "old-account-pass");
    ASSERT_EQ(0, api->ReqTradingAccountPasswordUpdate(&account, 1));
    ASSERT_TRUE(
        WaitFor([&] { return ReceivedOf(kTidReqTradingAccountPasswordUpdate).size() == 1; }));
    auto sent = Decode<CMOXTradingAccountPasswordUpdateField>(
        ReceivedOf(kTidReqTradingAccountPasswordUpdate)[0].fields[0].bytes);
    EXPECT_STREQ("old-account-pass", sent.OldPassword);
}

// The digest of the challenge under a 16-byte key, block by block.
std::string Digest(const char* key16, const char* challenge128) {
    KAES aes(16, key16);
    std::string answer;
    for (int block = 0; block < 8; block++) {
        unsigned char out[17] = {};
        aes.AESAuth(reinterpret_cast<unsigned char*>(const_cast<char*>(challenge128)) + 16 * block,
                    out);
        answer.append(reinterpret_cast<char*>(out), 16);
    }
    return answer;
}

TFrontPackage Challenge(const char* text, int isResult) {
    CMOXAuthenticationInfoField challenge = {};
    std::strncpy(challenge.AuthInfo, text, 128);
    challenge.IsResult = isResult;
    std::strcpy(challenge.AppID, "app-1");
    return MakePackage(kTidRspAuthenticate)
        .Field(CMOXRspInfoField::kFid, RspInfo(0))
        .Field(CMOXAuthenticationInfoField::kFid, RecordBytes(challenge));
}

TEST_F(EngineTest, TheChallengeIsAnsweredWithTheDigestUnderTheStoredCode) {
    const std::string challenge(128, 'c');
    front.SetScript([&](int, const TFrontPackage& request) -> std::vector<TFrontPackage> {
        if (request.tid != kTidReqAuthenticate) return {};
        auto sent = Decode<CMOXAuthenticationInfoField>(request.fields[0].bytes);
        return {Challenge(challenge.c_str(), sent.AuthInfo[0] == '\0' ? 0 : 1)};
    });
    ScriptHandshake(HandshakeReply());
    StartEngine();
    ASSERT_TRUE(spi.WaitForLine("connected"));
    CQometMoxlReqAuthenticateField req = {};
    std::strcpy(req.AppID, std::string(32, 'a').c_str());
    std::strcpy(req.AuthCode, "0123456789abcdefXYZW");  // 20 characters: the first 16 count
    ASSERT_EQ(0, api->ReqAuthenticate(&req, 42));
    ASSERT_TRUE(spi.WaitForLine("auth app-1 42 1"));
    std::vector<TFrontPackage> sent = ReceivedOf(kTidReqAuthenticate);
    ASSERT_EQ(2u, sent.size());
    auto first = Decode<CMOXAuthenticationInfoField>(sent[0].fields[0].bytes);
    EXPECT_EQ('4', first.AppType);
    EXPECT_STREQ("", first.AuthInfo);
    auto answer = Decode<CMOXAuthenticationInfoField>(sent[1].fields[0].bytes);
    EXPECT_EQ(42u, sent[1].requestId);
    EXPECT_EQ(Digest("0123456789abcdef", challenge.c_str()), std::string(answer.AuthInfo));
    std::vector<std::string> lines = spi.Lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "auth app-1 42 1"));
}

TEST_F(EngineTest, AChallengeBeforeAnyAuthenticationIsAnsweredUnderAnAllZeroCode) {
    ScriptHandshake(HandshakeReply());
    StartEngine();
    ASSERT_TRUE(spi.WaitForLine("connected"));
    const std::string challenge(128, 'q');
    TFrontPackage unasked = Challenge(challenge.c_str(), 0);
    unasked.requestId = 8;
    ASSERT_TRUE(front.Send(0, unasked));
    ASSERT_TRUE(WaitFor([&] { return ReceivedOf(kTidReqAuthenticate).size() == 1; }));
    auto answer =
        Decode<CMOXAuthenticationInfoField>(ReceivedOf(kTidReqAuthenticate)[0].fields[0].bytes);
    const char zeros[16] = {};
    EXPECT_EQ(Digest(zeros, challenge.c_str()), std::string(answer.AuthInfo));
    EXPECT_EQ(8u, ReceivedOf(kTidReqAuthenticate)[0].requestId);
}

TEST_F(LoggedInTest, EachHandlerFormCallsBackAsItsRecordsSay) {
    StartLoggedIn(1);
    CMOXInputOrderField order = {};
    std::strcpy(order.InstrumentID, "rb2605");
    TFrontPackage reply = MakePackage(kTidRspOrderInsert, 11)
                              .Field(CMOXRspInfoField::kFid, RspInfo(0))
                              .Field(CMOXInputOrderField::kFid, RecordBytes(order))
                              .Field(CMOXInputOrderField::kFid, RecordBytes(order));
    reply.chain = 'C';
    ASSERT_TRUE(front.Send(0, reply));
    ASSERT_TRUE(front.Send(0, MakePackage(kTidRspOrderInsert, 12)));  // no record, no information
    CMOXOrderField rtn = {};
    std::strcpy(rtn.InstrumentID, "ag2606");
    ASSERT_TRUE(front.Send(
        0, MakePackage(kTidRtnOrder).Field(rtn.m_Describe.GetFieldID(), RecordBytes(rtn))));
    TFrontPackage seq = MakePackage(kTidRtnInsIpAddrParam)
                            .Field(CMOXIpAddrParamField::m_Describe.GetFieldID(),
                                   RecordBytes(CMOXIpAddrParamField()));
    seq.sequence = 77;
    ASSERT_TRUE(front.Send(0, seq));
    ASSERT_TRUE(front.Send(
        0, MakePackage(kTidErrRtnOrderInsert).Field(CMOXRspInfoField::kFid, RspInfo(31))));
    ASSERT_TRUE(front.Send(0, MakePackage(kTidRspError, 13)));
    ASSERT_TRUE(front.Send(0, MakePackage(kTidRspApiHandshake)));  // not dispatched
    ASSERT_TRUE(spi.WaitForLine("error null 13 1"));
    std::vector<std::string> lines = spi.Lines();
    std::vector<std::string> after(
        std::find(lines.begin(), lines.end(), "login 20261214 0 3 1") + 1, lines.end());
    EXPECT_EQ((std::vector<std::string>{"order rb2605 info 11 0", "order rb2605 info 11 0",
                                        "order null noinfo 12 1", "rtn ag2606", "seqrtn 77",
                                        "errrtn null 31", "error null 13 1"}),
              after);
}

TEST_F(LoggedInTest, TheLimiterHoldsQueriesUntilAnswered) {
    StartLoggedIn(1);
    CQometMoxlQryOrderField query = {};
    EXPECT_EQ(0, api->ReqQryOrder(&query, 1));
    EXPECT_EQ(-2, api->ReqQryOrder(&query, 2));  // the first is not answered
    CQometMoxlQryMaxOrderVolumeField volume = {};
    EXPECT_EQ(0, api->ReqQryMaxOrderVolume(&volume, 3));  // not limited
}

TEST_F(LoggedInTest, ADisconnectionIsReportedAfterTheQueuesAreGoneAndTheEngineReconnects) {
    StartLoggedIn(1, true);
    // While the application sits in OnFrontDisconnected, another thread's request is not held
    // up: it returns -1 at once (there is no queue), and only then does the callback return.
    std::promise<int> otherThread;
    std::future<int> otherResult = otherThread.get_future();
    std::atomic<bool> released(false);
    spi.SetOnDisconnected([&] {
        std::thread([&] { otherThread.set_value(api->ReqOrderInsert(&spi.order, 98)); }).detach();
        WaitFor([&] { return released.load(); });
    });
    ASSERT_TRUE(front.Close(0));
    ASSERT_EQ(std::future_status::ready, otherResult.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(-1, otherResult.get());
    released = true;
    ASSERT_TRUE(spi.WaitForLine("disconnected 4097 request -1"));
    spi.SetOnDisconnected(nullptr);
    // The connector tries again after its connect cycle; the handshake is made anew and reported
    // once more.
    ASSERT_TRUE(reactorClock.StepUntil([&] {
        std::vector<std::string> lines = spi.Lines();
        return std::count(lines.begin(), lines.end(), "connected") == 2;
    }));
}

// The front's own side of the conversation: it checks the verify block, the challenge answer
// and the deciphered password, and keeps the topics as logs that a login resumes.
class ConversationTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        testfront::TConversationSettings settings;
        settings.keys = &keys;
        settings.authCode = "code-1234";
        settings.password = "pass-0123456789-abc";
        settings.queryFreq = 2;
        conversation.reset(new testfront::CFrontConversation(settings));
        front.SetConversation(conversation.get());
    }
    void LogIn(int requestId) {
        ASSERT_TRUE(enginetest::LogIn(api, requestId, "pass-0123456789-abc", [&] {
            return spi.Has(enginetest::LoginLine("20261214", requestId));
        }));
    }
    TFrontPackage Order(const char* instrument) {
        CMOXOrderField order = {};
        std::strcpy(order.InstrumentID, instrument);
        TFrontPackage package = MakePackage(kTidRtnOrder);
        return testfront::AddRecord(package, order);
    }
    std::unique_ptr<testfront::CFrontConversation> conversation;
};

TEST_F(ConversationTest, AuthenticatesAndLogsInWithThePasswordTheFrontDeciphers) {
    StartEngine();
    ASSERT_TRUE(spi.WaitForLine("connected"));
    EXPECT_TRUE(conversation->State(0).verified);
    CQometMoxlReqAuthenticateField auth = {};
    std::strcpy(auth.AppID, "app-1");
    std::strcpy(auth.AuthCode, "code-1234");  // shorter than 16: keyed with NULs behind it
    ASSERT_EQ(0, api->ReqAuthenticate(&auth, 21));
    ASSERT_TRUE(spi.WaitForLine("auth app-1 21 1"));
    EXPECT_TRUE(conversation->State(0).authenticated);
    LogIn(22);
    EXPECT_TRUE(conversation->State(0).loggedIn);
    EXPECT_STREQ("QOMET User", conversation->State(0).login.InterfaceProductInfo);
    CQometMoxlFrontInfoField info = {};
    api->GetFrontInfo(&info);
    EXPECT_EQ(2, info.QueryFreq);
}

TEST_F(ConversationTest, PrivateTopicResumesAfterARestartFromItsCounterFile) {
    ASSERT_TRUE(front.Start());
    front.Publish(2, Order("a1"));
    front.Publish(2, Order("a2"));
    front.Publish(2, Order("a3"));
    CreateEngine(
        [](CQometMoxlUserApi* engine) { engine->SubscribePrivateTopic(QOMET_RESUME_FROM_START); });
    ASSERT_TRUE(spi.WaitForLine("connected"));
    LogIn(1);
    ASSERT_TRUE(spi.WaitForLine("rtn a3"));
    EXPECT_EQ(0, conversation->State(0).resume[2]);
    api->Release();
    api = nullptr;

    front.Publish(2, Order("a4"));
    front.Publish(2, Order("a5"));
    CreateEngine([](CQometMoxlUserApi* engine) {
        engine->SubscribePrivateTopic(QOMET_RESUME_AFTER_RECEIVED);
    });
    ASSERT_TRUE(WaitFor([&] {
        std::vector<std::string> lines = spi.Lines();
        return std::count(lines.begin(), lines.end(), "connected") == 2;
    }));
    LogIn(2);
    ASSERT_TRUE(spi.WaitForLine("rtn a5"));
    EXPECT_EQ(3, conversation->State(1).resume[2]);
    std::vector<std::string> rtns;
    for (const std::string& line : spi.Lines())
        if (line.compare(0, 4, "rtn ") == 0) rtns.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"rtn a1", "rtn a2", "rtn a3", "rtn a4", "rtn a5"}), rtns);
    // A package is counted once its callbacks have returned, so "rtn a5" can be seen before
    // its count; after the release the file holds the last count.
    api->Release();
    api = nullptr;
    // The counter file: communication phase (2 bytes) then the count (4 bytes), big-endian.
    TBytes file = intaketest::ReadFile(flows.File("Private.con"));
    ASSERT_EQ(6u, file.size());
    EXPECT_EQ((TBytes{0, 0, 0, 5}), TBytes(file.begin() + 2, file.end()));
}

TEST(EngineLifecycleTest, ReleaseWithoutInitAndRequestsWithoutASession) {
    CTempFolder flows;
    CQometMoxlUserApi* api =
        CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    EXPECT_STREQ("19800100", api->GetTradingDay());
    CQometMoxlFrontInfoField info = {};
    info.QueryFreq = 12345;
    api->GetFrontInfo(&info);  // no session: untouched
    EXPECT_EQ(12345, info.QueryFreq);
    CQometMoxlInputOrderField order = {};
    EXPECT_EQ(-1, api->ReqOrderInsert(&order, 1));
    CQometMoxlReqUserLoginField login = {};
    EXPECT_EQ(-1, api->ReqUserLogin(&login, 1));
    EXPECT_EQ(0, api->Join());
    api->Release();
    // A flow path whose counter-file names cannot be formed is refused, not cut.
    EXPECT_EQ(nullptr,
              CQometMoxlUserApi::CreateMoxlUserApi(std::string(5000, 'p').c_str(), false, false));
}

// What a child prints of one try at the factory: an engine's topics are subscribed (where a
// counter file opened only then would fail) before it is released.
void TryFactory(const std::string& flowPath) {
    CQometMoxlUserApi* api = CQometMoxlUserApi::CreateMoxlUserApi(flowPath.c_str(), true, false);
    if (api == nullptr) {
        std::printf("no engine\n");
        return;
    }
    api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
    api->SubscribePublicTopic(QOMET_RESUME_FROM_START);
    api->Release();
    std::printf("engine\n");
}

// The names in a folder, sorted, space-separated.
std::string Listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

std::string RefusedLine(const std::string& file, const std::string& reason) {
    return "Flow path refused: can not create counter file " + file + ": " + reason + "\n";
}

// Flow paths under which a counter file cannot be kept give no engine, with one line naming the
// file; nothing is created and nothing waits. For files the constructor opens and files a topic
// subscription opens later: a missing folder, a file where the folder should be, a folder, a
// FIFO or a device in a counter file's place, a link to a missing folder. Each try runs in a
// child, so that one that crashes or hangs fails its case alone.
TEST(EngineLifecycleTest, FlowPathWithoutUsableCounterFilesGivesNoEngine) {
    struct Case {
        std::string prefix;   // the flow path, in the case's folder
        std::string refused;  // the file named by the line, in the case's folder
        std::string reason;   // the system's reason the line gives
        std::function<int(const std::string& folder)> make;
    };
    auto folderAt = [](std::string name) {
        return [name](const std::string& folder) { return mkdir((folder + name).c_str(), 0700); };
    };
    auto linkTo = [](std::string name, std::string target) {
        return [=](const std::string& folder) {
            return symlink(target.c_str(), (folder + name).c_str());
        };
    };
    auto fifoAt = [](std::string name) {
        return [name](const std::string& folder) { return mkfifo((folder + name).c_str(), 0600); };
    };
    const std::string noSuchFile = "No such file or directory";
    const std::string notRegular = "Not a regular file";
    std::vector<Case> cases = {
        {"missing/", "missing/DialogRsp.con", noSuchFile, [](const std::string&) { return 0; }},
        {"plain/", "plain/DialogRsp.con", "Not a directory",
         [](const std::string& folder) {
             std::FILE* file = std::fopen((folder + "plain").c_str(), "w");
             return file != nullptr ? std::fclose(file) : -1;
         }},
        {"x_", "x_TradingDay.con", "Is a directory", folderAt("x_TradingDay.con")},
        {"y_", "y_Public.con", "Is a directory", folderAt("y_Public.con")},
        {"", "TradingDay.con", notRegular, fifoAt("TradingDay.con")},
        {"", "Private.con", notRegular, fifoAt("Private.con")},
        {"", "QueryRsp.con", notRegular, linkTo("QueryRsp.con", "/dev/null")},
    };
    for (const char* name : {"DialogRsp", "QueryRsp", "TradingDay", "Private", "Public"}) {
        std::string file = std::string(name) + ".con";
        cases.push_back({"", file, noSuchFile, linkTo(file, "gone/" + file)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        CTempFolder flows;
        ASSERT_EQ(0, c.make(flows.Path()));
        const std::string before = Listing(flows.Path());
        TChildOutcome outcome = RunInChild([&] { TryFactory(flows.File(c.prefix)); });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(RefusedLine(flows.File(c.refused), c.reason) + "no engine\n", outcome.output);
        EXPECT_EQ(before, Listing(flows.Path()));
    }
}

// A topic subscribed after the flow folder has gone bad (here its topic files replaced by links
// to a missing folder) keeps the counter file made ready when the engine was created.
TEST(EngineLifecycleTest, TopicSubscriptionKeepsTheCounterFileMadeAtCreation) {
    CTempFolder flows;
    TChildOutcome outcome = RunInChild([&] {
        CQometMoxlUserApi* api =
            CQometMoxlUserApi::CreateMoxlUserApi(flows.Path().c_str(), false, false);
        if (api == nullptr) return;
        std::printf("%s\n", Listing(flows.Path()).c_str());
        for (const char* file : {"Private.con", "Public.con"}) {
            std::string path = flows.File(file);
            link(path.c_str(), (path + ".kept").c_str());
            unlink(path.c_str());
            if (symlink(("gone/" + std::string(file)).c_str(), path.c_str()) != 0)
                std::printf("cannot replace %s\n", file);
        }
        api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
        api->SubscribePublicTopic(QOMET_RESUME_FROM_START);
        api->Release();
        std::printf("subscribed\n");
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ("DialogRsp.con Private.con Public.con QueryRsp.con TradingDay.con\nsubscribed\n",
              outcome.output);
    EXPECT_EQ(intaketest::CounterBytes(0, 0), intaketest::ReadFile(flows.File("Private.con.kept")));
    EXPECT_EQ(intaketest::CounterBytes(0, 0), intaketest::ReadFile(flows.File("Public.con.kept")));
}

// Counter files on a full file system (a 64 KiB tmpfs filled up) and on one without a free inode,
// each mounted in a mount namespace of a child: a flow path whose counter files would have to be
// made there is refused with the one line and left as it was (the three files of an engine that
// never subscribed a topic too); one whose five files exist works, keeping their content; an
// engine created before the file system filled subscribes its topics.
TEST(EngineLifecycleTest, CounterFilesOnAFileSystemWithoutRoomOrInodes) {
    CTempFolder flows;
    const std::string space = flows.File("space/");
    const std::string inodes = flows.File("inodes/");
    ASSERT_EQ(0, mkdir(space.c_str(), 0700));
    ASSERT_EQ(0, mkdir(inodes.c_str(), 0700));
    // new: an empty folder; three: the files of an engine that never subscribed a topic;
    // five: every counter file, the topics' with counts.
    auto makeFolders = [](const std::string& root, const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            mkdir((root + folder).c_str(), 0700);
            if (folder == "new") continue;
            for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con"})
                intaketest::WriteFile(root + folder + "/" + name, intaketest::CounterBytes(0, 0));
        }
        if (folders.size() < 3) return;
        intaketest::WriteFile(root + "five/Private.con", intaketest::CounterBytes(17000, 7));
        intaketest::WriteFile(root + "five/Public.con", intaketest::CounterBytes(17000, 9));
    };
    TChildOutcome outcome = RunInChild([&] {
        std::string why;
        if (!MountScratchTmpfs(space, "size=64k", &why) ||
            !MountScratchTmpfs(inodes, "size=1m,nr_inodes=32", &why)) {
            std::printf("skip %s\n", why.c_str());
            return;
        }
        for (bool noInode : {false, true}) {
            const std::string root = noInode ? inodes : space;
            const std::vector<std::string> folders =
                noInode ? std::vector<std::string>{"new", "three"}
                        : std::vector<std::string>{"new", "three", "five"};
            makeFolders(root, folders);
            mkdir((root + "early").c_str(), 0700);
            CQometMoxlUserApi* early =
                CQometMoxlUserApi::CreateMoxlUserApi((root + "early/").c_str(), false, false);
            FillUp(root, noInode);
            for (const std::string& folder : folders) {
                std::printf("%s: ", folder.c_str());
                std::fflush(stdout);
                TryFactory(root + folder + "/");
                std::printf("%s\n", Listing(root + folder).c_str());
            }
            if (early == nullptr) continue;
            early->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
            early->SubscribePublicTopic(QOMET_RESUME_FROM_START);
            early->Release();
            std::printf("early: subscribed\n");
        }
        intaketest::TBytes kept = intaketest::ReadFile(space + "five/Private.con");
        std::printf("kept %s\n", kept == intaketest::CounterBytes(17000, 7) ? "yes" : "no");
    });
    if (outcome.output.compare(0, 5, "skip ") == 0) GTEST_SKIP() << outcome.output;
    EXPECT_TRUE(outcome.exited);
    const std::string three = "DialogRsp.con QueryRsp.con TradingDay.con\n";
    const std::string full = "No space left on device";
    EXPECT_EQ(
        "new: " + RefusedLine(space + "new/DialogRsp.con", full) + "no engine\n\n" +
            "three: " + RefusedLine(space + "three/Private.con", full) + "no engine\n" + three +
            "five: engine\nDialogRsp.con Private.con Public.con QueryRsp.con "
            "TradingDay.con\n" +
            "early: subscribed\n" + "new: " + RefusedLine(inodes + "new/DialogRsp.con", full) +
            "no engine\n\n" + "three: " + RefusedLine(inodes + "three/Private.con", full) +
            "no engine\n" + three + "early: subscribed\n" + "kept yes\n",
        outcome.output);
}

// Out of descriptors (the limit lowered in a child to the lowest free one), the line gives the
// reason, and nothing is left behind.
TEST(EngineLifecycleTest, OutOfDescriptorsTheRefusalGivesTheReason) {
    CTempFolder flows;
    TChildOutcome outcome = RunInChild([&] {
        int lowest = open("/dev/null", O_RDONLY);
        close(lowest);
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::printf("no limit\n");
        TryFactory(flows.Path());
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(RefusedLine(flows.File("DialogRsp.con"), "Too many open files") + "no engine\n",
              outcome.output);
    EXPECT_EQ("", Listing(flows.Path()));
}

}  // namespace
