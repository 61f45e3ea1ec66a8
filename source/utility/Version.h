// The build-identification string that both libraries' version queries return, its display, and
// the ten log switches of the foundation. All are exported globals, set at load and never changed
// by the libraries; any thread may read them.
#ifndef QOMET_UTILITY_VERSION_H
#define QOMET_UTILITY_VERSION_H

#include "QometApiExport.h"

// With exactly one argument "-v": prints "<argv[0]> version: <version>" and ends the process with
// status 0. Otherwise registers the "Version" monitor index (every 36000 seconds) and returns.
void showVersion(int argc, char** argv);

// "v<major>.<minor>.<patch>_<YYYYMMDD> <hh:mm:ss.ffff>", fixed when the library is built.
extern QOMET_API const char* version;

// Log switches, each a byte, all 1 (on) at load. Nothing in the libraries reads them.
extern QOMET_API char UseBizStatusLog;
extern QOMET_API char UseBizOperationLog;
extern QOMET_API char UseBizExceptionLog;
extern QOMET_API char UseNetStatusLog;
extern QOMET_API char UseNetConnectLog;
extern QOMET_API char UseNetIOLog;
extern QOMET_API char UseNetPackageLog;
extern QOMET_API char UseNetCompressLog;
extern QOMET_API char UseNetExceptionLog;
extern QOMET_API char UseProcessLog;

#endif
