// CFrontConversation: the front's side of the engine's session conversation, for the local test
// front: the connection handshake with the private half of the handshake key, the
// authentication challenge and its check, and the login with its resume records and query
// frequency. It decides the replies; the test front sends them, numbers those on a series and
// starts each client's topics where its login asked.
//
// Conversation (request TID -> reply TID, series of the reply):
//   0x3025 handshake      -> 0x3026 RspApiHandshake + RspInfo, series 0
//   0x3027 verify key     -> 0x3028 RspInfo, series 0
//   0x3010 authenticate   -> 0x3011 AuthenticationInfo (IsResult 0, 128-character challenge),
//                            then for the answer 0x3011 AuthenticationInfo (IsResult 1) + RspInfo,
//                            both on the request's series
//   0x3000 login          -> 0x3001 RspUserLogin [+ QueryFreq] + RspInfo, series 0
// Every reply carries the request's RequestId. Faults on request come from the settings.
//
// Threads: Answer runs on the front's reactor thread; the settings that may change while the
// front runs (trading day) and the per-client state are guarded by m_mutex, so State may be
// called from any thread.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTCONVERSATION_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTCONVERSATION_H

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FrontPackage.h"
#include "MoxData.h"
#include "MoxPackageIds.h"
#include "utility/FixedText.h"

class CFrontKeys;

namespace testfront {

// Error codes the front answers with.
const int kErrorNotVerified = 4041;       // login before the handshake was verified
const int kErrorBadPassword = 3;          // password or user refused
const int kErrorVerifyFailed = 4042;      // the verify block is not the session key
const int kErrorAuthenticateFailed = 63;  // challenge answered wrongly, or not asked

// The record's stream form (field body).
template <class R>
TBytes RecordBytes(const R& record) {
    TBytes bytes(static_cast<size_t>(R::m_Describe.GetStreamSize()));
    R::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                 reinterpret_cast<char*>(bytes.data()));
    return bytes;
}
// Appends the record as a field.
template <class R>
TFrontPackage& AddRecord(TFrontPackage& package, const R& record) {
    return package.Field(R::m_Describe.GetFieldID(), RecordBytes(record));
}
// Every record of type R in the package, decoded (short bodies read as zero-filled).
template <class R>
std::vector<R> RecordsOf(const TFrontPackage& package) {
    std::vector<R> records;
    for (const TFrontField& field : package.fields) {
        if (field.fid != R::m_Describe.GetFieldID()) continue;
        R record = R();
        R::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record),
                                     reinterpret_cast<const char*>(field.bytes.data()),
                                     static_cast<int>(field.bytes.size()));
        records.push_back(record);
    }
    return records;
}
// The first record of type R; false, *record untouched, when there is none.
template <class R>
bool FirstRecord(const TFrontPackage& package, R* record) {
    std::vector<R> records = RecordsOf<R>(package);
    if (records.empty()) return false;
    *record = records[0];
    return true;
}

// The text of a fixed character member, up to its first NUL.
template <size_t N>
std::string Text(const char (&from)[N]) {
    return std::string(from, strnlen(from, N));
}

CMOXRspInfoField MakeRspInfo(int errorId, const std::string& message = std::string());

// The fields as a reply chain of tid on the series: packages of at most perPackage fields each
// (at least one package, perPackage of 0 counting as 1), chain 'C' on all but the last, 'L' on
// the last; tail (a RspInfo, say) goes into the last package.
std::vector<TFrontPackage> ChainOf(DWORD tid, WORD series, const std::vector<TFrontField>& fields,
                                   size_t perPackage, const std::vector<TFrontField>& tail = {});

// What the conversation does, and the faults it commits on request.
struct TConversationSettings {
    // The private half of the handshake key the front signs the session key with (required;
    // a foreign key makes the library's decryption fail). Not owned; outlives the conversation.
    const CFrontKeys* keys = nullptr;
    // Header version of the conversation's replies: 16 (passwords protected) or 15.
    unsigned char version = 16;

    // Handshake. Session-key length 1 to 117 (33 and over: more than the library holds).
    int sessionKeyLength = 32;
    int isApiAuthEnabled = 1;
    unsigned char handshakeVersion = 0;  // 0: version; 14: the version fault
    int handshakeErrorId = 0;            // not 0: an error reply
    std::string handshakeErrorMsg = "Unsupported API version";
    bool handshakeWithoutRecord = false;  // RspInfo only
    bool handshakeWithoutRspInfo = false;
    int handshakeDataLen = -1;  // >= 0: sent as FrontHandshakeDataLen in place of the true length
    int verifyErrorId = 0;      // not 0: the verify reply carries this error whatever was sent

    // Authentication: the code registered for the application (at most 16 characters count).
    std::string authCode = "0000000000000000";
    char appType = 0;  // not 0: the AppType of the authentication result (0: the request's)

    // Login.
    std::string tradingDay = "20261214";
    std::string password;  // empty: any password is taken
    int frontId = 1;
    int queryFreq = -1;  // >= 0: the reply carries CMOXQueryFreqField with it
    int pkgFreq = 0;
    bool requireVerified = true;  // a login before the verified handshake is refused
};

// What the front knows of one client.
struct TConversationState {
    bool handshaken = false;  // handshake reply sent
    bool verified = false;    // verify request matched the session key
    bool authenticated = false;
    bool loggedIn = false;
    std::string cryptoKeyVersion;
    TBytes sessionKey;
    std::string challenge;          // the challenge outstanding (128 characters), or empty
    CMOXReqUserLoginField login{};  // the last login request, password deciphered
    std::map<WORD, int> resume;     // the last login's SequenceNo by series
    int sessionId = 0;
};

// One request's answer.
struct TConversationAnswer {
    std::vector<TFrontPackage> replies;  // series 0: as they are; other series: numbered
    bool loggedIn = false;               // a login was accepted: start the topics by resume
    std::map<WORD, int> resume;
};

class CFrontConversation {
public:
    explicit CFrontConversation(const TConversationSettings& settings);
    CFrontConversation(const CFrontConversation&) = delete;
    CFrontConversation& operator=(const CFrontConversation&) = delete;

    // Answers a request of the conversation; false, answer untouched, for any other TID.
    bool Answer(int client, const TFrontPackage& request, TConversationAnswer* answer);

    // The trading day of later login replies.
    void SetTradingDay(const std::string& day);
    std::string TradingDay() const;
    TConversationState State(int client) const;
    // Frees what the conversation keeps of the client (a client that has gone); the count of
    // clients kept.
    void Forget(int client);
    size_t ClientsKept() const;

    const TConversationSettings& Settings() const { return m_settings; }

private:
    void AnswerHandshake(TConversationState& state, const TFrontPackage& request,
                         TConversationAnswer* answer);
    void AnswerVerify(TConversationState& state, const TFrontPackage& request,
                      TConversationAnswer* answer);
    void AnswerAuthenticate(TConversationState& state, const TFrontPackage& request,
                            TConversationAnswer* answer);
    void AnswerLogin(int client, TConversationState& state, const TFrontPackage& request,
                     TConversationAnswer* answer);
    TFrontPackage Reply(DWORD tid, const TFrontPackage& request, WORD series) const;

    const TConversationSettings m_settings;

    mutable std::mutex m_mutex;
    std::string m_tradingDay;
    std::map<int, TConversationState> m_states;
    int m_nNextSessionId = 1;
};

}  // namespace testfront

#endif
