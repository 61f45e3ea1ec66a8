// The exported collection functions of one library. Each library compiles this file with its
// own edition (QOMET_COLLECT_EDITION names a TCollectEdition of LinuxDataCollect.h), so the two
// export the same names with their own version text, marker and diagnostic line.
#include "QometDataCollectApi.h"
#include "clientdatacollect/linux/LinuxDataCollect.h"

#ifndef QOMET_COLLECT_EDITION
#error "QOMET_COLLECT_EDITION names the exporting library's collector edition"
#endif

const char* c_DCstrVersion = QOMET_COLLECT_EDITION.version;

int ZQX_GetRealSystemInfo(char* out, int& length) {
    return CTerminalInfoCollector(SystemHostQueries()).GetRealSystemInfo(out, length);
}

int ZQX_GetSystemInfoUnAesEncode(char* out, int& length) {
    return CTerminalInfoCollector(SystemHostQueries())
        .GetSystemInfoUnAesEncode(QOMET_COLLECT_EDITION, out, length);
}

int ZQX_GetSystemInfo(char* out, int& length) {
    return CTerminalInfoCollector(SystemHostQueries())
        .GetSystemInfo(QOMET_COLLECT_EDITION, out, length);
}

const char* ZQX_GetDataCollectApiVersion() {
    return QOMET_COLLECT_EDITION.version;
}
