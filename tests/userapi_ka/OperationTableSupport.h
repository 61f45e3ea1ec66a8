// The engine's operation table as test data: one row per generated encoder (with a call that
// makes the request from raw record buffers) and one per generated or special handler, both
// expanded from the same X-macros the engine is built from, and a callback object that records
// every call of those handlers together with the TID its handler serves.
//
// CTableSpi's callbacks run on whichever thread dispatches (the engine's reactor thread, or the
// test thread calling HandleResponse); the calls are kept under a mutex.
#ifndef QOMET_TESTS_USERAPI_KA_OPERATIONTABLESUPPORT_H
#define QOMET_TESTS_USERAPI_KA_OPERATIONTABLESUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FrontAnswers.h"
#include "MoxData.h"
#include "MoxOperations.h"
#include "QometMoxlUserApi.h"

namespace optable {

using testfront::TBytes;

enum ERoad { kDialog, kQuery, kQueryFree };
enum EForm { kReply, kReturn, kSeqReturn, kErrReturn, kError, kVerify, kDepth };

// A record buffer of a catalogue type, sized and aligned for any of them.
struct TRecordBuffer {
    // Allocates the record's size in doubles plus one, so the buffer is double-aligned and
    // zero-filled. The extra double covers the remainder that integer division drops. Example: a
    // 20-byte record gives 20/8+1 = 3 doubles (24 bytes), and a 24-byte record gives 4.
    explicit TRecordBuffer(const CFieldDescribe& d) : describe(&d), bytes(Words(d)) {}
    // Each row's call lambda casts this pointer to its record type.
    void* get() { return bytes.data(); }
    static size_t Words(const CFieldDescribe& d) {
        return static_cast<size_t>(d.GetStructSize()) / sizeof(double) + 1;
    }
    // Points at the describe the buffer was built from; the caller keeps it alive, as the rows'
    // static m_Describe entries are.
    const CFieldDescribe* describe;
    std::vector<double> bytes;
};

// One generated request encoder. call expects exactly one TRecordBuffer per entry of records, in
// the same order, and returns whatever the api method returns.
struct TEncoderRow {
    const char* name;
    DWORD tid;
    DWORD replyTid;  // 0: no reply
    // Set by k##Road from the macro's Road token, so that token must be Dialog, Query or
    // QueryFree.
    ERoad road;
    bool stamped;  // writes the session request counter into SessionReqSeq
    // The order matters: call hands r[0] to the method's first record argument and r[1] to the
    // second.
    std::vector<const CFieldDescribe*> records;
    // Makes the request with the records (one buffer per entry of records).
    std::function<int(CQometMoxlUserApi*, std::vector<TRecordBuffer>&, int)> call;
    // Stamped rows: writes value into the record's SessionReqSeq.
    std::function<void(void*, int)> stamp;
};

// One handler. callback holds the same text CTableSpi records in TCall::callback for it, so the
// two can be matched by name and tid.
struct THandlerRow {
    DWORD tid;
    const char* callback;
    const CFieldDescribe* record;  // null: the handler decodes no record
    // kReply, kReturn, kSeqReturn and kErrReturn come from the X-macro lists; kError, kVerify and
    // kDepth mark the three rows added by hand.
    EForm form;
};

// Rows come out in list order: all single-record encoders, then the stamped ones, then the
// two-record ones. Each macro expands to one push_back whose lambda calls the api method spelled
// by Name.
inline std::vector<TEncoderRow> EncoderRows() {
    std::vector<TEncoderRow> rows;
// Unstamped rows leave stamp as an empty std::function, and calling it throws
// std::bad_function_call, so check stamped before calling stamp.
#define OPTABLE_ENCODER(Name, Tid, ReplyTid, Road, Record)                                         \
    rows.push_back({#Name,                                                                         \
                    Tid,                                                                           \
                    ReplyTid,                                                                      \
                    k##Road,                                                                       \
                    false,                                                                         \
                    {&CMOX##Record##Field::m_Describe},                                            \
                    [](CQometMoxlUserApi* api, std::vector<TRecordBuffer>& r, int id) {            \
                        return api->Name(static_cast<CQometMoxl##Record##Field*>(r[0].get()), id); \
                    },                                                                             \
                    nullptr});
// Same as OPTABLE_ENCODER, except stamp is set and writes SessionReqSeq of that row's own record
// type.
#define OPTABLE_STAMPED(Name, Tid, ReplyTid, Road, Record)                                         \
    rows.push_back({#Name,                                                                         \
                    Tid,                                                                           \
                    ReplyTid,                                                                      \
                    k##Road,                                                                       \
                    true,                                                                          \
                    {&CMOX##Record##Field::m_Describe},                                            \
                    [](CQometMoxlUserApi* api, std::vector<TRecordBuffer>& r, int id) {            \
                        return api->Name(static_cast<CQometMoxl##Record##Field*>(r[0].get()), id); \
                    },                                                                             \
                    [](void* record, int value) {                                                  \
                        static_cast<CQometMoxl##Record##Field*>(record)->SessionReqSeq = value;    \
                    }});
// Two describes and two casts. call reads r[1], so the buffer vector must hold at least two
// entries.
#define OPTABLE_TWO(Name, Tid, ReplyTid, Road, First, Second)                                      \
    rows.push_back({#Name,                                                                         \
                    Tid,                                                                           \
                    ReplyTid,                                                                      \
                    k##Road,                                                                       \
                    false,                                                                         \
                    {&CMOX##First##Field::m_Describe, &CMOX##Second##Field::m_Describe},           \
                    [](CQometMoxlUserApi* api, std::vector<TRecordBuffer>& r, int id) {            \
                        return api->Name(static_cast<CQometMoxl##First##Field*>(r[0].get()),       \
                                         static_cast<CQometMoxl##Second##Field*>(r[1].get()), id); \
                    },                                                                             \
                    nullptr});
    QOMET_ENCODERS(OPTABLE_ENCODER)
    QOMET_ENCODERS_STAMPED(OPTABLE_STAMPED)
    QOMET_ENCODERS_TWO_RECORDS(OPTABLE_TWO)
#undef OPTABLE_ENCODER
#undef OPTABLE_STAMPED
#undef OPTABLE_TWO
    return rows;
}

// Every handler of the four forms and the three special ones.
inline std::vector<THandlerRow> HandlerRows() {
    // Each of the four macros expands to a braced row followed by a comma, so the expanded lists
    // form one initializer list; the trailing comma is legal.
    std::vector<THandlerRow> rows = {
#define OPTABLE_REPLY(Tid, Callback, Record) \
    {Tid, #Callback, &CMOX##Record##Field::m_Describe, kReply},
#define OPTABLE_RETURN(Tid, Callback, Record) \
    {Tid, #Callback, &CMOX##Record##Field::m_Describe, kReturn},
#define OPTABLE_SEQRETURN(Tid, Callback, Record) \
    {Tid, #Callback, &CMOX##Record##Field::m_Describe, kSeqReturn},
#define OPTABLE_ERRRETURN(Tid, Callback, Record) \
    {Tid, #Callback, &CMOX##Record##Field::m_Describe, kErrReturn},
        QOMET_REPLY_HANDLERS(OPTABLE_REPLY) QOMET_RETURN_HANDLERS(OPTABLE_RETURN)
            QOMET_SEQRETURN_HANDLERS(OPTABLE_SEQRETURN) QOMET_ERRRETURN_HANDLERS(OPTABLE_ERRRETURN)
#undef OPTABLE_REPLY
#undef OPTABLE_RETURN
#undef OPTABLE_SEQRETURN
#undef OPTABLE_ERRRETURN
    };
    // The special rows have the same tids and names that CTableSpi's hand-written overrides
    // record. Error and verify have a null record because those handlers receive only the response
    // info.
    rows.push_back({0x1, "OnRspError", nullptr, kError});
    rows.push_back({0x3028, "OnRspVerifyApiKey", nullptr, kVerify});
    rows.push_back({0xf101, "OnRtnDepthMarketData", &CMOXDepthMarketDataField::m_Describe, kDepth});
    return rows;
}

// One callback as the application saw it.
struct TCall {
    // 0 for OnFrontConnected, which serves no TID.
    DWORD tid = 0;  // the TID the callback's handler serves
    std::string callback;
    // False whenever the handler got a null record, and always false for handlers that carry no
    // record.
    bool hasRecord = false;
    TBytes record;  // stream form of the record passed
    bool hasInfo = false;
    // Only meaningful when hasInfo is true; otherwise it stays 0.
    int errorId = 0;
    // Stays 0 for the return and sequence-return forms; the error-return form sets it to 0
    // explicitly, with last false.
    int requestId = 0;
    bool last = false;
    // Set only by sequence-return handlers.
    unsigned long sequence = 0;
};

// Every override builds a TCall with Call, Return or Reply, then Add appends it under m_mutex and
// wakes waiters. Tests read calls back through Calls, Count and WaitForMore.
class CTableSpi : public CQometMoxlUserSpi {
public:
    void OnFrontConnected() override { Add(Call(0, "OnFrontConnected")); }
    // The login record is ignored: Reply gets a null describe and null record, so hasRecord is
    // always false for this callback.
    void OnRspUserLogin(CQometMoxlRspUserLoginField*, CQometMoxlRspInfoField* info, int requestId,
                        bool last) override {
        Add(Reply(0x3001, "OnRspUserLogin", nullptr, nullptr, info, requestId, last));
    }
    void OnRspError(CQometMoxlRspInfoField* info, int requestId, bool last) override {
        Add(Reply(0x1, "OnRspError", nullptr, nullptr, info, requestId, last));
    }
    void OnRspVerifyApiKey(CQometMoxlRspInfoField* info, int requestId, bool last) override {
        Add(Reply(0x3028, "OnRspVerifyApiKey", nullptr, nullptr, info, requestId, last));
    }
    // Passes the describe by reference, because Return streams the record whenever it is non-null.
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        Add(Return(0xf101, "OnRtnDepthMarketData", CMOXDepthMarketDataField::m_Describe, record));
    }
// The four handler macros expand the same lists as HandlerRows, so every generated handler row has
// a recording override here under the same name and tid.
#define OPTABLE_ON_REPLY(Tid, Callback, Record)                                                   \
    void Callback(CQometMoxl##Record##Field* record, CQometMoxlRspInfoField* info, int requestId, \
                  bool last) override {                                                           \
        Add(Reply(Tid, #Callback, &CMOX##Record##Field::m_Describe, record, info, requestId,      \
                  last));                                                                         \
    }
#define OPTABLE_ON_RETURN(Tid, Callback, Record)                              \
    void Callback(CQometMoxl##Record##Field* record) override {               \
        Add(Return(Tid, #Callback, CMOX##Record##Field::m_Describe, record)); \
    }
// Built like a return, then given the extra sequence argument.
#define OPTABLE_ON_SEQRETURN(Tid, Callback, Record)                                     \
    void Callback(CQometMoxl##Record##Field* record, unsigned long sequence) override { \
        TCall call = Return(Tid, #Callback, CMOX##Record##Field::m_Describe, record);   \
        call.sequence = sequence;                                                       \
        Add(call);                                                                      \
    }
// The error-return form has no request id or last flag, so 0 and false are recorded.
#define OPTABLE_ON_ERRRETURN(Tid, Callback, Record)                                           \
    void Callback(CQometMoxl##Record##Field* record, CQometMoxlRspInfoField* info) override { \
        Add(Reply(Tid, #Callback, &CMOX##Record##Field::m_Describe, record, info, 0, false)); \
    }
    QOMET_REPLY_HANDLERS(OPTABLE_ON_REPLY)
    QOMET_RETURN_HANDLERS(OPTABLE_ON_RETURN)
    QOMET_SEQRETURN_HANDLERS(OPTABLE_ON_SEQRETURN)
    QOMET_ERRRETURN_HANDLERS(OPTABLE_ON_ERRRETURN)
#undef OPTABLE_ON_REPLY
#undef OPTABLE_ON_RETURN
#undef OPTABLE_ON_SEQRETURN
#undef OPTABLE_ON_ERRRETURN

    std::vector<TCall> Calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Returns a copy, so the caller can inspect it while callbacks keep arriving.
        return m_calls;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls.size();
    }
    // Waits until more than seen calls were made; false when none came within patienceMs.
    bool WaitForMore(size_t seen, int patienceMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked first and again after every wakeup. Example: with seen=2 and
        // three calls already made, it returns true at once; on timeout it returns the predicate's
        // final value.
        return m_added.wait_for(lock, std::chrono::milliseconds(patienceMs),
                                [&] { return m_calls.size() > seen; });
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A seen count taken before Clear can now exceed size, so WaitForMore with it waits for
        // more than that many new calls.
        m_calls.clear();
    }

private:
    static TCall Call(DWORD tid, const char* callback) {
        TCall call;
        call.tid = tid;
        call.callback = callback;
        return call;
    }
    static TCall Return(DWORD tid, const char* callback, const CFieldDescribe& describe,
                        const void* record) {
        TCall call = Call(tid, callback);
        call.hasRecord = record != nullptr;
        // Turns the record into its byte stream during the callback, so the TCall holds the bytes
        // rather than the engine's pointer.
        if (record != nullptr) call.record = testfront::StreamOf(describe, record);
        return call;
    }
    static TCall Reply(DWORD tid, const char* callback, const CFieldDescribe* describe,
                       const void* record, const CQometMoxlRspInfoField* info, int requestId,
                       bool last) {
        TCall call = Call(tid, callback);
        call.hasRecord = record != nullptr;
        // describe is dereferenced only when record is non-null, so a null describe is acceptable
        // only together with a null record, as in the login, error and verify calls.
        if (record != nullptr) call.record = testfront::StreamOf(*describe, record);
        call.hasInfo = info != nullptr;
        // Only ErrorID is kept from the info.
        if (info != nullptr) call.errorId = info->ErrorID;
        call.requestId = requestId;
        call.last = last;
        return call;
    }
    void Add(const TCall& call) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_calls.push_back(call);
        }
        // Notifies after the lock is released, so a woken waiter doesn't block straight away on
        // the mutex. notify_all wakes every waiter, since each may wait for a different count.
        m_added.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_added;
    // Guarded by m_mutex and appended in callback order.
    std::vector<TCall> m_calls;
};

}  // namespace optable

#endif
