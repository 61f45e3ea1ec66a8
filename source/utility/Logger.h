// CLogger: the abstract sink for the foundation's formatted diagnostics, and CStdLogger, the one
// implementation, which writes to standard output. Levels are passed through; no logger filters
// by level. Record and package dumps write at level 7.
//
// CStdLogger serialises whole texts under its mutex and flushes after each one. The process's
// logger exists from load time (CLogger::GetInstance()).
#ifndef QOMET_UTILITY_LOGGER_H
#define QOMET_UTILITY_LOGGER_H

#include <pthread.h>

#include <cstdarg>

#if defined(__GNUC__)
#define QOMET_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QOMET_PRINTF(fmt, args)
#endif

class CLogger {
public:
    virtual void output(int level, const char* format, ...) QOMET_PRINTF(3, 4) = 0;
    virtual ~CLogger() = default;

    static CLogger* GetInstance() { return m_pInstance; }

    // The format at level 7.
    void output(const char* format, ...) QOMET_PRINTF(2, 3);
    // "\n", then indent tabs, then the format, each piece one call of output(level, ...).
    void output(int indent, int level, const char* format, ...) QOMET_PRINTF(4, 5);

    static CLogger* m_pInstance;

protected:
    // Shared by the variadic forms above: formats into a bounded buffer and writes it as one
    // piece at the given level.
    void voutput(int level, const char* format, va_list args);
};

class CStdLogger : public CLogger {
public:
    CStdLogger();
    ~CStdLogger() override;
    CStdLogger(const CStdLogger&) = delete;
    CStdLogger& operator=(const CStdLogger&) = delete;

    using CLogger::output;
    // Writes the text to standard output under the mutex and flushes; the level is not used.
    void output(int level, const char* format, ...) override QOMET_PRINTF(3, 4);

    static CStdLogger m_stdLogger;

private:
    pthread_mutex_t m_lock;
};

#endif
