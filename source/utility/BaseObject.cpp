/*
 * Type test and assertion for the base object: isA matches only the exact name CBaseObject, and
 * checkType throws when the test fails.
 */
#include "utility/BaseObject.h"

#include <cstring>

#include "utility/FatalError.h"

int CBaseObject::isA(const char* name) const {
    return std::strcmp(name, "CBaseObject") == 0;
}

void CBaseObject::checkType(const char* name, const char* file, int line) const {
    if (!isA(name)) throw new CDesignError("Invalid Object", file, line);
}
