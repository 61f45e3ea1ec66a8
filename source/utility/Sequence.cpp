/*
 * Implements the type checks and the dump of the sequence generators. isA accepts the class's own
 * name and otherwise defers up the base chain, so a CMemorySequence also answers for
 * CSequenceInterface.
 */
#include "utility/Sequence.h"

#include <cstring>

#include "utility/Logger.h"

int CSequenceInterface::isA(const char* name) const {
    return std::strcmp(name, "CSequenceInterface") == 0 || CBaseObject::isA(name);
}

CMemorySequence::CMemorySequence(int start) : m_start(start), m_current(start) {}

CMemorySequence::~CMemorySequence() {
    CHECK_TYPE("CMemorySequence");
}

int CMemorySequence::isA(const char* name) const {
    return std::strcmp(name, "CMemorySequence") == 0 || CSequenceInterface::isA(name);
}

void CMemorySequence::output(CLogger* logger, int indent) {
    CHECK_TYPE("CMemorySequence");
    logger->output(indent, 0, "CMemorySequence:start=%d,current=%d", m_start, m_current);
}
