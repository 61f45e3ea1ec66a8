// The kinds of monitor index: named values registered at construction and reported to the probe
// logger once per period by CMonitorIndex::handleOne (see EventMonitor.h). Names and texts given
// as pointers are not copied and must outlive the index; the kinds that hold a name or a buffer
// in the object say so.
//
// The values are plain members: the thread that drives handleOne is the one that updates them.
#ifndef QOMET_UTILITY_MONITORINDEX_H
#define QOMET_UTILITY_MONITORINDEX_H

#include "utility/EventMonitor.h"

// Room for the names and texts held in an index, terminator included.
constexpr int kMonitorNameSize = 100;

// (name, value) as an integer.
class CIntMonitorIndex : public CMonitorIndex {
public:
    CIntMonitorIndex(const char* name, int value, int period);
    void report(CProbeLogger* logger) override;
    void setValue(int value) { m_value = value; }
    void incValue(int delta = 1) { m_value += delta; }
    int getValue() const { return m_value; }

private:
    const char* m_name;
    int m_value;
};

// (name, 0 or 1).
class CBoolMonitorIndex : public CMonitorIndex {
public:
    CBoolMonitorIndex(const char* name, bool value, int period);
    void report(CProbeLogger* logger) override;
    void setValue(bool value) { m_value = value; }

private:
    const char* m_name;
    bool m_value;
};

// (name, value) as "%lf".
class CFloatMonitorIndex : public CMonitorIndex {
public:
    CFloatMonitorIndex(const char* name, double value, int period);
    void report(CProbeLogger* logger) override;
    void setValue(double value) { m_value = value; }

private:
    const char* m_name;
    double m_value;
};

// (name, text); the text pointer is not copied.
class CStringMonitorIndex : public CMonitorIndex {
public:
    CStringMonitorIndex(const char* name, const char* value, int period);
    void report(CProbeLogger* logger) override;
    void setValue(const char* value) { m_value = value; }

private:
    const char* m_name;
    const char* m_value;
};

// (name, text) from a buffer held in the object; longer texts are cut to fit.
class CStringBufferMonitorIndex : public CMonitorIndex {
public:
    static constexpr int kBufferSize = 256;
    CStringBufferMonitorIndex(const char* name, const char* value, int period);
    void report(CProbeLogger* logger) override;
    void setValue(const char* value);

private:
    const char* m_name;
    char m_buffer[kBufferSize];
};

// One report per non-empty entry of an array of texts: ("<name>.<position from 1>", text).
// Empty (or null) entries are skipped but still counted.
class CStringBufferArrayMonitorIndex : public CMonitorIndex {
public:
    CStringBufferArrayMonitorIndex(const char* name, const char* const* values, int count,
                                   int period);
    void report(CProbeLogger* logger) override;

private:
    const char* m_name;
    const char* const* m_values;
    int m_count;
};

// A value read through a pointer: divisor < 1 reports it as an integer, else value / divisor as
// a percentage.
class CIntPtrMonitorIndex : public CMonitorIndex {
public:
    CIntPtrMonitorIndex(const char* name, const int* value, int divisor, int period);
    void report(CProbeLogger* logger) override;

private:
    const char* m_name;
    const int* m_value;
    int m_divisor;
};

// A per-period count and its running total: (name, period value), then (total name, total), then
// the period value starts again from 0.
class CIntTotalMonitorIndex : public CMonitorIndex {
public:
    CIntTotalMonitorIndex(const char* name, const char* totalName, int period);
    void report(CProbeLogger* logger) override;
    void incValue(int delta = 1) { m_value += delta; }
    int getTotal() const { return m_total; }

private:
    const char* m_name;
    char m_totalName[kMonitorNameSize];
    int m_value;
    int m_total;
};

// A used amount against a capacity: (name, used), then ("<name>Usage", used / capacity) as a
// percentage (0 for a capacity below 1).
class CIntUsageMonitorIndex : public CMonitorIndex {
public:
    CIntUsageMonitorIndex(const char* name, int capacity, int period);
    void report(CProbeLogger* logger) override;
    void setUsage(int used) { m_used = used; }
    int getUsage() const { return m_used; }
    int getCapacity() const { return m_capacity; }

private:
    const char* m_name;
    char m_usageName[kMonitorNameSize];
    int m_used;
    int m_capacity;
};

// A counter read through a pointer: ("Tatal<name>", counter) and ("Increase<name>", growth since
// the last report; 0 on the first report or when the counter did not grow). The name is held in
// the object.
class CPerIntPtrMonitorIndex : public CMonitorIndex {
public:
    CPerIntPtrMonitorIndex(const char* name, const int* counter, int period);
    void report(CProbeLogger* logger) override;

private:
    char m_name[kMonitorNameSize];
    const int* m_counter;
    int m_last;
};

#endif
