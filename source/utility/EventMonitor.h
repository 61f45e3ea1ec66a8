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

// The base of the monitor indexes. Holds the process-wide probe logger (none at load) and the
// report level (0 at load).
class CMonitorIndex : public IMonitorIndex {
public:
    void report(CProbeLogger* logger) override = 0;
    virtual ~CMonitorIndex() = default;

    static void setProbeLogger(CProbeLogger* logger) { m_probeLogger.store(logger); }
    static CProbeLogger* getProbeLogger() { return m_probeLogger.load(); }

protected:
    CMonitorIndex() = default;

    static std::atomic<CProbeLogger*> m_probeLogger;
    static std::atomic<int> m_logLevel;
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
