// The depth-market-data cache: one record per instrument holding the last known value of every
// member, so that increments (IntlRtnDepthMarketData) and the UDP and multicast receivers' datagrams, which carry
// only what changed, can be completed into whole records for the application.
//
//   CQometTopicDepthMarketDataField     the cache record: the depth record's members in their
//                                       order, then SequenceSeries (always 0 here)
//   CStorage<T>                         records kept in a deque (a stored record never moves)
//                                       with up to 10 ordered indexes of pointers to them
//   CQometTopicDepthMarketDataStorage   the storage of cache records, indexed by series then
//                                       instrument
//   CQometDepthMarketDataCache          the engine's cache: the storage, its lock and the merges
//
// Value rules of every assignment to or from a cache record:
//   doubles: -1e-9 < x < 1e-9 (strict) is stored as 0; anything else (NaN, the largest double)
//            unchanged
//   text:    at most size-1 characters, terminated, NUL to the end of the member
//
// Threads and locks: the cache lock (a spin lock, GetLock) guards the storage and every cached
// record. Users: the engine's reactor thread (whole records, increments, emptying at the end of a
// session) and the UDP and multicast receivers' threads. The cache lock comes BEFORE the engine's
// request lock: an application may call requests from a depth-market-data callback made under
// the cache lock, so no holder of the request lock ever takes the cache lock.
#ifndef QOMET_USERAPI_KA_QOMETDEPTHMARKETDATACACHE_H
#define QOMET_USERAPI_KA_QOMETDEPTHMARKETDATACACHE_H

#include <deque>
#include <vector>

#include "MoxData.h"
#include "QometMoxlUserApi.h"
#include "datastruct/Index.h"
#include "event/Mutex.h"
#include "packageprotocol/MOXLPackage.h"

// The cache record. A pointer to it is a valid pointer to the public depth record, which is
// its first part.
struct CQometTopicDepthMarketDataField : CQometMoxlDepthMarketDataField {
    unsigned short SequenceSeries;
};
static_assert(sizeof(CQometMoxlDepthMarketDataField) == sizeof(CMOXDepthMarketDataField),
              "the public depth record is the wire record's twin");

// Records of type T in insertion order, never moved while stored, with up to kMaxIndexes
// indexes of pointers to them (each ordered by its own compare function). No lock: the owner
// locks around it.
template <typename T>
class CStorage {
public:
    static const int kMaxIndexes = 10;

    CStorage() : m_indexes(), m_indexCount(0) {}
    virtual ~CStorage() {
        for (int i = 0; i < m_indexCount; i++) delete m_indexes[i];
    }
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Copies the record in, adds the copy to every index and returns it; valid until Clear.
    T* AppendData(const T& record) {
        m_records.push_back(record);
        T* stored = &m_records.back();
        for (int i = 0; i < m_indexCount; i++) m_indexes[i]->addObject(stored);
        return stored;
    }
    // Frees every record and empties every index.
    void Clear() {
        for (int i = 0; i < m_indexCount; i++) m_indexes[i]->clear();
        m_records.clear();
    }
    int GetCount() const { return static_cast<int>(m_records.size()); }

protected:
    // Constructors of derived storages add their indexes (owned from here on).
    void AddIndex(CIndex* index) { m_indexes[m_indexCount++] = index; }
    CIndex* GetIndex(int i) const { return m_indexes[i]; }

private:
    std::deque<T> m_records;
    CIndex* m_indexes[kMaxIndexes];
    int m_indexCount;
};

// Orders cache records by SequenceSeries (unsigned), then InstrumentID byte-wise: -1, 0 or 1.
int CompareFuncBySequenceSeriesInstrumentID(const void* record, const void* key);

// The cache records, ordered by series and instrument (index 0). Beside the ordered index, an
// open-addressing hash table of the same pointers serves Find, which runs for every record
// received: one hash and usually one string comparison in place of a walk down the tree.
class CQometTopicDepthMarketDataStorage : public CStorage<CQometTopicDepthMarketDataField> {
public:
    CQometTopicDepthMarketDataStorage();
    // The record of the key's series and instrument, or null.
    CQometTopicDepthMarketDataField* Find(const CQometTopicDepthMarketDataField& key) const;
    CQometTopicDepthMarketDataField* Add(const CQometTopicDepthMarketDataField& record);
    void Clear();

private:
    static size_t Hash(const CQometTopicDepthMarketDataField& record);
    void Insert(CQometTopicDepthMarketDataField* record);

    // Slots of stored records; null is empty. The size is a power of two, at least twice the
    // record count (grown when an addition would pass half).
    std::vector<CQometTopicDepthMarketDataField*> m_slots;
};

class CQometDepthMarketDataCache {
public:
    CQometDepthMarketDataCache() = default;
    CQometDepthMarketDataCache(const CQometDepthMarketDataCache&) = delete;
    CQometDepthMarketDataCache& operator=(const CQometDepthMarketDataCache&) = delete;

    // The cache lock. The lookups and CompleteRecord REQUIRE it held; Merge, MergeIncrement
    // and Clear take it themselves. Taken before the request lock, never while holding it.
    CMutex* GetLock() { return &m_lock; }

    // ---- Under the cache lock (the UDP and multicast receivers use these)

    // The cached record of the instrument (series 0), or null.
    CQometTopicDepthMarketDataField* Find(const char* instrumentId) const;
    // The cached record of the instrument, created all zero (but its InstrumentID) when there
    // is none. Allocates only for a new instrument.
    CQometTopicDepthMarketDataField* FindOrAdd(const char* instrumentId);
    // Merges a whole depth record into its instrument's cached record (created when missing)
    // and returns that record. Every member but OldInstrumentID and OldExchangeInstID is
    // assigned; doubles by the zero rule, text by the text rule.
    CQometTopicDepthMarketDataField* MergeLocked(const CQometMoxlDepthMarketDataField& record);

    // ---- Taking the cache lock

    // MergeLocked under the lock. The record is only read.
    void Merge(const CQometMoxlDepthMarketDataField& record);
    // Merges an increment package (IntlRtnDepthMarketData) into its instrument's cached record and calls
    // spi->OnRtnDepthMarketData with that record while still holding the lock (spi may be
    // null: merge only). The package's first update-time group names the instrument; without
    // one nothing is merged or called. Then every other group the package lists, in package order,
    // each as often as it occurs; other fields are skipped. False without update-time group.
    bool MergeIncrement(CMOXLPackage* package, CQometMoxlUserSpi* spi);
    // Empties the cache: every record handed out before is invalid.
    void Clear();
    // Records cached.
    int GetCount();

    // The zero rule, for the receivers' own assignments.
    static double ZeroRule(double value) { return value > -1e-9 && value < 1e-9 ? 0.0 : value; }

private:
    CMutex m_lock;
    // Guarded by m_lock.
    CQometTopicDepthMarketDataStorage m_storage;
};

#endif
