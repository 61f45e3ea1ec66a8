/*
 * Plays the front's side of the login conversation: handshake, key verification, challenge
 * authentication and user login. Answer is the single entry point, and it holds one mutex for all
 * of them. Per-client state in m_states is made on first contact, and each step reads what an
 * earlier one left there: the session key from the handshake, the challenge from the first
 * authentication round. The replies carry RequestId, and either series 0 or the request's series.
 * ChainOf and MakeRspInfo build packages and response information for callers.
 */
#include "FrontConversation.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "FrontCrypto.h"
#include "handshake/QometHandshakeState.h"

namespace testfront {

namespace {

std::mt19937& Random() {
    // One generator per thread, seeded from random_device, so callers on different threads share
    // no generator state.
    thread_local std::mt19937 random{std::random_device{}()};
    return random;
}

// The digest of the challenge under the code, the code cut to 16 characters and padded with
// NULs: what the library's answer must be.
std::string ChallengeDigest(const std::string& code, const std::string& challenge) {
    // The zeroed buffer is one byte longer than the code's room, so a code cut to kAuthCodeBytes
    // is padded and terminated by NULs; a short challenge is zero-padded the same way.
    char key[kAuthCodeBytes + 1] = {};
    std::memcpy(key, code.data(), std::min<size_t>(code.size(), kAuthCodeBytes));
    unsigned char blocks[kChallengeBytes] = {};
    std::memcpy(blocks, challenge.data(), std::min<size_t>(challenge.size(), kChallengeBytes));
    unsigned char digest[kChallengeBytes];
    DigestChallenge(key, blocks, digest);
    return std::string(reinterpret_cast<const char*>(digest), kChallengeBytes);
}

}  // namespace

CMOXRspInfoField MakeRspInfo(int errorId, const std::string& message) {
    CMOXRspInfoField info{};
    info.ErrorID = errorId;
    CopyTerminated(info.ErrorMsg, message.c_str());
    return info;
}

std::vector<TFrontPackage> ChainOf(DWORD tid, WORD series, const std::vector<TFrontField>& fields,
                                   size_t perPackage, const std::vector<TFrontField>& tail) {
    // With 0, no field would be taken and the loop would never end.
    if (perPackage == 0) perPackage = 1;
    std::vector<TFrontPackage> chain;
    size_t at = 0;
    // do/while gives at least one package, so an empty fields list still makes one 'L' package
    // holding the tail. For 5 fields at 2 per package there are 3 packages of 2, 2 and 1 fields.
    do {
        TFrontPackage package = MakePackage(tid);
        package.series = series;
        package.chain = 'C';
        for (size_t n = 0; n < perPackage && at < fields.size(); n++, at++)
            package.fields.push_back(fields[at]);
        chain.push_back(package);
    } while (at < fields.size());
    chain.back().chain = 'L';
    for (const TFrontField& field : tail) chain.back().fields.push_back(field);
    return chain;
}

CFrontConversation::CFrontConversation(const TConversationSettings& settings)
    : m_settings(settings), m_tradingDay(settings.tradingDay) {}

void CFrontConversation::SetTradingDay(const std::string& day) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_tradingDay = day;
}

std::string CFrontConversation::TradingDay() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_tradingDay;
}

TConversationState CFrontConversation::State(int client) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_states.find(client);
    // An unknown client gets a default state, and no entry is made for it.
    return it == m_states.end() ? TConversationState() : it->second;
}

void CFrontConversation::Forget(int client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_states.erase(client);
}

size_t CFrontConversation::ClientsKept() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_states.size();
}

TFrontPackage CFrontConversation::Reply(DWORD tid, const TFrontPackage& request,
                                        WORD series) const {
    TFrontPackage reply = MakePackage(tid, request.requestId);
    reply.version = m_settings.version;
    reply.series = series;
    return reply;
}

bool CFrontConversation::Answer(int client, const TFrontPackage& request,
                                TConversationAnswer* answer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // operator[] creates the client's state on its first request.
    TConversationState& state = m_states[client];
    switch (request.tid) {
        case kTidReqApiHandshake:
            AnswerHandshake(state, request, answer);
            return true;
        case kTidReqVerifyApiKey:
            AnswerVerify(state, request, answer);
            return true;
        case kTidReqAuthenticate:
            AnswerAuthenticate(state, request, answer);
            return true;
        case kTidReqUserLogin:
            AnswerLogin(client, state, request, answer);
            return true;
        default:
            // Any other TID is left to the caller to answer.
            return false;
    }
}

void CFrontConversation::AnswerHandshake(TConversationState& state, const TFrontPackage& request,
                                         TConversationAnswer* answer) {
    CMOXReqApiHandshakeField asked{};
    // When the request has no record, asked stays zeroed and the key version reads empty.
    FirstRecord(request, &asked);
    state.cryptoKeyVersion = Text(asked.CryptoKeyVersion);
    // A new handshake cancels an earlier verification, so the library has to verify again.
    state.verified = false;

    TFrontPackage reply = Reply(kTidRspApiHandshake, request, 0);
    if (m_settings.handshakeVersion != 0) reply.version = m_settings.handshakeVersion;
    if (m_settings.handshakeErrorId == 0 && !m_settings.handshakeWithoutRecord) {
        // Clamped to 1..117: a sessionKeyLength of 0 gives 1, and 200 gives 117.
        int length = std::max(1, std::min(m_settings.sessionKeyLength, 117));
        state.sessionKey.resize(static_cast<size_t>(length));
        for (unsigned char& byte : state.sessionKey) byte = static_cast<unsigned char>(Random()());
        CMOXRspApiHandshakeField record{};
        // Without keys, or when encryption fails, the reply carries no handshake record, only the
        // response information.
        if (m_settings.keys != nullptr &&
            MakeRspApiHandshake(*m_settings.keys, state.sessionKey.data(), length,
                                m_settings.isApiAuthEnabled, &record)) {
            if (m_settings.handshakeDataLen >= 0)
                record.FrontHandshakeDataLen = m_settings.handshakeDataLen;
            AddRecord(reply, record);
        }
    }
    if (!m_settings.handshakeWithoutRspInfo)
        AddRecord(reply,
                  m_settings.handshakeErrorId == 0
                      ? MakeRspInfo(0)
                      : MakeRspInfo(m_settings.handshakeErrorId, m_settings.handshakeErrorMsg));
    // Set even when the handshake answers with an error.
    state.handshaken = true;
    answer->replies.push_back(reply);
}

void CFrontConversation::AnswerVerify(TConversationState& state, const TFrontPackage& request,
                                      TConversationAnswer* answer) {
    CMOXReqVerifyApiKeyField asked{};
    // Short-circuited: with no record, no keys or no session key from a handshake, the check is
    // not run and the key does not match.
    bool matches = FirstRecord(request, &asked) && m_settings.keys != nullptr &&
                   !state.sessionKey.empty() &&
                   CheckReqVerifyApiKey(*m_settings.keys, asked, state.sessionKey.data(),
                                        static_cast<int>(state.sessionKey.size()));
    // A configured verifyErrorId wins over the check's result; a failed check gives
    // kErrorVerifyFailed.
    int error = m_settings.verifyErrorId != 0 ? m_settings.verifyErrorId
                : matches                     ? 0
                                              : kErrorVerifyFailed;
    state.verified = error == 0;
    TFrontPackage reply = Reply(kTidRspVerifyApiKey, request, 0);
    AddRecord(reply, MakeRspInfo(error, error == 0 ? "" : "verify api key failed"));
    answer->replies.push_back(reply);
}

void CFrontConversation::AnswerAuthenticate(TConversationState& state, const TFrontPackage& request,
                                            TConversationAnswer* answer) {
    CMOXAuthenticationInfoField record{};
    FirstRecord(request, &record);
    // Unlike the other replies, this one keeps the request's series.
    TFrontPackage reply = Reply(kTidRspAuthenticate, request, request.series);
    std::string sent = Text(record.AuthInfo);
    // An empty AuthInfo marks the first round, which asks for a challenge.
    if (sent.empty()) {
        // First round: a fresh challenge of 128 characters of [0-9a-zA-Z].
        static const char kAlphabet[] =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        // 0 to 61 covers the 62 characters of the alphabet, without its closing NUL.
        std::uniform_int_distribution<int> pick(0, 61);
        state.challenge.clear();
        for (int i = 0; i < 128; i++) state.challenge.push_back(kAlphabet[pick(Random())]);
        CopyTerminated(record.AuthInfo, state.challenge.c_str());
        record.IsResult = 0;
        AddRecord(reply, record);
        answer->replies.push_back(reply);
        return;
    }
    bool good =
        !state.challenge.empty() && sent == ChallengeDigest(m_settings.authCode, state.challenge);
    // Cleared after any answer, so each challenge can be answered once; a second answer finds no
    // challenge and fails.
    state.challenge.clear();
    state.authenticated = good;
    std::memset(record.AuthInfo, 0, sizeof(record.AuthInfo));
    record.IsResult = 1;
    if (m_settings.appType != 0) record.AppType = m_settings.appType;
    AddRecord(reply, record);
    AddRecord(reply, good ? MakeRspInfo(0)
                          : MakeRspInfo(kErrorAuthenticateFailed, "authentication failed"));
    answer->replies.push_back(reply);
}

void CFrontConversation::AnswerLogin(int client, TConversationState& state,
                                     const TFrontPackage& request, TConversationAnswer* answer) {
    (void)client;
    CMOXReqUserLoginField login{};
    FirstRecord(request, &login);
    if (!state.sessionKey.empty()) {
        // The password's first block is enciphered under the first 16 bytes of the session key.
        TBytes key = state.sessionKey;
        // The key is padded with zeros to at least 32 bytes, so a session key shorter than the 16
        // bytes the decipher reads still gives a full key. An 8-byte key gets 24 zero bytes.
        key.resize(std::max<size_t>(key.size(), 32), 0);
        DecryptPasswordField(login.Password, key.data());
    }
    state.login = login;
    state.resume.clear();
    // One resume position per series; when a series repeats, the last record wins.
    for (const CMOXDisseminationField& record : RecordsOf<CMOXDisseminationField>(request))
        state.resume[static_cast<WORD>(record.SequenceSeries)] = record.SequenceNo;

    int error = 0;
    std::string message;
    // The verification check comes before the password, so an unverified client gets
    // kErrorNotVerified whatever its password.
    if (m_settings.requireVerified && !state.verified) {
        error = kErrorNotVerified;
        message = "handshake not verified";
    } else if (!m_settings.password.empty() &&
               Text(login.Password) != m_settings.password.substr(0, 40)) {
        error = kErrorBadPassword;
        message = "invalid user or password";
    }

    CMOXRspUserLoginField record{};
    CopyTerminated(record.TradingDay, m_tradingDay.c_str());
    CopyTerminated(record.LoginTime, "09:00:00");
    CopyTerminated(record.BrokerID, Text(login.BrokerID).c_str());
    CopyTerminated(record.UserID, Text(login.UserID).c_str());
    CopyTerminated(record.SystemName, "QOMET TEST FRONT");
    record.FrontID = m_settings.frontId;
    CopyTerminated(record.MaxOrderRef, "1");
    if (error == 0) {
        // Session ids are taken only on success, so they increase across successful logins of all
        // clients.
        state.sessionId = m_nNextSessionId++;
        record.SessionID = state.sessionId;
    }
    state.loggedIn = error == 0;

    TFrontPackage reply = Reply(kTidRspUserLogin, request, 0);
    AddRecord(reply, record);
    // A negative queryFreq leaves the frequency record out of the reply.
    if (error == 0 && m_settings.queryFreq >= 0) {
        CMOXQueryFreqField freq{};
        freq.QueryFreq = m_settings.queryFreq;
        freq.MOXPkgFreq = m_settings.pkgFreq;
        AddRecord(reply, freq);
    }
    AddRecord(reply, MakeRspInfo(error, message));
    answer->replies.push_back(reply);
    answer->loggedIn = error == 0;
    // Resume positions are passed on only with a successful login.
    if (answer->loggedIn) answer->resume = state.resume;
}

}  // namespace testfront
