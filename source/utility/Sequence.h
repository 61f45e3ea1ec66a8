// Sequence-number generators. CSequenceInterface is the abstract generator; CMemorySequence
// counts in memory from a start value, handing out start + 1 first. Not locked: a generator
// belongs to one thread at a time.
#ifndef QOMET_UTILITY_SEQUENCE_H
#define QOMET_UTILITY_SEQUENCE_H

#include "utility/BaseObject.h"

class CSequenceInterface : public CBaseObject {
public:
    int isA(const char* name) const override;
    const char* getType() const override { return "CSequenceInterface"; }

    // Advances and returns the new current value.
    virtual int getNextValue() = 0;
    virtual int getCurrentValue() = 0;
    // Sets the current value; the next one handed out is value + 1.
    virtual void initValue(int value) = 0;
};

class CMemorySequence : public CSequenceInterface {
public:
    explicit CMemorySequence(int start);
    ~CMemorySequence() override;

    int isA(const char* name) const override;
    const char* getType() const override { return "CMemorySequence"; }
    // "CMemorySequence:start=%d,current=%d".
    void output(CLogger* logger, int indent = 0) override;

    int getNextValue() override { return ++m_current; }
    int getCurrentValue() override { return m_current; }
    void initValue(int value) override { m_current = value; }

private:
    int m_start;
    int m_current;
};

#endif
