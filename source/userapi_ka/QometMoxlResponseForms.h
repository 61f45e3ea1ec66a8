// The four forms in which the dispatcher turns a received package into callbacks of the
// application's CQometMoxlUserSpi, as templates over the public record type and the callback:
//   reply form         OnRsp<Name>(record or null, response information or null, RequestId,
//                      is-last): one call per record, or one with a null record and is-last
//                      true when the package carries none
//   error-return form  OnErrRtn<Name>(record or null, response information or null): likewise
//   return form        OnRtn<Name>(record): one call per record, none without records
//   sequenced return   OnRtn<Name>(record, header SequenceNumber)
// Each record is decoded by its catalogue descriptor straight into a public record of the same
// layout, one buffer per handler call, reused for every record of the package (a field shorter
// than the record leaves the missing members zero). The callback object is read afresh before
// each call; without one nothing is called. Reactor thread, no engine lock held.
//
// The slot counts the reads that find no callback object once a release closed it, so that a
// package whose records did not all reach the application is known as such: it is then not
// counted towards the series' resume point.
#ifndef QOMET_USERAPI_KA_QOMETMOXLRESPONSEFORMS_H
#define QOMET_USERAPI_KA_QOMETMOXLRESPONSEFORMS_H

#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "packageprotocol/MOXLPackage.h"
#include "userapi_ka/QometCallbackSlot.h"

using CQometSpiSlot = CQometCallbackSlot<CQometMoxlUserSpi>;

// The package's first response information decoded into info: info, or null without one.
inline CQometMoxlRspInfoField* TakeRspInfo(CMOXLPackage* package, CQometMoxlRspInfoField* info) {
    return package->GetSingleField(&CMOXRspInfoField::m_Describe, info) > 0 ? info : nullptr;
}

inline CQometMoxlUserSpi* LoadSpi(const CQometSpiSlot* slot) {
    return slot->Load();
}

template <typename TRecord>
void HandleReplyForm(CMOXLPackage* package, const CFieldDescribe& describe,
                     const CQometSpiSlot* slot,
                     void (CQometMoxlUserSpi::*callback)(TRecord*, CQometMoxlRspInfoField*, int,
                                                         bool)) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    int requestId = static_cast<int>(package->RequestId);
    TRecord record;
    bool delivered = false;
    CNamedFieldIterator it(package->Address(), package->GetTail(), &describe);
    while (!it.IsEnd()) {
        it.Retrieve(&record);
        it.Next();
        CQometMoxlUserSpi* spi = LoadSpi(slot);
        if (spi == nullptr) continue;
        (spi->*callback)(&record, info, requestId, package->Chain == 'L' && it.IsEnd());
        delivered = true;
    }
    if (delivered) return;
    if (CQometMoxlUserSpi* spi = LoadSpi(slot)) (spi->*callback)(nullptr, info, requestId, true);
}

template <typename TRecord>
void HandleErrReturnForm(CMOXLPackage* package, const CFieldDescribe& describe,
                         const CQometSpiSlot* slot,
                         void (CQometMoxlUserSpi::*callback)(TRecord*, CQometMoxlRspInfoField*)) {
    CQometMoxlRspInfoField infoBuffer;
    CQometMoxlRspInfoField* info = TakeRspInfo(package, &infoBuffer);
    TRecord record;
    bool delivered = false;
    for (CNamedFieldIterator it(package->Address(), package->GetTail(), &describe); !it.IsEnd();
         it.Next()) {
        it.Retrieve(&record);
        CQometMoxlUserSpi* spi = LoadSpi(slot);
        if (spi == nullptr) continue;
        (spi->*callback)(&record, info);
        delivered = true;
    }
    if (delivered) return;
    if (CQometMoxlUserSpi* spi = LoadSpi(slot)) (spi->*callback)(nullptr, info);
}

template <typename TRecord>
void HandleReturnForm(CMOXLPackage* package, const CFieldDescribe& describe,
                      const CQometSpiSlot* slot, void (CQometMoxlUserSpi::*callback)(TRecord*)) {
    TRecord record;
    for (CNamedFieldIterator it(package->Address(), package->GetTail(), &describe); !it.IsEnd();
         it.Next()) {
        it.Retrieve(&record);
        if (CQometMoxlUserSpi* spi = LoadSpi(slot)) (spi->*callback)(&record);
    }
}

template <typename TRecord>
void HandleSeqReturnForm(CMOXLPackage* package, const CFieldDescribe& describe,
                         const CQometSpiSlot* slot,
                         void (CQometMoxlUserSpi::*callback)(TRecord*, unsigned long)) {
    TRecord record;
    unsigned long sequence = package->SequenceNumber;
    for (CNamedFieldIterator it(package->Address(), package->GetTail(), &describe); !it.IsEnd();
         it.Next()) {
        it.Retrieve(&record);
        if (CQometMoxlUserSpi* spi = LoadSpi(slot)) (spi->*callback)(&record, sequence);
    }
}

#endif
