// A tiny application built against an installed tree: it includes the public headers, links one
// of the two libraries (QOMET_CONSUMER_MD: the market-data library), creates that library's API
// object, releases it and prints the versions and the build's key record.
#include <cstdio>
#include <cstring>

#include "QometBuildKeys.h"
#include "QometDataCollectApi.h"
#ifdef QOMET_CONSUMER_MD
#include "QometMoxlMdApi.h"
using CApi = CQometMoxlMdApi;
static CApi* Create() {
    return CQometMoxlMdApi::CreateMoxlMdApi("", false, false);
}
#else
#include "QometMoxlTraderApi.h"
using CApi = CQometMoxlTraderApi;
static CApi* Create() {
    return CQometMoxlTraderApi::CreateMoxlTraderApi("");
}
#endif

int main() {
    CApi* api = Create();
    if (api == nullptr) return 1;
    api->Release();
    const char* version = CApi::GetApiVersion();
    const char* collector = ZQX_GetDataCollectApiVersion();
    std::printf("library %s, collector %s, keys %.12s (test keys: %d)\n", version, collector,
                QOMET_HANDSHAKE_KEY_SHA256, QOMET_BUILT_WITH_TEST_KEYS);
    return version[0] == 'v' && std::strncmp(collector, "kelb_", 5) == 0 ? 0 : 1;
}
