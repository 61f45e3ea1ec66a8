/*
 * Implements the monitor index kinds. Each constructor passes the period to CMonitorIndex and
 * keeps the name and value, and each report override turns the current value into one or more
 * SendProbeMessage or SendPercentageProbeMessage calls. Two kinds keep state between reports: the
 * total index adds each period's count to a running total and clears it, and the per-counter index
 * remembers the counter it last read.
 */
#include "utility/MonitorIndex.h"

#include <cstdio>

CIntMonitorIndex::CIntMonitorIndex(const char* name, int value, int period)
    : CMonitorIndex(period), m_name(name), m_value(value) {}

void CIntMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_value);
}

CBoolMonitorIndex::CBoolMonitorIndex(const char* name, bool value, int period)
    : CMonitorIndex(period), m_name(name), m_value(value) {}

void CBoolMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_value ? 1 : 0);
}

CFloatMonitorIndex::CFloatMonitorIndex(const char* name, double value, int period)
    : CMonitorIndex(period), m_name(name), m_value(value) {}

void CFloatMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_value);
}

CStringMonitorIndex::CStringMonitorIndex(const char* name, const char* value, int period)
    : CMonitorIndex(period), m_name(name), m_value(value) {}

void CStringMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_value);
}

CStringBufferMonitorIndex::CStringBufferMonitorIndex(const char* name, const char* value,
                                                     int period)
    : CMonitorIndex(period), m_name(name) {
    setValue(value);
}

void CStringBufferMonitorIndex::setValue(const char* value) {
    // A null value stores an empty text. Longer texts are cut to 255 characters, so the buffer
    // stays terminated.
    std::snprintf(m_buffer, sizeof(m_buffer), "%s", value != nullptr ? value : "");
}

void CStringBufferMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_buffer);
}

CStringBufferArrayMonitorIndex::CStringBufferArrayMonitorIndex(const char* name,
                                                               const char* const* values, int count,
                                                               int period)
    : CMonitorIndex(period), m_name(name), m_values(values), m_count(count) {}

void CStringBufferArrayMonitorIndex::report(CProbeLogger* logger) {
    for (int i = 0; i < m_count; i++) {
        const char* value = m_values[i];
        // Skipped entries still count: values {"a", "", "c"} under name X report X.1 and X.3.
        if (value == nullptr || value[0] == '\0') continue;
        // The sixteen bytes beyond the name size leave room for the dot and the position.
        char name[kMonitorNameSize + 16];
        std::snprintf(name, sizeof(name), "%s.%d", m_name, i + 1);
        logger->SendProbeMessage(name, value);
    }
}

CIntPtrMonitorIndex::CIntPtrMonitorIndex(const char* name, const int* value, int divisor,
                                         int period)
    : CMonitorIndex(period), m_name(name), m_value(value), m_divisor(divisor) {}

void CIntPtrMonitorIndex::report(CProbeLogger* logger) {
    // Example: value 30 with divisor 120 sends 0.25 as a percentage, while divisor 0 sends 30 as
    // it is.
    if (m_divisor < 1)
        logger->SendProbeMessage(m_name, *m_value);
    else
        logger->SendPercentageProbeMessage(m_name, static_cast<double>(*m_value) / m_divisor);
}

CIntTotalMonitorIndex::CIntTotalMonitorIndex(const char* name, const char* totalName, int period)
    : CMonitorIndex(period), m_name(name), m_value(0), m_total(0) {
    std::snprintf(m_totalName, sizeof(m_totalName), "%s", totalName);
}

// Example: incValue(3) twice, then a report, sends 6 and total 6. A next period with 2 sends 2 and
// total 8.
void CIntTotalMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_value);
    m_total += m_value;
    logger->SendProbeMessage(m_totalName, m_total);
    // Cleared after the total takes it, so each report covers only the period since the last one.
    m_value = 0;
}

CIntUsageMonitorIndex::CIntUsageMonitorIndex(const char* name, int capacity, int period)
    : CMonitorIndex(period), m_name(name), m_used(0), m_capacity(capacity) {
    // Only the usage name is copied into the object; m_name keeps pointing at the caller's text.
    std::snprintf(m_usageName, sizeof(m_usageName), "%sUsage", name);
}

void CIntUsageMonitorIndex::report(CProbeLogger* logger) {
    logger->SendProbeMessage(m_name, m_used);
    // Example: 50 used of a capacity of 200 gives 0.25.
    double ratio = m_capacity < 1 ? 0.0 : static_cast<double>(m_used) / m_capacity;
    logger->SendPercentageProbeMessage(m_usageName, ratio);
}

CPerIntPtrMonitorIndex::CPerIntPtrMonitorIndex(const char* name, const int* counter, int period)
    : CMonitorIndex(period), m_counter(counter), m_last(0) {
    std::snprintf(m_name, sizeof(m_name), "%s", name);
}

void CPerIntPtrMonitorIndex::report(CProbeLogger* logger) {
    int counter = *m_counter;
    // The increase is zero when the last read was 0 or below, or when the counter did not grow.
    // Reads of 10 then 25 send increases of 0 and 15; a drop from 25 to 5 sends 0.
    int increase = (m_last > 0 && m_last < counter) ? counter - m_last : 0;
    char name[kMonitorNameSize + 16];
    std::snprintf(name, sizeof(name), "Tatal%s", m_name);
    logger->SendProbeMessage(name, counter);
    std::snprintf(name, sizeof(name), "Increase%s", m_name);
    logger->SendProbeMessage(name, increase);
    // Stored after sending, so the next report measures growth from this read.
    m_last = counter;
}
