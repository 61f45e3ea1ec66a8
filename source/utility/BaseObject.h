// CBaseObject: the root of the foundation's self-describing objects. An object can name its
// class (getType), answer whether it is of a named class or derives from it (isA, exact and
// case-sensitive), and describe itself to a logger (output).
//
// Derived classes override isA and getType with their own class name, and call checkType with
// their own name first thing in their destructor and output, so that a wrong or already
// destroyed object is caught as a design error.
#ifndef QOMET_UTILITY_BASEOBJECT_H
#define QOMET_UTILITY_BASEOBJECT_H

class CLogger;

class CBaseObject {
public:
    virtual ~CBaseObject() = default;

    // 1 when name is this object's class name or that of one of its bases, else 0.
    virtual int isA(const char* name) const;

    // Writes a description at the given indentation through CLogger::output(indent, 0, ...).
    virtual void output(CLogger* logger, int indent = 0) = 0;

    virtual const char* getType() const { return "CBaseObject"; }

    // Throws a new CDesignError("Invalid Object", file, line) when isA(name) is 0.
    void checkType(const char* name, const char* file, int line) const;
};

#define CHECK_TYPE(name) checkType((name), __FILE__, __LINE__)

#endif
