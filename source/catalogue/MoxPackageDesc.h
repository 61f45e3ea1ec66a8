// The package definition table: for every package type (TID) the records a package of that type
// carries, each by FID and descriptor, with the least and greatest number of occurrences. The
// table is generated from catalogue/packages/packages.def; the map by TID is built from it at load
// and read-only afterwards, so any thread may look up and dump without a lock.
//
// Only the package dump reads the table: encoders and response handlers name their records
// themselves, and nothing checks a package against the occurrence bounds.
#ifndef QOMET_CATALOGUE_MOXPACKAGEDESC_H
#define QOMET_CATALOGUE_MOXPACKAGEDESC_H

#include "QometApiExport.h"
#include "datastruct/FieldDescribe.h"
#include "datastruct/HashMap.h"

class CFieldSet;
class CLogger;

// Greatest occurrence that stands for "many".
constexpr int kFieldUseMany = 1000;

// One row of a package's field-use list.
struct TFieldUse {
    int FID;                          // record identifier (a 16-bit value)
    const CFieldDescribe* pDescribe;  // the record type's m_Describe
    int nMinOccur;                    // 0 or 1
    int nMaxOccur;                    // 1, or kFieldUseMany
};

// One row of the table.
struct TPackageDefine {
    unsigned int TID;
    int nFieldUseCount;
    const TFieldUse* pFieldUse;  // nFieldUseCount rows
};

// The table in insertion order (not sorted by TID; a TID may have two rows) and its row count.
extern const TPackageDefine MOXPackageDefines[];
extern const int MOXPackageDefineCount;

constexpr int kPackageDefineBuckets = 53;
// Scratch space the package dump decodes each record into; every record the table lists fits.
constexpr int kMoxlDumpBufferSize = 10000;

// The table's rows by TID. Of two rows with one TID the later in the table is found.
class CMOXLPackageDefineMap : public CHashMap<unsigned int, const TPackageDefine*, HashInt> {
public:
    // Inserts every row of MOXPackageDefines in table order.
    CMOXLPackageDefineMap();

    // The row that defines packages of this TID, or null.
    const TPackageDefine* FindDefine(unsigned int tid) const;
};

extern const CMOXLPackageDefineMap g_MOXLPackageDefineMap;

// Prints the records of fields as the definition of package type tid lists them, through logger
// at level 7: a START line, each record whose FID the definition lists (FIELD_DEBUG), an END
// line. A TID without a definition prints the START line and "Can't find package define" only;
// fields of record types the definition does not list are skipped.
QOMET_API void MOXL_DEBUG_BODY(unsigned int tid, CFieldSet* fields, CLogger* logger);

#endif
