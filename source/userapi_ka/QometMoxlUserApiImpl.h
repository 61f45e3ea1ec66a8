// CQometMoxlUserApiImpl: the concrete engine. It adds the generated request encoders of every
// operation the engine base does not implement itself and the response dispatcher, both
// instantiated from the operation table (MoxOperations.h): one encoder per row of the encoder
// tables, one case per dispatched TID in HandleResponse: a handler form of
// QometMoxlResponseForms.h over its public record type, a special handler of this class
// (Handle<Callback>), or an engine operation of the base. It adds no data.
//
// Threads: the encoders run on application threads under the request lock; HandleResponse runs
// on the engine's reactor thread, called by the package intake one package at a time.
#ifndef QOMET_USERAPI_KA_QOMETMOXLUSERAPIIMPL_H
#define QOMET_USERAPI_KA_QOMETMOXLUSERAPIIMPL_H

#include <cstdint>

#include "MoxOperations.h"
#include "userapi_ka/QometMoxlUserApiImplBase.h"
#include "utility/LibraryUnload.h"

// The session request counter after current: one higher, wrapping from the largest int to the
// smallest (the increment is made on the unsigned 32-bit value, where wrapping is defined).
inline int NextSessionReqSeq(int current) {
    return static_cast<int>(static_cast<std::uint32_t>(current) + 1u);
}

class CQometMoxlUserApiImpl final : public CQometMoxlUserApiImplBase {
public:
    using CQometMoxlUserApiImplBase::CQometMoxlUserApiImplBase;
    // The engine behind CreateMoxlUserApi and the facades' factories, on counter files opened
    // and made ready first (CQometCounterFiles::Open; topics: whether the object offers the
    // topic subscriptions, whose files are then made ready too): null, after one line on
    // standard output, for a flow path under which the counter files cannot be kept.
    static CQometMoxlUserApiImpl* Create(const char* flowPath, bool useUdp, bool multicast,
                                         bool topics = true);
    // The interface object an application gets: an engine as Create makes it, handed to
    // wrap(engine), which returns a new object owning it. Null when the engine cannot be made;
    // the engine is released again when wrap throws.
    template <typename TWrap>
    static auto CreateWrapped(const char* flowPath, bool useUdp, bool multicast, bool topics,
                              TWrap wrap)
        -> decltype(wrap(static_cast<CQometMoxlUserApiImpl*>(nullptr))) {
        // The making uses the library's state before the objects count themselves.
        CLibraryUnload::CUse making;
        CQometMoxlUserApiImpl* engine = Create(flowPath, useUdp, multicast, topics);
        if (engine == nullptr) return nullptr;
        try {
            return wrap(engine);
        } catch (...) {
            engine->Release();
            throw;
        }
    }

#define QOMET_DECLARE_ENCODER(Name, Tid, ReplyTid, Road, Record) \
    int Name(CQometMoxl##Record##Field* record, int requestId) override;
#define QOMET_DECLARE_TWO_RECORD_ENCODER(Name, Tid, ReplyTid, Road, First, Second)              \
    int Name(CQometMoxl##First##Field* first, CQometMoxl##Second##Field* second, int requestId) \
        override;
    QOMET_ENCODERS(QOMET_DECLARE_ENCODER)
    QOMET_ENCODERS_STAMPED(QOMET_DECLARE_ENCODER)
    QOMET_ENCODERS_TWO_RECORDS(QOMET_DECLARE_TWO_RECORD_ENCODER)
#undef QOMET_DECLARE_ENCODER
#undef QOMET_DECLARE_TWO_RECORD_ENCODER

    // Dispatches the package by its TID to its handler form or engine operation; other TIDs
    // are ignored. The package is only read.
    void HandleResponse(CMOXLPackage* package, WORD series) override;

private:
    // The special handlers of the operation table, by the callback each ends in (reactor thread).
    void HandleOnRspError(CMOXLPackage* package, WORD series);
    void HandleOnRspVerifyApiKey(CMOXLPackage* package, WORD series);
    void HandleOnRtnDepthMarketData(CMOXLPackage* package, WORD series);

    // Under the request lock: the package of the TID with the records appended, sent on the
    // road. A record that does not fit the package refuses the request (-8, nothing queued); the
    // records of the generated encoders all fit, as checked at compile time.
    int Encode(DWORD tid, int requestId, ERequestRoad road, const CFieldDescribe& describe,
               const void* record, const CFieldDescribe* secondDescribe = nullptr,
               const void* secondRecord = nullptr);
    // The same, with the session request counter raised by one and written into the record's
    // SessionReqSeq (the order and quote inserts and actions).
    template <typename TWire, typename TPublic>
    int EncodeStamped(DWORD tid, int requestId, ERequestRoad road, const TPublic* record);
};

#endif
