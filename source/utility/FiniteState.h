// CFiniteState: a finite-state machine of at most 32 states whose allowed moves come from a
// caller-owned table: bit t of the mask of state s allows the move from s to t. Derived machines
// hook shiftAction to act on each move. Not locked: a machine belongs to one thread at a time.
#ifndef QOMET_UTILITY_FINITESTATE_H
#define QOMET_UTILITY_FINITESTATE_H

#include "utility/BaseObject.h"

class CFiniteState : public CBaseObject {
public:
    static const int kMaxStates = 32;

    // transitions: stateCount masks; names: stateCount texts. Both are the caller's and must
    // outlive the machine. More than 32 states, or an initial state outside 0..stateCount-1, is
    // a design error (fatal).
    CFiniteState(int stateCount, const int* transitions, const char* const* names,
                 int initialState);
    ~CFiniteState() override;

    int isA(const char* name) const override;
    const char* getType() const override { return "CFiniteState"; }
    // "CFiniteState", then each state name on its own line one level deeper, the current one
    // followed by "*".
    void output(CLogger* logger, int indent = 0) override;

    // Moves to target when it is a state, not the current one and allowed from the current one
    // by the table: shiftAction(current, target) runs first. False, with no effect, otherwise.
    bool shiftState(int target);
    int getState() const { return m_state; }

    // Called before every move; does nothing by default.
    virtual void shiftAction(int from, int to);

private:
    int m_stateCount;
    const int* m_transitions;
    const char* const* m_names;
    int m_state;
};

#endif
