// CCachedFileFlow: a cached flow written through to its own CFileFlow, which it owns as under
// flow, with an optional log of append times ("<path><name>.timestamp": lines
// "HH:MM:SS:<ms> , <record number>", at most one per 100 milliseconds).
//
// Threads as CCachedFlow: the append itself runs under the cached flow's lock; the log line is
// written afterwards under the log's own lock.
#ifndef QOMET_DATASTRUCT_CACHEDFILEFLOW_H
#define QOMET_DATASTRUCT_CACHEDFILEFLOW_H

#include <sys/time.h>

#include <cstdio>

#include "datastruct/CachedFlow.h"
#include "datastruct/FileFlow.h"
#include "event/Mutex.h"

class CCachedFileFlow : public CCachedFlow {
public:
    // Over a new CFileFlow(id, path, reuse), whose records are loaded; no timestamp log.
    CCachedFileFlow(int id, const char* path, bool reuse, int maxObjects, int blockSize);
    // Over a new CFileFlow(name, path, reuse, reuseCount). With timestampLog the log is opened
    // for appending; when that fails "can not open timestamp file" is printed and the flow runs
    // without it.
    CCachedFileFlow(const char* name, const char* path, bool reuse, int maxObjects, int blockSize,
                    bool timestampLog, int reuseCount);
    // Closes the log; the cached flow deletes the file flow.
    ~CCachedFileFlow() override;

    // The cached flow's Append, then a log line unless one was written within 100 ms.
    int Append(void* data, int length) override;
    // Only the flow's own file flow (reloaded); any other is a design error (fatal).
    int AttachUnderFlow(CFlow* flow) override;
    void FlushUnderFlow() { m_fileFlow->Flush(); }
    CFileFlow* GetFileFlow() const { return m_fileFlow; }

private:
    CFileFlow* m_fileFlow;  // owned through the cached flow's under flow

    CMutex m_logLock;
    // Guarded by m_logLock:
    FILE* m_timestampLog;
    struct timeval m_lastLogged;  // zero before the first line
};

#endif
