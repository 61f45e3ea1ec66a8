#include "catalogue/MoxPackageDesc.h"

#include <cstddef>

#include "datastruct/FieldSet.h"
#include "utility/Logger.h"

// The table, the field-use lists, the map's constructor and the map itself are generated
// (MoxPackageDefines.cpp); this file holds the lookup and the dump.

const TPackageDefine* CMOXLPackageDefineMap::FindDefine(unsigned int tid) const {
    const TPackageDefine* const* row = Find(tid);
    return row != nullptr ? *row : nullptr;
}

namespace {

// The first row of the definition that names this FID, or null.
const TFieldUse* FindFieldUse(const TPackageDefine* define, WORD fid) {
    for (int i = 0; i < define->nFieldUseCount; i++) {
        if (define->pFieldUse[i].FID == fid) {
            return &define->pFieldUse[i];
        }
    }
    return nullptr;
}

}  // namespace

void MOXL_DEBUG_BODY(unsigned int tid, CFieldSet* fields, CLogger* logger) {
    logger->output(7, "\tMOXL PACKAGE CONTENT START\n");
    const TPackageDefine* define = g_MOXLPackageDefineMap.FindDefine(tid);
    if (define == nullptr) {
        logger->output(7, "\tCan't find package define [0x%08x]\n", tid);
        return;
    }
    // Aligned for every member type, since FIELD_DEBUG reads the numbers in place.
    alignas(std::max_align_t) char record[kMoxlDumpBufferSize];
    for (CFieldTypeIterator it(fields->Address(), fields->GetTail()); !it.IsEnd(); it.Next()) {
        const TFieldUse* use = FindFieldUse(define, it.GetFieldID());
        if (use == nullptr) {
            continue;
        }
        it.Retrieve(use->pDescribe, record);
        FIELD_DEBUG(record, use->pDescribe, logger);
    }
    logger->output(7, "\tMOXL PACKAGE CONTENT END\n");
}
