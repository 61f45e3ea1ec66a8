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
// (a script), since Stop waits for the feed's thread, which waits for the reactor.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTMARKETDATA_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTMARKETDATA_H

#include <atomic>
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
    // True once the feed has sent its packages or its client is gone.
    bool Finished() const { return m_finished.load(); }
    long long PackagesSent() const { return m_packages.load(); }
    long long RecordsSent() const { return m_records.load(); }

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
};

}  // namespace testfront

#endif
