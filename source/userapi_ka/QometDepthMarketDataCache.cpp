#include "userapi_ka/QometDepthMarketDataCache.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "MoxDataMembers.h"
#include "MoxPackageIds.h"
#include "utility/FixedText.h"

namespace {

// One member of a cache record from the member of the same name of another record: text by the
// text rule, doubles by the zero rule, counts as they are. The two members have one type.
template <size_t N>
void Assign(char (&to)[N], const char (&from)[N]) {
    CopyTerminated(to, from);
}
void Assign(double& to, double from) {
    to = CQometDepthMarketDataCache::ZeroRule(from);
}
void Assign(int& to, int from) {
    to = from;
}

// The old narrow members (OldInstrumentID, OldExchangeInstID) are never merged: the widened
// members beside them carry the text.
constexpr bool IsOldMember(const char* name) {
    return name[0] == 'O' && name[1] == 'l' && name[2] == 'd';
}

// Every member of the record, but the old ones, assigned to the cache record's member of the
// same name: a member added to the depth record or to an increment group is merged, or the build
// fails where the cache record lacks it.
#define QOMET_MERGE_MEMBER(Member) \
    if constexpr (!IsOldMember(#Member)) Assign(c.Member, g.Member);
#define QOMET_DEFINE_MERGE(Stem)                                                        \
    void MergeMembers(CQometTopicDepthMarketDataField& c, const CMOX##Stem##Field& g) { \
        QOMET_MEMBERS_##Stem(QOMET_MERGE_MEMBER)                                        \
    }
QOMET_PACKAGE_RECORDS_IntlRtnDepthMarketData(QOMET_DEFINE_MERGE)
#undef QOMET_DEFINE_MERGE

    void MergeMembers(CQometTopicDepthMarketDataField& c, const CQometMoxlDepthMarketDataField& g) {
    QOMET_MEMBERS_DepthMarketData(QOMET_MERGE_MEMBER)
}
#undef QOMET_MERGE_MEMBER

// A lookup key: series 0 and the instrument by the text rule.
void MakeKey(CQometTopicDepthMarketDataField& key, const char* instrumentId) {
    CopyTerminated(key.InstrumentID, instrumentId);
    key.SequenceSeries = 0;
}

// An increment group, decoded by its descriptor and merged. The update-time group names the
// instrument and is merged before the walk; a second one is passed over.
template <typename TGroup>
void MergeGroup(const CFieldTypeIterator& it, CQometTopicDepthMarketDataField& c) {
    if constexpr (!std::is_same<TGroup, CMOXMarketDataUpdateTimeField>::value) {
        TGroup group = TGroup();
        if (it.Retrieve(&TGroup::m_Describe, &group) > 0) MergeMembers(c, group);
    }
}

// Each group the increment package lists, by its field id; other fields are skipped.
void ApplyGroup(const CFieldTypeIterator& it, CQometTopicDepthMarketDataField& c) {
    switch (it.GetFieldID()) {
#define QOMET_CASE_GROUP(Stem)                \
    case CMOX##Stem##Field::kFid:             \
        MergeGroup<CMOX##Stem##Field>(it, c); \
        return;
        QOMET_PACKAGE_RECORDS_IntlRtnDepthMarketData(QOMET_CASE_GROUP)
#undef QOMET_CASE_GROUP
            default : return;
    }
}

}  // namespace

int CompareFuncBySequenceSeriesInstrumentID(const void* record, const void* key) {
    const auto* a = static_cast<const CQometTopicDepthMarketDataField*>(record);
    const auto* b = static_cast<const CQometTopicDepthMarketDataField*>(key);
    if (a->SequenceSeries != b->SequenceSeries)
        return a->SequenceSeries < b->SequenceSeries ? -1 : 1;
    int order = std::strcmp(a->InstrumentID, b->InstrumentID);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CQometTopicDepthMarketDataStorage::CQometTopicDepthMarketDataStorage() : m_slots(64, nullptr) {
    AddIndex(new CIndex(CompareFuncBySequenceSeriesInstrumentID));
}

size_t CQometTopicDepthMarketDataStorage::Hash(const CQometTopicDepthMarketDataField& record) {
    // FNV-1a over the series and the instrument.
    size_t hash = 14695981039346656037ull ^ record.SequenceSeries;
    for (const char* c = record.InstrumentID; *c != '\0'; c++) {
        hash ^= static_cast<unsigned char>(*c);
        hash *= 1099511628211ull;
    }
    return hash;
}

CQometTopicDepthMarketDataField* CQometTopicDepthMarketDataStorage::Find(
    const CQometTopicDepthMarketDataField& key) const {
    size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        CQometTopicDepthMarketDataField* slot = m_slots[i];
        if (slot == nullptr) return nullptr;
        if (CompareFuncBySequenceSeriesInstrumentID(slot, &key) == 0) return slot;
    }
}

void CQometTopicDepthMarketDataStorage::Insert(CQometTopicDepthMarketDataField* record) {
    size_t mask = m_slots.size() - 1;
    size_t i = Hash(*record) & mask;
    while (m_slots[i] != nullptr) i = (i + 1) & mask;
    m_slots[i] = record;
}

CQometTopicDepthMarketDataField* CQometTopicDepthMarketDataStorage::Add(
    const CQometTopicDepthMarketDataField& record) {
    if (static_cast<size_t>(GetCount() + 1) * 2 > m_slots.size()) {
        std::vector<CQometTopicDepthMarketDataField*> old(m_slots.size() * 2, nullptr);
        old.swap(m_slots);
        for (CQometTopicDepthMarketDataField* stored : old)
            if (stored != nullptr) Insert(stored);
    }
    CQometTopicDepthMarketDataField* stored = AppendData(record);
    Insert(stored);
    return stored;
}

void CQometTopicDepthMarketDataStorage::Clear() {
    CStorage<CQometTopicDepthMarketDataField>::Clear();
    std::fill(m_slots.begin(), m_slots.end(), nullptr);
}

CQometTopicDepthMarketDataField* CQometDepthMarketDataCache::Find(const char* instrumentId) const {
    m_lock.AssertHeld();
    CQometTopicDepthMarketDataField key;
    MakeKey(key, instrumentId);
    return m_storage.Find(key);
}

CQometTopicDepthMarketDataField* CQometDepthMarketDataCache::FindOrAdd(const char* instrumentId) {
    m_lock.AssertHeld();
    CQometTopicDepthMarketDataField key;
    MakeKey(key, instrumentId);
    CQometTopicDepthMarketDataField* cached = m_storage.Find(key);
    if (cached != nullptr) return cached;
    CQometTopicDepthMarketDataField fresh = CQometTopicDepthMarketDataField();
    MakeKey(fresh, instrumentId);
    return m_storage.Add(fresh);
}

CQometTopicDepthMarketDataField* CQometDepthMarketDataCache::MergeLocked(
    const CQometMoxlDepthMarketDataField& r) {
    CQometTopicDepthMarketDataField* cached = FindOrAdd(r.InstrumentID);
    MergeMembers(*cached, r);
    return cached;
}

void CQometDepthMarketDataCache::Merge(const CQometMoxlDepthMarketDataField& record) {
    CMutexGuard1 guard(&m_lock);
    MergeLocked(record);
}

bool CQometDepthMarketDataCache::MergeIncrement(CMOXLPackage* package, CQometMoxlUserSpi* spi) {
    CMOXMarketDataUpdateTimeField time;
    if (package->GetSingleField(&CMOXMarketDataUpdateTimeField::m_Describe, &time) <= 0)
        return false;
    CMutexGuard1 guard(&m_lock);
    CQometTopicDepthMarketDataField& c = *FindOrAdd(time.InstrumentID);
    MergeMembers(c, time);
    for (CFieldTypeIterator it(package->Address(), package->GetTail()); !it.IsEnd(); it.Next())
        ApplyGroup(it, c);
    if (spi != nullptr) spi->OnRtnDepthMarketData(&c);
    return true;
}

void CQometDepthMarketDataCache::Clear() {
    CMutexGuard1 guard(&m_lock);
    m_storage.Clear();
}

int CQometDepthMarketDataCache::GetCount() {
    CMutexGuard1 guard(&m_lock);
    return m_storage.GetCount();
}
