#include "utility/Version.h"

// Written by the build configuration: QOMET_BUILD_VERSION, the configure time in UTC.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/BuildVersion.h"
#include "utility/MonitorIndex.h"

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

void showVersion(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s version: %s\n", argv[0], version);
        std::fflush(stdout);
        std::exit(0);
    }
    // Lives for the rest of the process.
    new CStringMonitorIndex("Version", version, 36000);
}
