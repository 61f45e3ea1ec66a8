/*
 * The constructor checks the table size and the initial state, and moves then follow only the bits
 * of the caller's masks, with the shiftAction hook called before the current state changes.
 */
#include "utility/FiniteState.h"

#include <cstring>

#include "utility/FatalError.h"
#include "utility/Logger.h"

CFiniteState::CFiniteState(int stateCount, const int* transitions, const char* const* names,
                           int initialState)
    : m_stateCount(stateCount), m_transitions(transitions), m_names(names), m_state(initialState) {
    if (stateCount > kMaxStates || initialState < 0 || initialState >= stateCount)
        RAISE_DESIGN_ERROR("invalid finite state machine");
}

CFiniteState::~CFiniteState() {
    CHECK_TYPE("CFiniteState");
}

int CFiniteState::isA(const char* name) const {
    return std::strcmp(name, "CFiniteState") == 0 || CBaseObject::isA(name);
}

void CFiniteState::output(CLogger* logger, int indent) {
    CHECK_TYPE("CFiniteState");
    logger->output(indent, 0, "CFiniteState");
    for (int i = 0; i < m_stateCount; i++)
        logger->output(indent + 1, 0, "%s%s", m_names[i], i == m_state ? "*" : "");
}

bool CFiniteState::shiftState(int target) {
    if (target < 0 || target >= m_stateCount || target == m_state) return false;
    // The mask is cast to unsigned so that bit 31 tests cleanly: a mask of 0b0110 for the current
    // state allows targets 1 and 2, and target 3 is refused.
    if ((static_cast<unsigned>(m_transitions[m_state]) & (1u << target)) == 0) return false;
    // The hook runs while m_state still holds the old state, so getState inside it returns from.
    shiftAction(m_state, target);
    m_state = target;
    return true;
}

void CFiniteState::shiftAction(int from, int to) {
    (void)from;
    (void)to;
}
