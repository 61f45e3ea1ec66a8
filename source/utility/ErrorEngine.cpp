/*
 * Keeps a map from identifiers to texts and a last-error pair of identifier and text. Texts must
 * be registered before they are reported, because reporting an unregistered identifier raises a
 * design error. getLastError hands out the pair and then resets it.
 */
#include "utility/ErrorEngine.h"

#include <cstdio>

#include "utility/FatalError.h"

const char* const kErrorEngineInitialText = "ZQX:\xD5\xFD\xC8\xB7";
const char* const kErrorEngineClearedText = "\xD5\xFD\xC8\xB7";

CErrorEngine::CErrorEngine() : m_lastErrorID(0), m_lastErrorMsg(kErrorEngineInitialText) {}

void CErrorEngine::registerErrorType(int id, const char* message) {
    // emplace keeps the first registration in place; a second registration of the same identifier
    // raises a design error.
    if (!m_errors.emplace(id, message).second) {
        char text[64];
        std::snprintf(text, sizeof(text), "duplicate errorID definition:%d", id);
        RAISE_DESIGN_ERROR(text);
    }
}

void CErrorEngine::registerErrorType(const TErrorType* table) {
    // The row with identifier 0 ends the table, so identifier 0 can only be registered on its own.
    for (; table->errorID != 0; table++) registerErrorType(table->errorID, table->errorMsg);
}

const char* CErrorEngine::getErrorMsg(int id) const {
    auto it = m_errors.find(id);
    return it == m_errors.end() ? nullptr : it->second;
}

const char* CErrorEngine::reportError(int id) {
    auto it = m_errors.find(id);
    if (it == m_errors.end()) {
        char text[64];
        std::snprintf(text, sizeof(text), "undefined error id %d", id);
        RAISE_DESIGN_ERROR(text);
    }
    m_lastErrorID = id;
    // The stored text is the registered pointer itself, which is why registered texts must outlive
    // the engine.
    m_lastErrorMsg = it->second;
    return m_lastErrorMsg;
}

void CErrorEngine::reportError(const char* message) {
    // After reportError(5) followed by a text, the pair holds 5 and the new text.
    m_lastErrorMsg = message;
}

void CErrorEngine::getLastError(int* id, const char** message) {
    getLastErrorWithoutClear(id, message);
    m_lastErrorID = 0;
    m_lastErrorMsg = kErrorEngineClearedText;
}

void CErrorEngine::getLastErrorWithoutClear(int* id, const char** message) {
    if (id != nullptr) *id = m_lastErrorID;
    if (message != nullptr) *message = m_lastErrorMsg;
}
