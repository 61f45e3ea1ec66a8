#include "utility/Version.h"

// Written by the build configuration: QOMET_BUILD_VERSION, the configure time in UTC.
#include "utility/BuildVersion.h"

const char* version = QOMET_BUILD_VERSION;

char UseBizStatusLog = 1;
char UseBizOperationLog = 1;
char UseBizExceptionLog = 1;
char UseNetStatusLog = 1;
char UseNetConnectLog = 1;
char UseNetIOLog = 1;
char UseNetPackageLog = 1;
char UseNetCompressLog = 1;
char UseNetExceptionLog = 1;
char UseProcessLog = 1;
