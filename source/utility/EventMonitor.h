// Probe logging and the event monitor. CProbeLogger is the base of the sinks that monitor values
// and event reports go to; CMonitorIndex holds the process-wide probe logger and report level;
// CEventMonitor formats notable events (connections, configuration failures) and hands them to
// the probe logger. Without an installed probe logger, which is how the libraries run, every
// report is dropped.
//
// Any thread may report. The probe logger and the level are set once, before reports start; the
// probe logger itself serialises nothing, so a sink shared by threads locks inside its own
// SendProbeMessageImpl.
#ifndef QOMET_UTILITY_EVENTMONITOR_H
#define QOMET_UTILITY_EVENTMONITOR_H

#include <atomic>

#include "QometApiExport.h"
#include "utility/Logger.h"  // QOMET_PRINTF

class CParameterMap;

class CProbeLogger {
public:
    CProbeLogger() : m_program(""), m_instance(0) {}
    virtual ~CProbeLogger() = default;
    CProbeLogger(const CProbeLogger&) = delete;
    CProbeLogger& operator=(const CProbeLogger&) = delete;

    // Hands (program, instance, name, value) to the sink. A null name is a command to the sink
    // (the file sink rotates its log into the directory named by value).
    void SendProbeMessage(const char* name, const char* value);
    // The value formatted "%d".
    void SendProbeMessage(const char* name, int value);
    // The value formatted "%lf".
    void SendProbeMessage(const char* name, double value);
    // ratio x 100 formatted "%.2lf%%": 0.125 becomes "12.50%".
    void SendPercentageProbeMessage(const char* name, double ratio);

protected:
    virtual void SendProbeMessageImpl(const char* program, int instance, const char* name,
                                      const char* value) = 0;

    // Set by the derived class.
    const char* m_program;
    int m_instance;
};

// A named value reported to the probe logger.
class IMonitorIndex {
public:
    virtual void report(CProbeLogger* logger) = 0;

protected:
    ~IMonitorIndex() = default;
};

// The base of the monitor indexes. An index built with a period registers itself in the
// process-wide list (registration order) and is reported to the probe logger by handleOne once
// per period; the destructor takes it off the list. Holds the process-wide probe logger (none at
// load) and report level (0 at load).
//
// Registration and removal are serialised by a mutex. reportAll, handleOne and init read the
// list and the settings without it: they run on one thread at a time, never while indexes are
// built or destroyed on another.
class CMonitorIndex : public IMonitorIndex {
public:
    void report(CProbeLogger* logger) override = 0;
    virtual ~CMonitorIndex();
    CMonitorIndex(const CMonitorIndex&) = delete;
    CMonitorIndex& operator=(const CMonitorIndex&) = delete;

    // Reads "LogLevel" and the ten switch keys from config (see EventMonitor.cpp for the rules);
    // with a logger, installs it and registers the "IsActive" index (20 seconds).
    static void init(CProbeLogger* logger, CParameterMap* config);
    static void setProbeLogger(CProbeLogger* logger) { m_probeLogger.store(logger); }
    static CProbeLogger* getProbeLogger() { return m_probeLogger.load(); }
    static int getLogLevel() { return m_logLevel.load(); }
    // handleOne reads the clock only on every frequency-th call.
    static void setHandleCountCheckFrequncy(int frequency) {
        m_handleCountCheckFrequncy = frequency;
    }

    // Reports every registered index now, in list order; nothing without a probe logger.
    static void reportAll();
    // The periodic driver, meant to be called often: reports the indexes that are due and
    // schedules their next report. Periods of 60 seconds or less fall on whole multiples of the
    // period; longer ones run from the report.
    static void handleOne();

    int getPeriod() const { return m_period; }
    // Seconds since the epoch; 0 until the first report, so a new index is due at once.
    long long getNextReportTime() const { return m_nextTime; }

protected:
    // Not registered (the event monitor).
    CMonitorIndex();
    // Registered, reported every period seconds.
    explicit CMonitorIndex(int period);

    static std::atomic<CProbeLogger*> m_probeLogger;
    static std::atomic<int> m_logLevel;

private:
    int m_period;
    long long m_nextTime;

    static int m_handleCountCheckFrequncy;
    static int m_handleCountWait;
    // Lowered to 0 by every registration, so that a new index is reported on the next check.
    static std::atomic<long long> m_minNextTime;
};

// Reports events as texts to the probe logger. Holds three words (text pointers, not owned) that
// the shorter report forms fill in. Not registered as a periodic index: report(CProbeLogger*)
// does nothing.
class CEventMonitor : public CMonitorIndex {
public:
    CEventMonitor(const char* first = "", const char* second = "", const char* third = "");

    void report(CProbeLogger* logger) override;

    // ("event", "a b c d") to the probe logger; the texts go through a 4096-byte buffer and are
    // cut there.
    void report(const char* a, const char* b, const char* c, const char* d);
    // a, the second and the third word, d.
    void report(const char* a, const char* d);
    // The three words and d.
    void report(const char* d);

    // Level 7: the formatted text alone, with a null name (a command to the sink), whatever the
    // report level. Any other level at or below the report level: ("event", "<name> <level> "
    // followed by the formatted text). Higher levels are dropped. Pass level 0 as a variable
    // when a single text argument follows: a literal 0 also reads as a null text for the
    // four-word form.
    void report(int level, const char* name, const char* format, ...) QOMET_PRINTF(4, 5);

private:
    const char* m_first;
    const char* m_second;
    const char* m_third;
};

// The foundation's event monitor, built at load with three empty words.
extern QOMET_API CEventMonitor stdEventMonitor;

#endif
