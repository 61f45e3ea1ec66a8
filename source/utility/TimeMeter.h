// CTimeMeter: a nestable millisecond stopwatch. Nested start/stop pairs count as one interval,
// from the outermost start to the matching stop; a disabled meter ignores both. Not locked: one
// thread at a time.
#ifndef QOMET_UTILITY_TIMEMETER_H
#define QOMET_UTILITY_TIMEMETER_H

#include <cstdio>

#include "utility/BaseObject.h"

class CTimeMeter : public CBaseObject {
public:
    // name is not copied and must outlive the meter.
    CTimeMeter(const char* name, int enabled);
    ~CTimeMeter() override;

    void allow(int enabled) { m_enabled = enabled; }
    void start();
    // A stop without a start is a design error.
    void stop();

    // Total measured milliseconds.
    int getTime() const { return m_total; }
    int getCallCount() const { return m_callCount; }
    const char* getName() const { return m_name; }

    // "<name> havn't stopped" while running, then "<name> time: <ms> milliseconds <n> calls".
    void display(FILE* file) const;

    int isA(const char* name) const override;
    const char* getType() const override { return "CTimeMeter"; }
    // "CTimeMeter[<name>]=<ms>".
    void output(CLogger* logger, int indent = 0) override;

private:
    const char* m_name;
    int m_total;
    int m_depth;
    long long m_startTime;
    int m_enabled;
    int m_callCount;
};

#endif
