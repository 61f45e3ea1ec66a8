// Feeds arbitrary text to the location parser and checks what every reader of a location relies
// on: the location text stays intact, every part is a piece of it, ports fit 16 bits, an invalid
// location keeps nothing usable and a proxy location always names its proxy port. Then asks the
// transport factory chain for a client (no connect is made).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpNetworkFactory.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Contains(const std::string& text, const char* part) {
    return part != nullptr && text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser prints one line per malformed location; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    // Keep the TCP factory in the chain of this executable.
    Check(CTcpNetworkFactory::m_instance.GetNext() != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the parser sees a C string: up to the first zero byte
    CServiceName location(text.c_str());

    Check(text == location.GetLocation());
    const char* parts[] = {location.GetScheme(),       location.GetHost(),
                           location.GetPath(),         location.GetProxyType(),
                           location.GetProxyHost(),    location.GetProxyUser(),
                           location.GetProxyPassword()};
    for (const char* part : parts) Check(Contains(text, part));
    Check(location.GetPort() >= 0 && location.GetPort() <= 65535);
    Check(location.GetProxyPort() >= 0 && location.GetProxyPort() <= 65535);

    if (!location.IsValid()) {
        Check(location.GetHost()[0] == '\0' && location.GetPort() == 0);
        Check(location.GetPath()[0] == '\0' && location.GetProxyType()[0] == '\0');
        Check(!location.IsIPv6());
    } else if (location.GetProxyType()[0] != '\0') {
        Check(location.GetProxyPort() != 0);
        Check(std::strcmp(location.GetProxyType(), location.GetScheme()) == 0);
    }
    if (location.IsIPv6())
        Check(std::strcmp(location.GetScheme(), "tcp6") == 0 ||
              std::strcmp(location.GetScheme(), "ssl6") == 0);

    CClientBase* client = CNetworkFactory::GetInstance()->CreateClient(&location);
    Check(client == nullptr || location.IsValid());
    delete client;
    return 0;
}
