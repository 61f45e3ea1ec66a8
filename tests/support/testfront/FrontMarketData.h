// The test front's depth market data: the packages a market-data front sends (whole records,
// TID 0xf101, and increments, TID 0xf103, carrying only changed groups) and a feed that
// publishes them to one client at a steady rate or as fast as the connection takes.
//
//   0xf101 RtnDepthMarketData      DepthMarketData records (FID 0x0012, 532 bytes), up to 7 per
//                                  package (a package body stays within 4000 bytes)
//   0xf103 IntlRtnDepthMarketData  UpdateTime (0x2439, names the instrument) + LastMatch (0x2433)
//                                  + BestPrice (0x2434), one instrument per package
// Both go on series 0, unnumbered, request id 0.
//
// Threads: the package makers are plain functions. CFrontDepthFeed runs a thread of its own
// that hands batches of packages to the front's reactor thread (CTestFront::SendBatch); it must
// be stopped (or destroyed) before its front stops, and never from the front's reactor thread
// (a script), since Stop waits for the feed's thread, which waits for the reactor. The same holds
// for CFrontDepthFeeds, whose feeds follow their sessions' subscriptions.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTMARKETDATA_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTMARKETDATA_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrontPackage.h"
#include "MoxData.h"
#include "MoxPackageIds.h"

namespace testfront {

class CTestFront;

// Whole depth records that fit one package body (7 x (4 + 532) bytes).
const int kMaxDepthRecordsPerPackage = 7;

// The depth records' clock and prices: tick n is kDepthTickMs after 09:00:00.000; prices move
// in steps of kDepthPriceStep, the last price at most kDepthSwing steps from the base.
const long long kDepthOpenMs = 9 * 3600 * 1000LL;
const int kDepthTickMs = 500;
const double kDepthPriceStep = 0.25;
const int kDepthSwing = 64;
const int kDepthMultiple = 10;  // turnover per price unit and lot

// The instrument's base price (the previous settlement of its records): 1040 to 1235, fixed per
// instrument name.
double DepthBasePrice(const std::string& instrument);
// A whole depth record of the instrument at tick (from 1), as an exchange would publish it: the
// update time and milliseconds of the tick's clock, the last price around the base, within the
// day's highest and lowest and far inside the limit and banding prices, five bid and five ask
// levels filled around it, the volume 3 * tick (growing with the tick) and the turnover to match.
CMOXDepthMarketDataField MakeDepthRecord(const std::string& instrument, int tick);
// One 0xf101 package of whole records.
TFrontPackage MakeDepthSnapshot(const std::vector<CMOXDepthMarketDataField>& records);
// One 0xf103 package: the update-time, last-match and best-price groups of MakeDepthRecord's
// values for the instrument and tick.
TFrontPackage MakeDepthIncrement(const std::string& instrument, int tick);

struct TDepthFeedSettings {
    std::vector<std::string> instruments;  // published in turn; empty: "IF0001"
    bool increments = false;  // false: whole records; true: one whole record per instrument,
                              // then increments
    int recordsPerPackage = kMaxDepthRecordsPerPackage;  // whole records, 1..7
    int packagesPerSecond = 0;                           // 0: as fast as the connection takes
    long long packages = 0;                              // packages to send; 0: until stopped
};

// The feed's packages in order; the same settings give the same sequence.
class CDepthFeedSource {
public:
    explicit CDepthFeedSource(const TDepthFeedSettings& settings);
    TFrontPackage Next();
    // Publishes these instruments (not empty) from the next package on, in turn from the first;
    // the tick goes on, and an increment feed sends each a whole record first.
    void SetInstruments(const std::vector<std::string>& instruments);
    // Depth records that the package carries (what a client's callback receives for it).
    static int RecordsOf(const TFrontPackage& package);

private:
    TDepthFeedSettings m_settings;
    size_t m_next = 0;  // next instrument
    int m_tick = 0;
    size_t m_snapshotsLeft;  // increments: whole records still to send first
};

class CFrontDepthFeed {
public:
    // Publishes to the client of the front (not owned; outlives the feed).
    CFrontDepthFeed(CTestFront* front, int client, const TDepthFeedSettings& settings);
    ~CFrontDepthFeed();
    CFrontDepthFeed(const CFrontDepthFeed&) = delete;
    CFrontDepthFeed& operator=(const CFrontDepthFeed&) = delete;

    void Start();
    // Stops sending and joins the feed's thread. Not on the front's reactor thread.
    void Stop();
    // Asks the feed's thread to stop and returns at once (any thread); Stop joins it.
    void RequestStop() { m_stop = true; }
    // From now on the feed publishes these instruments (empty: none, until given some again).
    // Any thread; called on the front's reactor thread (a script answering a subscription), no
    // package made for the former instruments is sent after it returns.
    void SetInstruments(const std::vector<std::string>& instruments);
    // True once the feed has sent its packages or its client is gone.
    bool Finished() const { return m_finished.load(); }
    long long PackagesSent() const { return m_packages.load(); }
    long long RecordsSent() const { return m_records.load(); }
    // The feed's passes so far: in each it offers one batch to the connection, or pauses while
    // it has no instruments, is ahead of its rate or finds the connection full. The counts above
    // include every package of a pass by the time the pass is counted.
    long long Passes() const { return m_passes.load(); }

private:
    void Run();

    CTestFront* m_front;
    int m_client;
    TDepthFeedSettings m_settings;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<long long> m_packages{0};
    std::atomic<long long> m_records{0};
    std::atomic<long long> m_passes{0};

    // Guarded by m_mutex; m_generation counts the changes of m_instruments and is also read,
    // without the lock, on the front's reactor thread before each batch.
    std::mutex m_mutex;
    std::vector<std::string> m_instruments;
    std::atomic<unsigned long long> m_generation{0};
};

// The depth feeds of a front's sessions: one for each session that subscribed market data,
// publishing the instruments that session has subscribed and not unsubscribed since, in the
// order first subscribed. A subscription adds its instruments to the feed (an instrument added
// later is fed from then on), an unsubscription removes them, and a session with none left gets
// no depth records until it subscribes again.
class CFrontDepthFeeds {
public:
    // settings: how every feed publishes (its instruments are its session's). The front is not
    // owned and outlives the feeds.
    CFrontDepthFeeds(CTestFront* front, const TDepthFeedSettings& settings);
    // Stops every feed.
    ~CFrontDepthFeeds();
    CFrontDepthFeeds(const CFrontDepthFeeds&) = delete;
    CFrontDepthFeeds& operator=(const CFrontDepthFeeds&) = delete;

    // From the front's script, on its reactor thread, before the request's reply goes out: a
    // market-data subscription or unsubscription of the client changes what its feed publishes
    // (the first subscription starts it); any other request is passed over.
    void OnRequest(int client, const TFrontPackage& request);
    // Stops every feed and joins its thread; later subscriptions start none. Not on the front's
    // reactor thread.
    void Stop();
    // The client's feed, null before its first subscription; it lives as long as this object
    // unless the client is forgotten.
    CFrontDepthFeed* Feed(int client);
    // The client has gone: its subscriptions are dropped and its feed told to stop, to be
    // joined and freed by Reap. Any thread, the reactor's included.
    void Forget(int client);
    // Joins and frees the feeds of the clients forgotten so far. Not on the front's reactor
    // thread.
    void Reap();
    // Clients whose subscriptions or feed are kept, and forgotten feeds not yet reaped.
    size_t Kept();

private:
    CTestFront* m_front;
    const TDepthFeedSettings m_settings;

    // Guarded by m_mutex.
    std::mutex m_mutex;
    bool m_closed = false;
    std::map<int, std::vector<std::string>> m_subscribed;  // by client, in order first subscribed
    std::map<int, std::unique_ptr<CFrontDepthFeed>> m_feeds;
    std::vector<std::unique_ptr<CFrontDepthFeed>> m_forgotten;  // stopping, not yet joined
};

}  // namespace testfront

#endif
