/*
 * Formats diagnostics for the process's logger. The two convenience forms of output build their
 * text through voutput, which hands the finished text to the virtual output. CStdLogger implements
 * that output by writing to standard output under its mutex.
 */
#include "utility/Logger.h"

#include <cstdio>

// The standard-output logger is constructed at load and installed as the process's logger.
CStdLogger CStdLogger::m_stdLogger;
// Initialised from a static object's address, which is a constant, so GetInstance returns it even
// before dynamic initialisation runs.
CLogger* CLogger::m_pInstance = &CStdLogger::m_stdLogger;

void CLogger::voutput(int level, const char* format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, args);
    // The text goes in as the argument of "%s", so percent signs it contains are not read as a
    // format again. Texts over 4095 characters were already cut by vsnprintf.
    output(level, "%s", text);
}

void CLogger::output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    voutput(7, format, args);
    va_end(args);
}

void CLogger::output(int indent, int level, const char* format, ...) {
    output(level, "\n");
    for (int i = 0; i < indent; i++) output(level, "\t");
    va_list args;
    va_start(args, format);
    voutput(level, format, args);
    va_end(args);
}

CStdLogger::CStdLogger() {
    pthread_mutex_init(&m_lock, nullptr);
}

CStdLogger::~CStdLogger() {
    pthread_mutex_destroy(&m_lock);
}

void CStdLogger::output(int /*level*/, const char* format, ...) {
    pthread_mutex_lock(&m_lock);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    // Flushing after each text makes it appear at once, even when standard output is a pipe.
    std::fflush(stdout);
    pthread_mutex_unlock(&m_lock);
}
