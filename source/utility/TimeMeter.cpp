/*
 * Accumulates elapsed milliseconds for a named activity. Calls to start and stop may nest: only
 * the outermost pair reads the clock and counts a call. display and output report the totals. Each
 * stop needs an earlier matching start.
 */
#include "utility/TimeMeter.h"

#include <sys/time.h>

#include <cstring>

#include "utility/FatalError.h"
#include "utility/Logger.h"

namespace {

long long NowMilliseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

CTimeMeter::CTimeMeter(const char* name, int enabled)
    : m_name(name), m_total(0), m_depth(0), m_startTime(0), m_enabled(enabled), m_callCount(0) {}

CTimeMeter::~CTimeMeter() {
    CHECK_TYPE("CTimeMeter");
}

void CTimeMeter::start() {
    if (!m_enabled) return;
    // Nested starts only deepen the count: start, start, stop, stop counts one call and times from
    // the first start to the last stop.
    if (m_depth > 0) {
        m_depth++;
        return;
    }
    m_startTime = NowMilliseconds();
    m_callCount++;
    m_depth = 1;
}

void CTimeMeter::stop() {
    if (!m_enabled) return;
    if (m_depth == 0) RAISE_DESIGN_ERROR("Time meter havn't started");
    if (--m_depth > 0) return;
    // 32-bit milliseconds, exact for intervals shorter than about 24 days; wraps, never overflows.
    unsigned elapsed = static_cast<unsigned>(NowMilliseconds() - m_startTime);
    m_total = static_cast<int>(static_cast<unsigned>(m_total) + elapsed);
}

void CTimeMeter::display(FILE* file) const {
    // While the meter is running, the total still leaves out the interval in progress.
    if (m_depth > 0) std::fprintf(file, "%s havn't stopped\n", m_name);
    std::fprintf(file, "%s time: %d milliseconds %d calls\n", m_name, m_total, m_callCount);
}

int CTimeMeter::isA(const char* name) const {
    return std::strcmp(name, "CTimeMeter") == 0 || CBaseObject::isA(name);
}

void CTimeMeter::output(CLogger* logger, int indent) {
    CHECK_TYPE("CTimeMeter");
    logger->output(indent, 0, "CTimeMeter[%s]=%d", m_name, m_total);
}
