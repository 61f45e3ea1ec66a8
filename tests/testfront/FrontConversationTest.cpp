// The test front's side of the session conversation, driven from a plain socket that speaks the
// client side by hand: packages written and read by the package layout, the library's own
// handshake cryptography for the client's steps.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "RawClient.h"
#include "TestFront.h"
#include "WireFixtures.h"
#include "handshake/KAES.h"
#include "handshake/zqxInternalAuthKey.h"

using namespace testfront;

namespace {

unsigned BE(const TBytes& bytes, size_t at, int length) {
    unsigned value = 0;
    for (int i = 0; i < length; i++) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

// A package read back from its wire form (header, then FID | length | body fields).
TFrontPackage Parse(const TBytes& wire) {
    TFrontPackage p;
    p.version = wire[0];
    p.chain = wire[1];
    p.series = static_cast<WORD>(BE(wire, 2, 2));
    p.tid = BE(wire, 4, 4);
    p.sequence = BE(wire, 8, 4);
    p.requestId = BE(wire, 16, 4);
    size_t at = 20;
    while (at + 4 <= wire.size()) {
        size_t length = BE(wire, at + 2, 2);
        p.Field(static_cast<WORD>(BE(wire, at, 2)),
                TBytes(wire.begin() + static_cast<long>(at + 4),
                       wire.begin() + static_cast<long>(at + 4 + length)));
        at += 4 + length;
    }
    return p;
}

template <size_t N>
void Put(char (&to)[N], const char* text) {
    std::strncpy(to, text, N - 1);
}

class FrontConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_keys.LoadDefault(&error)) << error;
        m_settings.keys = &m_keys;
        m_settings.authCode = "AUTHCODE12345678";
        m_settings.queryFreq = 5;
        m_settings.pkgFreq = 7;
    }

    void Start() {
        m_conversation.reset(new CFrontConversation(m_settings));
        m_front.SetCompressMethod(0);
        m_front.SetConversation(m_conversation.get());
        ASSERT_TRUE(m_front.Start());
        m_client.reset(new CRawClient(m_front.GetPort()));
        ASSERT_TRUE(m_client->IsConnected());
        ASSERT_TRUE(m_front.WaitForClients(1));
        m_client->Read(sizeof(wire::kHeartbeatInterval39Frame));
    }

    // The next package from the front; a package of TID 0 when none came.
    TFrontPackage Next() {
        while (m_pending.empty()) {
            TBytes frame = m_client->NextFrame();
            if (frame.empty()) return TFrontPackage();
            for (const TBytes& package : PackagesOfFrame(frame))
                m_pending.push_back(Parse(package));
        }
        TFrontPackage p = m_pending.front();
        m_pending.pop_front();
        return p;
    }

    TFrontPackage Ask(const TFrontPackage& request) {
        EXPECT_TRUE(m_client->Write(FramesOf({request})));
        return Next();
    }

    TFrontPackage HandshakeRequest() {
        CMOXReqApiHandshakeField record{};
        Put(record.CryptoKeyVersion, g_strSupportVersion[0]);
        TFrontPackage request = MakePackage(kTidReqApiHandshake);
        return AddRecord(request, record);
    }

    // The client's handshake: the session key out of the front's reply, sent back under the
    // public key; true when the front accepts it.
    bool Handshake() {
        TFrontPackage reply = Ask(HandshakeRequest());
        CMOXRspApiHandshakeField record{};
        if (!FirstRecord(reply, &record)) return false;
        int length = 0;
        if (ApidecryptFrontShakeHandData(
                reinterpret_cast<unsigned char*>(record.FrontHandshakeData),
                record.FrontHandshakeDataLen, m_sessionKey, 32, &length,
                g_strSupportVersion[0]) != 0)
            return false;
        CMOXReqVerifyApiKeyField verify{};
        if (ApiEncryptFrontShakeHandData(m_sessionKey, length,
                                         reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                                         &verify.ApiHandshakeDataLen, g_strSupportVersion[0]) != 0)
            return false;
        TFrontPackage request = MakePackage(kTidReqVerifyApiKey);
        CMOXRspInfoField info{};
        TFrontPackage verified = Ask(AddRecord(request, verify));
        return verified.tid == kTidRspVerifyApiKey && FirstRecord(verified, &info) &&
               info.ErrorID == 0;
    }

    // A login asking for the series' numbers in order.
    TFrontPackage LoginRequest(const std::vector<std::pair<short, int>>& resume,
                               DWORD requestId = 9, const char* password = "secret") {
        CMOXReqUserLoginField login{};
        Put(login.BrokerID, "8888");
        Put(login.UserID, "trader");
        Put(login.Password, password);
        EncryptPasswordField(login.Password, m_sessionKey);
        TFrontPackage request = MakePackage(kTidReqUserLogin, requestId);
        AddRecord(request, login);
        for (const auto& entry : resume) {
            CMOXDisseminationField record{};
            record.SequenceSeries = entry.first;
            record.SequenceNo = entry.second;
            AddRecord(request, record);
        }
        return request;
    }
    // The reply to such a login.
    TFrontPackage Login(const std::vector<std::pair<short, int>>& resume, DWORD requestId = 9,
                        const char* password = "secret") {
        return Ask(LoginRequest(resume, requestId, password));
    }

    static int ErrorOf(const TFrontPackage& reply) {
        CMOXRspInfoField info{};
        return FirstRecord(reply, &info) ? info.ErrorID : -1;
    }

    CFrontKeys m_keys;
    TConversationSettings m_settings;
    std::unique_ptr<CFrontConversation> m_conversation;
    CTestFront m_front;
    std::unique_ptr<CRawClient> m_client;
    std::deque<TFrontPackage> m_pending;
    unsigned char m_sessionKey[32] = {};
};

TEST_F(FrontConversationTest, HandshakeAuthenticationAndLogin) {
    Start();
    ASSERT_TRUE(Handshake());
    TConversationState state = m_conversation->State(0);
    EXPECT_TRUE(state.verified);
    EXPECT_EQ(g_strSupportVersion[0], state.cryptoKeyVersion);
    ASSERT_EQ(32u, state.sessionKey.size());
    EXPECT_EQ(0, std::memcmp(state.sessionKey.data(), m_sessionKey, 32));

    // Authentication on the dialog series: a challenge, answered with the digest under the code.
    CMOXAuthenticationInfoField auth{};
    Put(auth.BrokerID, "8888");
    Put(auth.AppID, "app");
    auth.AppType = '4';
    TFrontPackage request = MakePackage(kTidReqAuthenticate, 31);
    request.series = 1;
    request.sequence = 1;
    TFrontPackage challenge = Ask(AddRecord(request, auth));
    EXPECT_EQ(kTidRspAuthenticate, challenge.tid);
    EXPECT_EQ(1, challenge.series);
    EXPECT_EQ(1u, challenge.sequence);
    EXPECT_EQ(31u, challenge.requestId);
    CMOXAuthenticationInfoField asked{};
    ASSERT_TRUE(FirstRecord(challenge, &asked));
    EXPECT_EQ(0, asked.IsResult);
    ASSERT_EQ(128u, strnlen(asked.AuthInfo, sizeof(asked.AuthInfo)));
    for (int i = 0; i < 128; i++) EXPECT_TRUE(std::isalnum(asked.AuthInfo[i])) << i;

    KAES aes(16, "AUTHCODE12345678");
    unsigned char answer[129] = {};
    for (int i = 0; i < 8; i++) {
        unsigned char out[17] = {};
        aes.AESAuth(reinterpret_cast<unsigned char*>(asked.AuthInfo) + 16 * i, out);
        std::memcpy(answer + 16 * i, out, 16);
    }
    std::memcpy(asked.AuthInfo, answer, 129);
    TFrontPackage answerPackage = MakePackage(kTidReqAuthenticate, 31);
    answerPackage.series = 1;
    answerPackage.sequence = 2;
    TFrontPackage result = Ask(AddRecord(answerPackage, asked));
    CMOXAuthenticationInfoField done{};
    ASSERT_TRUE(FirstRecord(result, &done));
    EXPECT_EQ(1, done.IsResult);
    EXPECT_EQ(0, ErrorOf(result));
    EXPECT_EQ(2u, result.sequence);
    EXPECT_EQ('L', result.chain);
    EXPECT_TRUE(m_conversation->State(0).authenticated);

    // Login: the reply on series 0 carries the query frequency; the front reads the password
    // back under the session key.
    TFrontPackage reply = Login({{1, 2}, {4, 0}}, 9);
    EXPECT_EQ(kTidRspUserLogin, reply.tid);
    EXPECT_EQ(16, reply.version);
    EXPECT_EQ(0, reply.series);
    EXPECT_EQ(9u, reply.requestId);
    EXPECT_EQ(0, ErrorOf(reply));
    CMOXRspUserLoginField login{};
    ASSERT_TRUE(FirstRecord(reply, &login));
    EXPECT_STREQ("20261214", login.TradingDay);
    EXPECT_STREQ("trader", login.UserID);
    EXPECT_NE(0, login.SessionID);
    const TBytes kQueryFreq = {0, 0, 0, 5, 0, 0, 0, 7};  // QueryFreq 5, MOXPkgFreq 7
    bool found = false;
    for (const TFrontField& field : reply.fields)
        if (field.fid == 0x4036) found = field.bytes == kQueryFreq;
    EXPECT_TRUE(found);
    state = m_conversation->State(0);
    EXPECT_TRUE(state.loggedIn);
    EXPECT_STREQ("secret", state.login.Password);
    EXPECT_EQ((std::map<WORD, int>{{1, 2}, {4, 0}}), state.resume);

    // A dialog reply after the login goes on after the number the login carried.
    TFrontPackage logoutReply = MakePackage(kTidRspUserLogout);
    logoutReply.series = 1;
    m_front.OnRequest(kTidReqUserLogout, {logoutReply});
    TFrontPackage logout = MakePackage(kTidReqUserLogout, 40);
    logout.series = 1;
    logout.sequence = 3;
    EXPECT_EQ(3u, Ask(logout).sequence);
}

// Faults of the handshake reply, and what the client's decryption makes of them.
TEST_F(FrontConversationTest, HandshakeFaultsOnRequest) {
    CFrontKeys foreign;
    std::string error;
    ASSERT_TRUE(foreign.LoadForeign(&error)) << error;
    struct {
        const char* name;
        void (*set)(TConversationSettings&, const CFrontKeys*);
        int version;
        int errorId;
        bool record;
        bool decrypts;
    } cases[] = {
        {"good", [](TConversationSettings&, const CFrontKeys*) {}, 16, 0, true, true},
        {"version 15", [](TConversationSettings& s, const CFrontKeys*) { s.version = 15; }, 15, 0,
         true, true},
        {"version 14", [](TConversationSettings& s, const CFrontKeys*) { s.handshakeVersion = 14; },
         14, 0, true, true},
        {"error", [](TConversationSettings& s, const CFrontKeys*) { s.handshakeErrorId = 77; }, 16,
         77, false, false},
        {"no record",
         [](TConversationSettings& s, const CFrontKeys*) { s.handshakeWithoutRecord = true; }, 16,
         0, false, false},
        {"foreign key", [](TConversationSettings& s, const CFrontKeys* k) { s.keys = k; }, 16, 0,
         true, false},
        {"data length 301",
         [](TConversationSettings& s, const CFrontKeys*) { s.handshakeDataLen = 301; }, 16, 0, true,
         false},
        {"key of 40 bytes",
         [](TConversationSettings& s, const CFrontKeys*) { s.sessionKeyLength = 40; }, 16, 0, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TConversationSettings settings = m_settings;
        c.set(settings, &foreign);
        CFrontConversation conversation(settings);
        TConversationAnswer answer;
        ASSERT_TRUE(conversation.Answer(0, HandshakeRequest(), &answer));
        ASSERT_EQ(1u, answer.replies.size());
        const TFrontPackage& reply = answer.replies[0];
        EXPECT_EQ(kTidRspApiHandshake, reply.tid);
        EXPECT_EQ(0, reply.series);
        EXPECT_EQ(c.version, reply.version);
        EXPECT_EQ(c.errorId, ErrorOf(reply));
        CMOXRspApiHandshakeField record{};
        ASSERT_EQ(c.record, FirstRecord(reply, &record));
        if (!c.record) continue;
        unsigned char key[32] = {};
        int length = 0;
        EXPECT_EQ(c.decrypts ? 0 : -1,
                  ApidecryptFrontShakeHandData(
                      reinterpret_cast<unsigned char*>(record.FrontHandshakeData),
                      record.FrontHandshakeDataLen, key, 32, &length, g_strSupportVersion[0]));
        EXPECT_EQ(1, record.IsApiAuthEnabled);
    }
}

TEST_F(FrontConversationTest, RefusesWhatDoesNotCheckOut) {
    m_settings.password = "secret";
    Start();
    // A login before the handshake, a verify block that is not the session key.
    EXPECT_EQ(kErrorNotVerified, ErrorOf(Login({{1, 0}, {4, 0}})));
    TFrontPackage handshake = Ask(HandshakeRequest());
    EXPECT_EQ(0, ErrorOf(handshake));
    CMOXReqVerifyApiKeyField verify{};
    verify.ApiHandshakeDataLen = 128;
    TFrontPackage request = MakePackage(kTidReqVerifyApiKey);
    EXPECT_EQ(kErrorVerifyFailed, ErrorOf(Ask(AddRecord(request, verify))));
    EXPECT_FALSE(m_conversation->State(0).verified);

    ASSERT_TRUE(Handshake());
    TFrontPackage reply = Login({{1, 0}, {4, 0}}, 3, "wrong");
    EXPECT_EQ(kErrorBadPassword, ErrorOf(reply));
    CMOXRspUserLoginField login{};
    EXPECT_TRUE(FirstRecord(reply, &login));  // the record goes along with the error
    EXPECT_FALSE(m_conversation->State(0).loggedIn);

    // An answer to no challenge, and a wrong answer.
    CMOXAuthenticationInfoField auth{};
    Put(auth.AuthInfo, "0123456789");
    TFrontPackage unasked = MakePackage(kTidReqAuthenticate, 5);
    EXPECT_EQ(kErrorAuthenticateFailed, ErrorOf(Ask(AddRecord(unasked, auth))));
    TFrontPackage first = MakePackage(kTidReqAuthenticate, 6);
    CMOXAuthenticationInfoField empty{};
    EXPECT_EQ(-1, ErrorOf(Ask(AddRecord(first, empty))));  // the challenge has no RspInfo
    TFrontPackage wrong = MakePackage(kTidReqAuthenticate, 6);
    EXPECT_EQ(kErrorAuthenticateFailed, ErrorOf(Ask(AddRecord(wrong, auth))));
    EXPECT_FALSE(m_conversation->State(0).authenticated);
}

// Topics as logs: resumed from the login's numbers, with gaps, moves and a new trading day.
TEST_F(FrontConversationTest, TopicsResumeFromTheLoginsNumbers) {
    Start();
    for (int i = 0; i < 3; i++) {
        m_front.Publish(2,
                        MakePackage(0x9001).Field(0x0001, TBytes{static_cast<unsigned char>(i)}));
        m_front.Publish(3, MakePackage(0x9002));
    }
    ASSERT_TRUE(Handshake());
    // Private from after 1, unannounced; public only new, the client's count moved to the last
    // number first.
    EXPECT_EQ(0, ErrorOf(Login({{1, 0}, {2, 1}, {3, -1}, {4, 0}})));
    TFrontPackage moved = Next();
    EXPECT_EQ(kTidIntlRtnDissemination, moved.tid);
    EXPECT_EQ(0, moved.series);
    std::vector<CMOXDisseminationField> counts = RecordsOf<CMOXDisseminationField>(moved);
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(3, counts[0].SequenceSeries);
    EXPECT_EQ(3, counts[0].SequenceNo);
    for (DWORD expected : {2u, 3u}) {
        TFrontPackage p = Next();
        EXPECT_EQ(2, p.series);
        EXPECT_EQ(expected, p.sequence);
    }
    m_front.SkipNumbers(3, 2);
    m_front.Publish(3, MakePackage(0x9002));
    TFrontPackage p = Next();
    EXPECT_EQ(3, p.series);
    EXPECT_EQ(6u, p.sequence);  // 4 and 5 skipped

    // A move: the notice on series 0, then the records after the new number.
    m_front.Publish(2, MakePackage(0x9001));
    m_front.Publish(2, MakePackage(0x9001));
    EXPECT_EQ(4u, Next().sequence);
    EXPECT_EQ(5u, Next().sequence);
    ASSERT_TRUE(m_front.MoveTopic(0, 2, 1));
    const TBytes kNotice = {0x34, 'L',  0x00, 0x00, 0x00, 0x00, 0xF1, 0x02, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
                            0x10, 0x01, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(kNotice, PackageBytes(Next()));
    for (DWORD expected : {2u, 3u, 4u, 5u}) EXPECT_EQ(expected, Next().sequence);

    // A new trading day: the next login reply names it and the logs start again at 1. A topic
    // asked for from the start is announced at 0, whatever count the client holds, and so is
    // one asked for "only new" of an empty log.
    m_front.NewTradingDay("20261215");
    m_front.Publish(2, MakePackage(0x9001));
    TFrontPackage reply = Login({{1, 0}, {2, 0}, {3, -1}, {4, 0}});
    CMOXRspUserLoginField login{};
    ASSERT_TRUE(FirstRecord(reply, &login));
    EXPECT_STREQ("20261215", login.TradingDay);
    moved = Next();
    EXPECT_EQ(kTidIntlRtnDissemination, moved.tid);
    counts = RecordsOf<CMOXDisseminationField>(moved);
    ASSERT_EQ(2u, counts.size());
    EXPECT_EQ(2, counts[0].SequenceSeries);
    EXPECT_EQ(0, counts[0].SequenceNo);
    EXPECT_EQ(3, counts[1].SequenceSeries);
    EXPECT_EQ(0, counts[1].SequenceNo);
    p = Next();
    EXPECT_EQ(2, p.series);
    EXPECT_EQ(1u, p.sequence);
}

// A client that does not read while a request's replies exceed the socket buffers and the
// front's send cache (4 MiB): the rest of the replies wait, and so does a login reply asked
// after them. The login's "only new" notice and a record published meanwhile are small enough
// for the room left in the cache, yet leave only after every waiting reply.
TEST_F(FrontConversationTest, NoticesAndTopicsFollowTheWaitingReplies) {
    const DWORD kReplies = 6000;  // of 3900 bytes, about 23 MB
    std::vector<TFrontPackage> replies;
    for (DWORD i = 0; i < kReplies; i++)
        replies.push_back(
            MakePackage(0x2002).Field(0x0001, TBytes(3900, static_cast<unsigned char>(i))));
    m_front.OnRequest(0x2001, replies);
    Start();
    ASSERT_TRUE(Handshake());

    ASSERT_TRUE(
        m_client->Write(FramesOf({MakePackage(0x2001, 5), LoginRequest({{2, 0}, {3, -1}})})));
    // Handshake, verify, the request, the login: the login is read once the front has queued the
    // request's 6,000 replies, within 2 s in a sanitizer build on an idle machine.
    ASSERT_TRUE(m_front.WaitForReceived(4, testsupport::LongWorkPatienceMs(2000)));
    m_front.Publish(2, MakePackage(0x9001));

    for (DWORD n = 0; n < kReplies; n++) {
        TFrontPackage p = Next();
        ASSERT_EQ(0x2002u, p.tid) << "package " << n + 1 << " of the replies";
        ASSERT_EQ(static_cast<unsigned char>(n), p.fields[0].bytes.back());
    }
    EXPECT_EQ(0, ErrorOf(Next()));
    TFrontPackage notice = Next();
    EXPECT_EQ(kTidIntlRtnDissemination, notice.tid);
    TFrontPackage record = Next();
    EXPECT_EQ(0x9001u, record.tid);
    EXPECT_EQ(2, record.series);
    EXPECT_EQ(1u, record.sequence);
}

// A verify reply carrying an error on request, whatever the client sent.
TEST_F(FrontConversationTest, VerifyErrorOnRequest) {
    m_settings.verifyErrorId = 4040;
    Start();
    EXPECT_FALSE(Handshake());
    EXPECT_FALSE(m_conversation->State(0).verified);
    EXPECT_EQ(kErrorNotVerified, ErrorOf(Login({{1, 0}, {4, 0}})));
}

// A query answered by a chain of three packages on series 4, numbered in order after the login.
TEST_F(FrontConversationTest, QueryRepliesGoAsANumberedChain) {
    std::vector<TFrontField> records(5, TFrontField{0x0101, TBytes{1, 2, 3}});
    m_front.OnRequest(0x4001, ChainOf(0x4002, 4, records, 2, {TFrontField{0x0000, TBytes(4, 0)}}));
    Start();
    ASSERT_TRUE(Handshake());
    EXPECT_EQ(0, ErrorOf(Login({{1, 0}, {4, 0}})));
    TFrontPackage query = MakePackage(0x4001, 12);
    query.series = 4;
    query.sequence = 1;
    ASSERT_TRUE(m_client->Write(FramesOf({query})));
    const unsigned char kFirst[] = {0x34, 'C',  0x00, 0x04, 0x00, 0x00, 0x40, 0x02, 0x00,
                                    0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00,
                                    0x00, 0x0C, 0x01, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03,
                                    0x01, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03};
    EXPECT_EQ(TBytes(kFirst, kFirst + sizeof(kFirst)), PackageBytes(Next()));
    TFrontPackage second = Next();
    EXPECT_EQ('C', second.chain);
    EXPECT_EQ(2u, second.sequence);
    TFrontPackage last = Next();
    EXPECT_EQ('L', last.chain);
    EXPECT_EQ(3u, last.sequence);
    EXPECT_EQ(12u, last.requestId);
    EXPECT_EQ(0, ErrorOf(last));
}

TEST(FrontChainTest, SplitsFieldsIntoAChainEndingInL) {
    std::vector<TFrontField> fields;
    for (unsigned char i = 0; i < 5; i++) fields.push_back(TFrontField{0x0101, TBytes{i}});
    TFrontField info{0x0000, TBytes(4, 0)};
    std::vector<TFrontPackage> chain = ChainOf(0x4001, 4, fields, 2, {info});
    ASSERT_EQ(3u, chain.size());
    std::string chains;
    for (const TFrontPackage& p : chain) chains.push_back(static_cast<char>(p.chain));
    EXPECT_EQ("CCL", chains);
    EXPECT_EQ(2u, chain[0].fields.size());
    EXPECT_EQ(2u, chain[2].fields.size());  // the fifth record and the tail
    EXPECT_EQ(0x0000, chain[2].fields.back().fid);
    for (const TFrontPackage& p : chain) EXPECT_EQ(4, p.series);
    // No fields: one 'L' package with the tail alone.
    chain = ChainOf(0x4001, 4, {}, 2, {info});
    ASSERT_EQ(1u, chain.size());
    EXPECT_EQ('L', chain[0].chain);
}

}  // namespace
