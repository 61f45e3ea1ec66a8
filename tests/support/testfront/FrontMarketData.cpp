/*
 * Builds depth market-data packages and drives one feed per subscribed client. MakeDepthRecord
 * derives a whole record from the instrument name and tick alone. MakeDepthSnapshot and
 * MakeDepthIncrement wrap such records into 0xf101 and 0xf103 packages. CDepthFeedSource produces
 * a feed's packages in order, cycling through its instruments. CFrontDepthFeed::Run pulls from a
 * source on its own thread and hands batches to CTestFront::SendBatch, with m_generation marking
 * batches made for replaced instruments. CFrontDepthFeeds keeps each client's subscriptions,
 * starts its feed on the first subscription and parks forgotten feeds until Reap joins them.
 */
#include "FrontMarketData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "FrontConversation.h"
#include "TestFront.h"

namespace testfront {

namespace {

// Packages handed to the reactor thread at once.
const size_t kFeedBatch = 32;

}  // namespace

// A multiply-by-31 hash of the name's bytes, taken modulo 40, picks one of 40 prices 5 apart (1040
// to 1235); for "A" (65) that is 1040 + 25 * 5 = 1165.
double DepthBasePrice(const std::string& instrument) {
    unsigned hash = 0;
    for (char c : instrument) hash = hash * 31u + static_cast<unsigned char>(c);
    return 1040 + static_cast<double>(hash % 40) * 5;
}

CMOXDepthMarketDataField MakeDepthRecord(const std::string& instrument, int tick) {
    CMOXDepthMarketDataField r = CMOXDepthMarketDataField();
    CopyTerminated(r.TradingDay, "20261214");
    CopyTerminated(r.ExchangeID, "QEX");
    CopyTerminated(r.InstrumentID, instrument.c_str());
    CopyTerminated(r.ExchangeInstID, instrument.c_str());
    CopyTerminated(r.ActionDay, "20261214");
    // The clock: kDepthTickMs a tick from the open, so that time and milliseconds move together.
    long long ms = kDepthOpenMs + static_cast<long long>(tick) * kDepthTickMs;
    // Second of the day, wrapping at midnight; tick 1 gives ms 32400500, so 09:00:00 with 500 ms,
    // and tick 2 gives 09:00:01 with 0 ms.
    long long second = ms / 1000 % 86400;
    char time[16];
    std::snprintf(time, sizeof(time), "%02d:%02d:%02d", static_cast<int>(second / 3600),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    CopyTerminated(r.UpdateTime, time);
    r.UpdateMillisec = static_cast<int>(ms % 1000);
    // The last price wanders around the base in price steps, a slow triangle with a little
    // jitter, never more than kDepthSwing steps away: inside the day's range and the limits.
    const double base = DepthBasePrice(instrument);
    const unsigned t = static_cast<unsigned>(tick);
    // t * 3 % 240 repeats every 80 ticks; folded at 120 and shifted by 60 it runs -60..60, and the
    // jitter adds -3..3. For tick 10: swing 30, 79190 % 7 = 6, so steps = 30 - 60 + 6 - 3 = -27
    // and last = base - 6.75.
    int swing = static_cast<int>(t * 3 % 240);
    int steps = (swing < 120 ? swing : 240 - swing) - 60 + static_cast<int>(t * 7919 % 7) - 3;
    // The clamp keeps the last price between LowestPrice and HighestPrice, which are set exactly
    // kDepthSwing steps from the base below.
    steps = std::max(-kDepthSwing, std::min(kDepthSwing, steps));
    const double last = base + kDepthPriceStep * steps;
    r.LastPrice = last;
    r.PreSettlementPrice = base;
    r.PreClosePrice = base - 2 * kDepthPriceStep;
    r.PreOpenInterest = 5000;
    r.OpenPrice = base;
    r.HighestPrice = base + kDepthPriceStep * kDepthSwing;
    r.LowestPrice = base - kDepthPriceStep * kDepthSwing;
    r.Volume = 3 * tick;
    r.AveragePrice = base;
    // Turnover uses the base price, not the last price, so it grows only with volume.
    r.Turnover = base * r.Volume * kDepthMultiple;
    r.OpenInterest = 5000 + tick % 100;
    // Limits sit 80 from the base and banding prices 60 from it, while the last price moves at
    // most 64 * 0.25 = 16, so neither is ever touched.
    r.UpperLimitPrice = base + 80;
    r.LowerLimitPrice = base - 80;
    r.BandingUpperPrice = base + 60;
    r.BandingLowerPrice = base - 60;
    double* bids[] = {&r.BidPrice1, &r.BidPrice2, &r.BidPrice3, &r.BidPrice4, &r.BidPrice5};
    double* asks[] = {&r.AskPrice1, &r.AskPrice2, &r.AskPrice3, &r.AskPrice4, &r.AskPrice5};
    int* bidVolumes[] = {&r.BidVolume1, &r.BidVolume2, &r.BidVolume3, &r.BidVolume4, &r.BidVolume5};
    int* askVolumes[] = {&r.AskVolume1, &r.AskVolume2, &r.AskVolume3, &r.AskVolume4, &r.AskVolume5};
    // Bids step down from the last price and asks start one step above it, so the spread is always
    // one step. Volumes stay in 5..44.
    for (int level = 0; level < 5; level++) {
        *bids[level] = last - kDepthPriceStep * level;
        *asks[level] = last + kDepthPriceStep * (level + 1);
        const unsigned l = static_cast<unsigned>(level);
        *bidVolumes[level] = 5 + static_cast<int>((t * (l + 3) + 11 * l) % 40);
        *askVolumes[level] = 5 + static_cast<int>((t * (l + 5) + 13 * l) % 40);
    }
    return r;
}

TFrontPackage MakeDepthSnapshot(const std::vector<CMOXDepthMarketDataField>& records) {
    TFrontPackage package = MakePackage(kTidRtnDepthMarketData);
    for (const CMOXDepthMarketDataField& record : records) AddRecord(package, record);
    return package;
}

// Every group copies the whole record of the same tick, so a client that applies the increment
// sees MakeDepthRecord's values.
TFrontPackage MakeDepthIncrement(const std::string& instrument, int tick) {
    CMOXDepthMarketDataField whole = MakeDepthRecord(instrument, tick);
    CMOXMarketDataUpdateTimeField time = CMOXMarketDataUpdateTimeField();
    CopyTerminated(time.InstrumentID, instrument.c_str());
    CopyTerminated(time.UpdateTime, whole.UpdateTime);
    CopyTerminated(time.ActionDay, whole.ActionDay);
    time.UpdateMillisec = whole.UpdateMillisec;
    CMOXMarketDataLastMatchField match = CMOXMarketDataLastMatchField();
    match.LastPrice = whole.LastPrice;
    match.Volume = whole.Volume;
    match.Turnover = whole.Turnover;
    match.OpenInterest = whole.OpenInterest;
    CMOXMarketDataBestPriceField best = CMOXMarketDataBestPriceField();
    best.BidPrice1 = whole.BidPrice1;
    best.BidVolume1 = whole.BidVolume1;
    best.AskPrice1 = whole.AskPrice1;
    best.AskVolume1 = whole.AskVolume1;
    TFrontPackage package = MakePackage(kTidIntlRtnDepthMarketData);
    AddRecord(package, time);
    AddRecord(package, match);
    AddRecord(package, best);
    return package;
}

// A missing instrument list falls back to "IF0001", and recordsPerPackage is clamped to 1..7, so 0
// or a negative value means 1. An increment feed owes one snapshot per instrument.
CDepthFeedSource::CDepthFeedSource(const TDepthFeedSettings& settings) : m_settings(settings) {
    if (m_settings.instruments.empty()) m_settings.instruments.push_back("IF0001");
    m_settings.recordsPerPackage =
        std::max(1, std::min(m_settings.recordsPerPackage, kMaxDepthRecordsPerPackage));
    m_snapshotsLeft = m_settings.increments ? m_settings.instruments.size() : 0;
}

// Each record or increment takes the next tick. With increments on {A, B} the packages run:
// snapshot A at tick 1, snapshot B at tick 2, increment A at tick 3, increment B at tick 4.
TFrontPackage CDepthFeedSource::Next() {
    const std::vector<std::string>& instruments = m_settings.instruments;
    if (m_settings.increments && m_snapshotsLeft == 0) {
        const std::string& instrument = instruments[m_next];
        m_next = (m_next + 1) % instruments.size();
        return MakeDepthIncrement(instrument, ++m_tick);
    }
    // Whole records; an increment feed starts with one package per instrument.
    int count = m_settings.increments ? 1 : m_settings.recordsPerPackage;
    std::vector<CMOXDepthMarketDataField> records;
    for (int i = 0; i < count; i++) {
        records.push_back(MakeDepthRecord(instruments[m_next], ++m_tick));
        m_next = (m_next + 1) % instruments.size();
    }
    if (m_snapshotsLeft > 0) m_snapshotsLeft--;
    return MakeDepthSnapshot(records);
}

// The tick is kept, so prices continue rather than restart. Run calls this only with a non-empty
// list, which Next's modulo needs.
void CDepthFeedSource::SetInstruments(const std::vector<std::string>& instruments) {
    m_settings.instruments = instruments;
    m_next = 0;
    m_snapshotsLeft = m_settings.increments ? instruments.size() : 0;
}

// An increment package counts as one record; a snapshot counts its DepthMarketData fields.
int CDepthFeedSource::RecordsOf(const TFrontPackage& package) {
    if (package.tid == kTidIntlRtnDepthMarketData) return 1;
    int records = 0;
    for (const TFrontField& field : package.fields)
        if (field.fid == CMOXDepthMarketDataField::m_Describe.GetFieldID()) records++;
    return records;
}

CFrontDepthFeed::CFrontDepthFeed(CTestFront* front, int client, const TDepthFeedSettings& settings)
    : m_front(front), m_client(client), m_settings(settings) {
    if (m_settings.instruments.empty()) m_settings.instruments.push_back("IF0001");
    m_instruments = m_settings.instruments;
}

// Joins the thread, so a feed is never freed while Run still uses it.
CFrontDepthFeed::~CFrontDepthFeed() {
    Stop();
}

void CFrontDepthFeed::Start() {
    // A second Start while running does nothing. After Stop the thread is joined, so a new run
    // starts with a fresh source but the counters carry over.
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CFrontDepthFeed::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void CFrontDepthFeed::SetInstruments(const std::vector<std::string>& instruments) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_instruments = instruments;
    m_generation++;
}

void CFrontDepthFeed::Run() {
    CDepthFeedSource source(m_settings);
    std::vector<TFrontPackage> batch;
    // Starts equal to m_generation (0), so a change made before the thread runs is still picked up
    // on the first pass.
    unsigned long long generation = 0;  // of the instruments the source publishes
    bool idle = false;                  // no instruments to publish
    // The rate counts the packages sent since start, from base: a feed that had no instruments
    // starts its rate again rather than catch up.
    auto start = std::chrono::steady_clock::now();
    long long base = 0;
    long long made = 0;
    // m_passes advances after every pass, including the idle and empty ones that continue early.
    for (; !m_stop; m_passes++) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_generation != generation) {
                generation = m_generation;
                // Packages made for the former instruments are never sent.
                made -= static_cast<long long>(batch.size());
                batch.clear();
                // Leaving idle restarts the rate clock from the packages already sent, so time
                // spent idle is not made up in a burst.
                if (idle && !m_instruments.empty()) {
                    start = std::chrono::steady_clock::now();
                    base = m_packages.load();
                }
                idle = m_instruments.empty();
                if (!idle) source.SetInstruments(m_instruments);
            }
        }
        long long sent = m_packages.load();
        if (m_settings.packages > 0 && sent >= m_settings.packages) break;
        if (idle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Packages due now: the batch, or what the rate allows by this time.
        long long want = static_cast<long long>(kFeedBatch);
        if (m_settings.packagesPerSecond > 0) {
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            long long due = static_cast<long long>(seconds * m_settings.packagesPerSecond);
            want = std::min(want, due - (sent - base));
        }
        // Together with made, this keeps the feed from creating more than packages in total.
        if (m_settings.packages > 0) want = std::min(want, m_settings.packages - made);
        for (long long i = static_cast<long long>(batch.size()); i < want; i++, made++)
            batch.push_back(source.Next());
        if (batch.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Asked on the reactor thread, where a script changes the instruments: a batch made
        // before the change is not sent.
        auto current = [this, generation] { return m_generation.load() == generation; };
        int taken = m_front->SendBatch(m_client, batch, current);
        // The feed ends here; m_finished is set below on every way out of the loop.
        if (taken < 0) break;  // the client is gone
        long long records = 0;
        // Counts only the packages taken; the rest stay at the batch's front, in order, for the
        // next pass.
        for (int i = 0; i < taken; i++) records += CDepthFeedSource::RecordsOf(batch[size_t(i)]);
        m_records += records;
        m_packages += taken;
        batch.erase(batch.begin(), batch.begin() + taken);
        // The connection's send cache is full (or the instruments changed): let the client read.
        if (!batch.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    m_finished = true;
}

CFrontDepthFeeds::CFrontDepthFeeds(CTestFront* front, const TDepthFeedSettings& settings)
    : m_front(front), m_settings(settings) {}

CFrontDepthFeeds::~CFrontDepthFeeds() {
    Stop();
}

void CFrontDepthFeeds::OnRequest(int client, const TFrontPackage& request) {
    const bool subscribe = request.tid == kTidReqSubMarketData;
    // Any request other than a subscription or unsubscription is ignored, and after Stop
    // (m_closed) nothing changes.
    if (!subscribe && request.tid != kTidReqUnSubMarketData) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed) return;
    // Creates the client's entry even for an unsubscription, which Kept then counts.
    std::vector<std::string>& subscribed = m_subscribed[client];
    for (const CMOXSpecificInstrumentField& record :
         RecordsOf<CMOXSpecificInstrumentField>(request)) {
        const std::string instrument = Text(record.InstrumentID);
        auto found = std::find(subscribed.begin(), subscribed.end(), instrument);
        // Duplicate and empty names are skipped, and unsubscribing an instrument not held is
        // ignored. Subscribing A and B, then unsubscribing A, leaves the feed publishing only B.
        if (subscribe && found == subscribed.end() && !instrument.empty())
            subscribed.push_back(instrument);
        else if (!subscribe && found != subscribed.end())
            subscribed.erase(found);
    }
    // operator[] leaves a null entry for a client with nothing subscribed, and Feed returns null
    // for it.
    std::unique_ptr<CFrontDepthFeed>& feed = m_feeds[client];
    if (feed != nullptr) {
        // An existing feed takes the list even when it is empty, and then idles.
        feed->SetInstruments(subscribed);
    } else if (!subscribed.empty()) {
        TDepthFeedSettings settings = m_settings;
        settings.instruments = subscribed;
        feed.reset(new CFrontDepthFeed(m_front, client, settings));
        feed->Start();
    }
}

void CFrontDepthFeeds::Stop() {
    // The feeds stop outside the lock: a feed's thread waits for the reactor, which may be
    // waiting for the lock in a script.
    std::vector<CFrontDepthFeed*> feeds;
    {
        // Setting m_closed under the lock keeps OnRequest from starting feeds the loop below would
        // miss. The pointers stay owned by m_feeds and m_forgotten.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
        for (auto& feed : m_feeds)
            if (feed.second != nullptr) feeds.push_back(feed.second.get());
        for (auto& feed : m_forgotten) feeds.push_back(feed.get());
    }
    for (CFrontDepthFeed* feed : feeds) feed->Stop();
}

CFrontDepthFeed* CFrontDepthFeeds::Feed(int client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_feeds.find(client);
    return found != m_feeds.end() ? found->second.get() : nullptr;
}

void CFrontDepthFeeds::Forget(int client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_subscribed.erase(client);
    auto found = m_feeds.find(client);
    if (found == m_feeds.end()) return;
    if (found->second != nullptr) {
        // Joined by Reap: a feed's thread may be waiting for the reactor thread this runs on.
        found->second->RequestStop();
        m_forgotten.push_back(std::move(found->second));
    }
    m_feeds.erase(found);
}

void CFrontDepthFeeds::Reap() {
    std::vector<std::unique_ptr<CFrontDepthFeed>> forgotten;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        forgotten.swap(m_forgotten);
    }
    // Each joins its thread as it goes, outside the lock (see Stop).
    forgotten.clear();
}

size_t CFrontDepthFeeds::Kept() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A client with a feed has subscribed: its subscriptions are kept too.
    return m_subscribed.size() + m_forgotten.size();
}

}  // namespace testfront
