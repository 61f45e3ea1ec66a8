/*
 * Makes a cached flow whose under flow is a CFileFlow created and attached in the constructor, so
 * the file's records are loaded into the cache at once. The base is built with write-through, so
 * each accepted append is also copied to the file. Append adds an optional timestamp log, written
 * under its own lock after the cached append has returned.
 */
#include "datastruct/CachedFileFlow.h"

#include <ctime>

#include "utility/FatalError.h"
#include "utility/FilePath.h"

CCachedFileFlow::CCachedFileFlow(int id, const char* path, bool reuse, int maxObjects,
                                 int blockSize)
    : CCachedFlow(true, maxObjects, blockSize),
      m_fileFlow(new CFileFlow(id, path, reuse)),
      m_timestampLog(nullptr),
      m_lastLogged{0, 0} {
    CCachedFlow::AttachUnderFlow(m_fileFlow);
}

CCachedFileFlow::CCachedFileFlow(const char* name, const char* path, bool reuse, int maxObjects,
                                 int blockSize, bool timestampLog, int reuseCount)
    : CCachedFlow(true, maxObjects, blockSize),
      m_fileFlow(new CFileFlow(name, path, reuse, reuseCount)),
      m_timestampLog(nullptr),
      m_lastLogged{0, 0} {
    CCachedFlow::AttachUnderFlow(m_fileFlow);
    if (timestampLog) {
        char logName[kMaxPathLength];
        // The log name is path followed directly by name, cut to kMaxPathLength.
        std::snprintf(logName, sizeof(logName), "%s%s.timestamp", path, name);
        m_timestampLog = mfopen(logName, "a+t");
        if (m_timestampLog == nullptr) {
            std::printf("can not open timestamp file\n");
            std::fflush(stdout);
        }
    }
}

CCachedFileFlow::~CCachedFileFlow() {
    if (m_timestampLog != nullptr) std::fclose(m_timestampLog);
}

int CCachedFileFlow::AttachUnderFlow(CFlow* flow) {
    if (flow != m_fileFlow) RAISE_DESIGN_ERROR("CCachedFileFlow can't attach under flow");
    return CCachedFlow::AttachUnderFlow(flow);
}

int CCachedFileFlow::Append(void* data, int length) {
    int id = CCachedFlow::Append(data, length);
    // Refused appends (negative id) and flows without a log are not logged.
    if (m_timestampLog == nullptr || id < 0) return id;
    struct timeval now;
    gettimeofday(&now, nullptr);
    CMutexGuard1 guard(&m_logLock);
    long elapsedMs =
        (now.tv_sec - m_lastLogged.tv_sec) * 1000 + (now.tv_usec - m_lastLogged.tv_usec) / 1000;
    // A zero tv_sec means nothing has been logged yet, so the first append is always logged.
    if (m_lastLogged.tv_sec != 0 && elapsedMs <= 100) return id;
    m_lastLogged = now;
    struct tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    char clock[16];
    std::strftime(clock, sizeof(clock), "%H:%M:%S", &local);
    std::fprintf(m_timestampLog, "%s:%d , %d\n", clock, static_cast<int>(now.tv_usec / 1000), id);
    // Flushing each line puts it in the file at once.
    std::fflush(m_timestampLog);
    return id;
}
