// CFilelogService: the probe logger that appends report lines to a probe log file and, on the
// rotation command (a report with a null name), moves the file aside into a dated directory and
// starts a fresh one.
//
// Line form: "<Mon dd hh:mm:ss> <host> <program> <instance>[<pid>]: <name> <value>", flushed per
// line. The file stays open from creation to destruction, except during a rotation. Not locked:
// senders are serialised by the caller (see CMonitorIndex).
#ifndef QOMET_UTILITY_FILELOGSERVICE_H
#define QOMET_UTILITY_FILELOGSERVICE_H

#include <sys/types.h>

#include <cstdio>

#include "utility/EventMonitor.h"
#include "utility/FilePath.h"

class CFilelogService : public CProbeLogger {
public:
    // A service logging to path, or null when path is null or empty. The instance number is the
    // decimal number of argv[1] (0 without one); the program name is argv[0]'s last path
    // component up to its first '.'. A file that cannot be opened makes a silent service.
    static CFilelogService* CreateInstance(int argc, char** argv, const char* path);

    ~CFilelogService() override;

    // Whether the probe log is open.
    bool isOpen() const { return m_file != nullptr; }

protected:
    // With a name: one line. With a null name: rotation into the directory named by value,
    // which must be a plain file name (no '/', '\\' or '$', not "." or "..", at most
    // kMaxRotationName characters); anything else is refused with a line on standard output
    // and the log carries on where it is.
    void SendProbeMessageImpl(const char* program, int instance, const char* name,
                              const char* value) override;

private:
    static constexpr int kHostNameSize = 101;
    static constexpr int kProgramSize = 512;

    CFilelogService(int instance, const char* program, const char* path);
    void Rotate(const char* directory);

    FILE* m_file;
    char m_hostName[kHostNameSize];
    char m_programName[kProgramSize];
    char m_path[kMaxPathLength];
    pid_t m_pid;
};

// The longest directory name a rotation accepts.
constexpr int kMaxRotationName = 64;

#endif
