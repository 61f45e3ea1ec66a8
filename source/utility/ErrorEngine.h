// CErrorEngine: a registry mapping numeric error identifiers to message texts, which remembers
// the last error reported. The texts are not copied: a registered text must outlive the engine.
// The texts of the state without an error are GBK-encoded, as the messages the fronts send.
//
// Not locked: an engine belongs to one thread at a time.
#ifndef QOMET_UTILITY_ERRORENGINE_H
#define QOMET_UTILITY_ERRORENGINE_H

#include <map>

// One row of an error table; a table ends with a row whose identifier is 0.
struct TErrorType {
    int errorID;
    const char* errorMsg;
};

// "ZQX:" and the GBK bytes of the word for correct: the last error text of a new engine.
extern const char* const kErrorEngineInitialText;
// The GBK bytes of the word for correct: the last error text after getLastError.
extern const char* const kErrorEngineClearedText;

class CErrorEngine {
public:
    CErrorEngine();
    virtual ~CErrorEngine() = default;

    // An identifier registered twice is a design error (fatal).
    void registerErrorType(int id, const char* message);
    // Registers every row up to the one whose identifier is 0.
    void registerErrorType(const TErrorType* table);
    // The registered text, or null.
    const char* getErrorMsg(int id) const;
    // Makes the registered error the last one and returns its text; an identifier that is not
    // registered is a design error (fatal).
    const char* reportError(int id);
    // Replaces the last error's text; the identifier stays.
    void reportError(const char* message);

    // Stores the last identifier and text (each only through a non-null pointer), then clears
    // them to 0 and kErrorEngineClearedText.
    virtual void getLastError(int* id, const char** message);
    // The same without clearing.
    virtual void getLastErrorWithoutClear(int* id, const char** message);

private:
    std::map<int, const char*> m_errors;
    int m_lastErrorID;
    const char* m_lastErrorMsg;
};

#endif
