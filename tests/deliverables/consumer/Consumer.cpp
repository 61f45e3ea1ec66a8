// A tiny application built against an installed tree: it includes the public headers, links one
// of the two libraries, creates an API object and releases it, and prints the versions.
#include <cstdio>
#include <cstring>

#include "QometBuildKeys.h"
#include "QometDataCollectApi.h"
#include "QometMoxlUserApi.h"

int main() {
    CQometMoxlUserApi* api = CQometMoxlUserApi::CreateMoxlUserApi("", false, false);
    if (api == nullptr) return 1;
    api->Release();
    const char* version = CQometMoxlUserApi::GetApiVersion();
    const char* collector = ZQX_GetDataCollectApiVersion();
    std::printf("library %s, collector %s, keys %.12s (test keys: %d)\n", version, collector,
                QOMET_HANDSHAKE_KEY_SHA256, QOMET_BUILT_WITH_TEST_KEYS);
    return version[0] == 'v' && std::strncmp(collector, "kelb_", 5) == 0 ? 0 : 1;
}
