/*
 * Sends monitoring values and event texts through one process-wide probe logger, and polls
 * registered indexes on a schedule. Each CMonitorIndex built with a period adds itself to a shared
 * registry and leaves it on destruction. init sets the log level, the log switches and the probe
 * logger. After that, repeated handleOne calls report each index whose time has come, and keep the
 * earliest next time so that idle calls return early. CEventMonitor formats texts into a fixed
 * buffer and sends them as event probe messages, filtered by the configured level.
 */
#include "utility/EventMonitor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "utility/ConfigFile.h"
#include "utility/LibraryUnload.h"
#include "utility/MonitorIndex.h"
#include "utility/Version.h"

namespace {
// Room for one event text; longer texts are cut.
const int kEventTextSize = 4096;
}  // namespace

void CProbeLogger::SendProbeMessage(const char* name, const char* value) {
    SendProbeMessageImpl(m_program, m_instance, name, value);
}

void CProbeLogger::SendProbeMessage(const char* name, int value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    SendProbeMessage(name, text);
}

void CProbeLogger::SendProbeMessage(const char* name, double value) {
    char text[512];
    // %lf prints six decimals, so 2.5 reads 2.500000.
    std::snprintf(text, sizeof(text), "%lf", value);
    SendProbeMessage(name, text);
}

void CProbeLogger::SendPercentageProbeMessage(const char* name, double ratio) {
    char text[512];
    // The ratio is scaled to percent with two decimals: 0.1234 reads 12.34%.
    std::snprintf(text, sizeof(text), "%.2lf%%", ratio * 100);
    SendProbeMessage(name, text);
}

std::atomic<CProbeLogger*> CMonitorIndex::m_probeLogger{nullptr};
std::atomic<int> CMonitorIndex::m_logLevel{0};
int CMonitorIndex::m_handleCountCheckFrequncy = 1;
// A countdown starting at 1 lets the first handleOne do its check.
int CMonitorIndex::m_handleCountWait = 1;
// 0 makes the first handleOne that gets this far walk the registry.
std::atomic<long long> CMonitorIndex::m_minNextTime{0};

namespace {

// The registered indexes and the mutex that guards registration. Created on first need (the
// construction of stdEventMonitor, when the library is loaded) and left out of the static
// destructors, so that indexes destroyed at exit or at unload (stdEventMonitor among them) still
// find them.
struct TIndexRegistry {
    std::mutex lock;
    std::vector<CMonitorIndex*> list;
};

TIndexRegistry*& RegistrySlot() {
    static TIndexRegistry* registry = new TIndexRegistry;
    return registry;
}

TIndexRegistry& Registry() {
    return *RegistrySlot();
}

// When dlclose unloads the library, after its static destructors: no index is destroyed later.
__attribute__((destructor(101))) void FreeRegistryAtUnload() {
    if (CLibraryUnload::KeepsState()) return;
    TIndexRegistry*& registry = RegistrySlot();
    delete registry;
    registry = nullptr;
}

// The switches in the order of their configuration keys.
struct TLogSwitch {
    const char* key;
    char* value;
};
const TLogSwitch kLogSwitches[] = {
    {"UseBizStatusLog", &UseBizStatusLog},       {"UseBizOperationLog", &UseBizOperationLog},
    {"UseBizExceptionLog", &UseBizExceptionLog}, {"UseNetStatusLog", &UseNetStatusLog},
    {"UseNetConnectLog", &UseNetConnectLog},     {"UseNetIOLog", &UseNetIOLog},
    {"UseNetPackageLog", &UseNetPackageLog},     {"UseNetCompressLog", &UseNetCompressLog},
    {"UseNetExceptionLog", &UseNetExceptionLog}, {"UseProcessLog", &UseProcessLog},
};

// "debug" 6, "info" 5, "critical" 2, "none" 0; a leading decimal number, at most 6; else 6.
int ParseLogLevel(const char* text) {
    if (std::strcmp(text, "debug") == 0) return 6;
    if (std::strcmp(text, "info") == 0) return 5;
    if (std::strcmp(text, "critical") == 0) return 2;
    if (std::strcmp(text, "none") == 0) return 0;
    if (text[0] >= '0' && text[0] <= '9') {
        // A text starting with a digit is read as a number: 3x gives 3 and 9 gives 6. -1 starts
        // with no digit and gives 6.
        long level = std::strtol(text, nullptr, 10);
        return level > 6 ? 6 : static_cast<int>(level);
    }
    return 6;
}

// Level 6 all switches; 5 all but the package and compression logs; 2 to 4 the two exception
// logs; 0 and 1 none.
bool SwitchOnAtLevel(const char* key, int level) {
    if (level >= 6) return true;
    if (level == 5)
        return std::strcmp(key, "UseNetPackageLog") != 0 &&
               std::strcmp(key, "UseNetCompressLog") != 0;
    if (level >= 2)
        return std::strcmp(key, "UseBizExceptionLog") == 0 ||
               std::strcmp(key, "UseNetExceptionLog") == 0;
    return false;
}

}  // namespace

CMonitorIndex::CMonitorIndex() : m_period(0), m_nextTime(0) {
    // This only creates the registry: an index without a period is not listed and is never polled.
    Registry();
}

CMonitorIndex::CMonitorIndex(int period) : m_period(period), m_nextTime(0) {
    TIndexRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.list.push_back(this);
    // Clearing the earliest next time makes the next handleOne walk the list, so the new index,
    // due at time 0, reports at once.
    m_minNextTime.store(0);
}

CMonitorIndex::~CMonitorIndex() {
    TIndexRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = std::find(registry.list.begin(), registry.list.end(), this);
    if (it != registry.list.end()) registry.list.erase(it);
}

// A null configuration reads as an empty one.
void CMonitorIndex::init(CProbeLogger* logger, CParameterMap* config) {
    auto setting = [config](const char* key) {
        return config != nullptr ? config->getConfig(key, nullptr) : "";
    };
    const char* levelText = setting("LogLevel");
    int level = 6;
    // Only an explicit LogLevel resets the switches; without one the level is 6 and the switches
    // keep their current values.
    if (levelText[0] != '\0') {
        level = ParseLogLevel(levelText);
        for (const TLogSwitch& logSwitch : kLogSwitches)
            *logSwitch.value = SwitchOnAtLevel(logSwitch.key, level) ? 1 : 0;
    }
    m_logLevel.store(level);
    // An explicit yes or no overrides the level, which is why it is applied afterwards; other
    // values leave the switch as it is. For example, LogLevel info with UseNetIOLog=no leaves the
    // package, compression and IO logs off.
    for (const TLogSwitch& logSwitch : kLogSwitches) {
        const char* value = setting(logSwitch.key);
        if (std::strcmp(value, "yes") == 0) *logSwitch.value = 1;
        if (std::strcmp(value, "no") == 0) *logSwitch.value = 0;
    }
    if (logger != nullptr) {
        setProbeLogger(logger);
        // Lives for the rest of the process.
        new CBoolMonitorIndex("IsActive", true, 20);
    }
}

void CMonitorIndex::reportAll() {
    CProbeLogger* logger = m_probeLogger.load();
    if (logger == nullptr) return;
    for (CMonitorIndex* index : Registry().list) index->report(logger);
}

void CMonitorIndex::handleOne() {
    // Only every m_handleCountCheckFrequncy-th call goes on; with a frequency of 1, every call
    // does.
    if (--m_handleCountWait > 0) return;
    m_handleCountWait = m_handleCountCheckFrequncy;
    CProbeLogger* logger = m_probeLogger.load();
    if (logger == nullptr) return;
    long long now = static_cast<long long>(std::time(nullptr));
    // The earliest next time of all indexes lets calls return without touching the list.
    if (now < m_minNextTime.load()) return;
    bool first = true;
    long long minNextTime = 0;
    for (CMonitorIndex* index : Registry().list) {
        if (index->m_nextTime <= now) {
            index->report(logger);
            long long period = index->m_period;
            // Periods over 60 seconds count from now. Shorter ones align to multiples of the
            // period on the clock: period 20 at now 1005 gives 1020. A period of 0 or less means
            // every second.
            if (period > 60)
                index->m_nextTime = now + period;
            else if (period > 0)
                index->m_nextTime = period * (now / period + 1);
            else
                index->m_nextTime = now + 1;
        }
        // Indexes that are not due also count toward the minimum. With an empty list it stays 0,
        // so every call checks again.
        if (first || index->m_nextTime < minNextTime) minNextTime = index->m_nextTime;
        first = false;
    }
    m_minNextTime.store(minNextTime);
}

CEventMonitor stdEventMonitor;

CEventMonitor::CEventMonitor(const char* first, const char* second, const char* third)
    : m_first(first), m_second(second), m_third(third) {}

// Polling sends nothing; this monitor's texts go out when they are reported.
void CEventMonitor::report(CProbeLogger* /*logger*/) {}

void CEventMonitor::report(const char* a, const char* b, const char* c, const char* d) {
    CProbeLogger* logger = m_probeLogger.load();
    if (logger == nullptr) return;
    char text[kEventTextSize];
    // The parts are joined by single blanks, and texts longer than 4095 characters are cut.
    std::snprintf(text, sizeof(text), "%s %s %s %s", a, b, c, d);
    logger->SendProbeMessage("event", text);
}

void CEventMonitor::report(const char* a, const char* d) {
    // The middle parts come from the texts given at construction.
    report(a, m_second, m_third, d);
}

void CEventMonitor::report(const char* d) {
    report(m_first, m_second, m_third, d);
}

void CEventMonitor::report(int level, const char* name, const char* format, ...) {
    CProbeLogger* logger = m_probeLogger.load();
    if (logger == nullptr) return;
    char text[kEventTextSize];
    va_list args;
    va_start(args, format);
    // Level 7 skips both the level filter and the prefix, and is sent with a null name.
    if (level == 7) {
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        logger->SendProbeMessage(nullptr, text);
        return;
    }
    // Levels above the configured one are dropped; with LogLevel critical (2), a level 5 call
    // sends nothing.
    if (level > m_logLevel.load()) {
        va_end(args);
        return;
    }
    int used = std::snprintf(text, sizeof(text), "%s %d ", name, level);
    // The prefix is the name, the level and a blank, as in db 2 followed by the text. When the
    // prefix alone fills the buffer, the formatted part is left out.
    if (used >= 0 && used < kEventTextSize)
        std::vsnprintf(text + used, sizeof(text) - static_cast<size_t>(used), format, args);
    va_end(args);
    logger->SendProbeMessage("event", text);
}
