#include "utility/EventMonitor.h"

#include <cstdarg>
#include <cstdio>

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
    std::snprintf(text, sizeof(text), "%lf", value);
    SendProbeMessage(name, text);
}

void CProbeLogger::SendPercentageProbeMessage(const char* name, double ratio) {
    char text[512];
    std::snprintf(text, sizeof(text), "%.2lf%%", ratio * 100);
    SendProbeMessage(name, text);
}

std::atomic<CProbeLogger*> CMonitorIndex::m_probeLogger{nullptr};
std::atomic<int> CMonitorIndex::m_logLevel{0};

CEventMonitor stdEventMonitor;

CEventMonitor::CEventMonitor(const char* first, const char* second, const char* third)
    : m_first(first), m_second(second), m_third(third) {}

void CEventMonitor::report(CProbeLogger* /*logger*/) {}

void CEventMonitor::report(const char* a, const char* b, const char* c, const char* d) {
    CProbeLogger* logger = m_probeLogger.load();
    if (logger == nullptr) return;
    char text[kEventTextSize];
    std::snprintf(text, sizeof(text), "%s %s %s %s", a, b, c, d);
    logger->SendProbeMessage("event", text);
}

void CEventMonitor::report(const char* a, const char* d) {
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
    if (level == 7) {
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        logger->SendProbeMessage(nullptr, text);
        return;
    }
    if (level > m_logLevel.load()) {
        va_end(args);
        return;
    }
    int used = std::snprintf(text, sizeof(text), "%s %d ", name, level);
    if (used >= 0 && used < kEventTextSize)
        std::vsnprintf(text + used, sizeof(text) - static_cast<size_t>(used), format, args);
    va_end(args);
    logger->SendProbeMessage("event", text);
}
