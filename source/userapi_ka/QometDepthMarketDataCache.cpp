#include "userapi_ka/QometDepthMarketDataCache.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies at most N-1 characters of the text and terminates the member.
template <size_t N, size_t M>
void AssignText(char (&to)[N], const char (&from)[M]) {
    size_t length = strnlen(from, (M < N ? M : N - 1));
    std::memmove(to, from, length);
    to[length] = '\0';
}

void AssignDouble(double& to, double from) {
    to = CQometDepthMarketDataCache::ZeroRule(from);
}

// A lookup key: series 0 and the instrument by the text rule.
void MakeKey(CQometTopicDepthMarketDataField& key, const char* instrumentId) {
    size_t length = strnlen(instrumentId, sizeof(key.InstrumentID) - 1);
    std::memcpy(key.InstrumentID, instrumentId, length);
    key.InstrumentID[length] = '\0';
    key.SequenceSeries = 0;
}

// Each increment group: decoded by its descriptor, its members assigned to the cached record.
template <typename TGroup>
bool Decode(const CFieldTypeIterator& it, TGroup* group) {
    *group = TGroup();
    return it.Retrieve(&TGroup::m_Describe, group) > 0;
}

void ApplyGroup(const CFieldTypeIterator& it, CQometTopicDepthMarketDataField& c) {
    switch (it.GetFieldID()) {
        case 0x2431: {
            CMOXMarketDataBaseField g;
            if (!Decode(it, &g)) return;
            AssignText(c.TradingDay, g.TradingDay);
            AssignDouble(c.PreSettlementPrice, g.PreSettlementPrice);
            AssignDouble(c.PreClosePrice, g.PreClosePrice);
            AssignDouble(c.PreOpenInterest, g.PreOpenInterest);
            AssignDouble(c.PreDelta, g.PreDelta);
            return;
        }
        case 0x2432: {
            CMOXMarketDataStaticField g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.OpenPrice, g.OpenPrice);
            AssignDouble(c.HighestPrice, g.HighestPrice);
            AssignDouble(c.LowestPrice, g.LowestPrice);
            AssignDouble(c.ClosePrice, g.ClosePrice);
            AssignDouble(c.UpperLimitPrice, g.UpperLimitPrice);
            AssignDouble(c.LowerLimitPrice, g.LowerLimitPrice);
            AssignDouble(c.SettlementPrice, g.SettlementPrice);
            AssignDouble(c.CurrDelta, g.CurrDelta);
            return;
        }
        case 0x2433: {
            CMOXMarketDataLastMatchField g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.LastPrice, g.LastPrice);
            c.Volume = g.Volume;
            AssignDouble(c.Turnover, g.Turnover);
            AssignDouble(c.OpenInterest, g.OpenInterest);
            return;
        }
        case 0x2434: {
            CMOXMarketDataBestPriceField g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.BidPrice1, g.BidPrice1);
            c.BidVolume1 = g.BidVolume1;
            AssignDouble(c.AskPrice1, g.AskPrice1);
            c.AskVolume1 = g.AskVolume1;
            return;
        }
        case 0x2435: {
            CMOXMarketDataBid23Field g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.BidPrice2, g.BidPrice2);
            c.BidVolume2 = g.BidVolume2;
            AssignDouble(c.BidPrice3, g.BidPrice3);
            c.BidVolume3 = g.BidVolume3;
            return;
        }
        case 0x2436: {
            CMOXMarketDataAsk23Field g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.AskPrice2, g.AskPrice2);
            c.AskVolume2 = g.AskVolume2;
            AssignDouble(c.AskPrice3, g.AskPrice3);
            c.AskVolume3 = g.AskVolume3;
            return;
        }
        case 0x2437: {
            CMOXMarketDataBid45Field g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.BidPrice4, g.BidPrice4);
            c.BidVolume4 = g.BidVolume4;
            AssignDouble(c.BidPrice5, g.BidPrice5);
            c.BidVolume5 = g.BidVolume5;
            return;
        }
        case 0x2438: {
            CMOXMarketDataAsk45Field g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.AskPrice4, g.AskPrice4);
            c.AskVolume4 = g.AskVolume4;
            AssignDouble(c.AskPrice5, g.AskPrice5);
            c.AskVolume5 = g.AskVolume5;
            return;
        }
        case 0x243a: {
            CMOXMarketDataBandingPriceField g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.BandingUpperPrice, g.BandingUpperPrice);
            AssignDouble(c.BandingLowerPrice, g.BandingLowerPrice);
            return;
        }
        case 0x2440: {
            CMOXMarketDataExchangeField g;
            if (!Decode(it, &g)) return;
            AssignText(c.ExchangeID, g.ExchangeID);
            return;
        }
        case 0x2481: {
            CMOXMarketDataAveragePriceField g;
            if (!Decode(it, &g)) return;
            AssignDouble(c.AveragePrice, g.AveragePrice);
            return;
        }
        default:
            // The update-time group (applied before the walk) and any other field.
            return;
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
    CQometTopicDepthMarketDataField& c = *cached;
    AssignText(c.TradingDay, r.TradingDay);
    AssignText(c.ExchangeID, r.ExchangeID);
    AssignText(c.InstrumentID, r.InstrumentID);
    AssignText(c.ExchangeInstID, r.ExchangeInstID);
    AssignText(c.UpdateTime, r.UpdateTime);
    AssignText(c.ActionDay, r.ActionDay);
    c.Volume = r.Volume;
    c.UpdateMillisec = r.UpdateMillisec;
    c.BidVolume1 = r.BidVolume1;
    c.AskVolume1 = r.AskVolume1;
    c.BidVolume2 = r.BidVolume2;
    c.AskVolume2 = r.AskVolume2;
    c.BidVolume3 = r.BidVolume3;
    c.AskVolume3 = r.AskVolume3;
    c.BidVolume4 = r.BidVolume4;
    c.AskVolume4 = r.AskVolume4;
    c.BidVolume5 = r.BidVolume5;
    c.AskVolume5 = r.AskVolume5;
    AssignDouble(c.LastPrice, r.LastPrice);
    AssignDouble(c.PreSettlementPrice, r.PreSettlementPrice);
    AssignDouble(c.PreClosePrice, r.PreClosePrice);
    AssignDouble(c.PreOpenInterest, r.PreOpenInterest);
    AssignDouble(c.OpenPrice, r.OpenPrice);
    AssignDouble(c.HighestPrice, r.HighestPrice);
    AssignDouble(c.LowestPrice, r.LowestPrice);
    AssignDouble(c.Turnover, r.Turnover);
    AssignDouble(c.OpenInterest, r.OpenInterest);
    AssignDouble(c.ClosePrice, r.ClosePrice);
    AssignDouble(c.SettlementPrice, r.SettlementPrice);
    AssignDouble(c.UpperLimitPrice, r.UpperLimitPrice);
    AssignDouble(c.LowerLimitPrice, r.LowerLimitPrice);
    AssignDouble(c.PreDelta, r.PreDelta);
    AssignDouble(c.CurrDelta, r.CurrDelta);
    AssignDouble(c.BidPrice1, r.BidPrice1);
    AssignDouble(c.AskPrice1, r.AskPrice1);
    AssignDouble(c.BidPrice2, r.BidPrice2);
    AssignDouble(c.AskPrice2, r.AskPrice2);
    AssignDouble(c.BidPrice3, r.BidPrice3);
    AssignDouble(c.AskPrice3, r.AskPrice3);
    AssignDouble(c.BidPrice4, r.BidPrice4);
    AssignDouble(c.AskPrice4, r.AskPrice4);
    AssignDouble(c.BidPrice5, r.BidPrice5);
    AssignDouble(c.AskPrice5, r.AskPrice5);
    AssignDouble(c.AveragePrice, r.AveragePrice);
    AssignDouble(c.BandingUpperPrice, r.BandingUpperPrice);
    AssignDouble(c.BandingLowerPrice, r.BandingLowerPrice);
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
    AssignText(c.InstrumentID, time.InstrumentID);
    AssignText(c.UpdateTime, time.UpdateTime);
    c.UpdateMillisec = time.UpdateMillisec;
    AssignText(c.ActionDay, time.ActionDay);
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
