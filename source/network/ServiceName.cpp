#include "network/ServiceName.h"

#include <cstdlib>
#include <cstring>

#include "utility/FatalError.h"

namespace {

// The one empty text that every unset part points to; never freed.
const char kEmpty[] = "";

char* CopyText(const char* text, size_t length) {
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Reads a port number the way strtol reads leading decimal digits (0 when there are none).
// False when the number is outside 0..65535: a socket address keeps only 16 bits, and a port
// that does not fit would silently name another one.
bool ReadPort(const char* text, int* port) {
    long value = std::strtol(text, nullptr, 10);
    if (value < 0 || value > 65535) {
        *port = 0;
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

bool SchemeIs(const char* scheme, const char* name) {
    return std::strcmp(scheme, name) == 0;
}

}  // namespace

std::string LocationForDisplay(const char* location) {
    if (location == nullptr) return std::string();
    std::string text(location);
    size_t schemeEnd = text.find("://");
    size_t pathStart = text.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (pathStart == std::string::npos) return text;
    // The credentials run from the path's start to the last '@'.
    size_t at = text.rfind('@');
    if (at == std::string::npos || at < pathStart) return text;
    return text.erase(pathStart + 1, at - pathStart);
}

CServiceName::CServiceName(const char* location)
    : m_pLocation(nullptr),
      m_pBuffer(nullptr),
      m_pScheme(kEmpty),
      m_pHost(kEmpty),
      m_nPort(0),
      m_pPath(kEmpty),
      m_pProxyBuffer(nullptr),
      m_pProxyType(kEmpty),
      m_pProxyHost(kEmpty),
      m_nProxyPort(0),
      m_pProxyUser(kEmpty),
      m_pProxyPassword(kEmpty),
      m_bIPv6(false),
      m_bValid(true) {
    if (location == nullptr) location = kEmpty;
    size_t length = std::strlen(location);
    m_pLocation = CopyText(location, length);
    m_pBuffer = CopyText(location, length);
    m_pProxyBuffer = new char[length + 1]();
    m_pScheme = m_pBuffer;
    if (length == 0) {
        PRINT_DESIGN_ERROR("empty location for service name");
        Reject();
        return;
    }
    if (!Parse()) Reject();
}

CServiceName::~CServiceName() {
    delete[] m_pLocation;
    delete[] m_pBuffer;
    delete[] m_pProxyBuffer;
}

void CServiceName::Reject() {
    m_pHost = kEmpty;
    m_nPort = 0;
    m_pPath = kEmpty;
    m_pProxyType = kEmpty;
    m_pProxyHost = kEmpty;
    m_nProxyPort = 0;
    m_pProxyUser = kEmpty;
    m_pProxyPassword = kEmpty;
    m_bIPv6 = false;
    m_bValid = false;
}

bool CServiceName::Parse() {
    // A text without ':' is all scheme.
    char* colon = std::strchr(m_pBuffer, ':');
    if (colon == nullptr) return true;
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/') {
        PRINT_RUNTIME_ERROR("Invalid location");
        return false;
    }
    char* host = colon + 3;
    if (SchemeIs(m_pScheme, "tcp6") || SchemeIs(m_pScheme, "ssl6")) return ParseIPv6(host);

    m_pHost = host;
    char* end = host + std::strcspn(host, ":/");
    if (*end == ':') {
        *end = '\0';
        char* portText = end + 1;
        char* slash = std::strchr(portText, '/');
        if (slash != nullptr) {
            *slash = '\0';
            m_pPath = slash + 1;
        }
        if (!ReadPort(portText, &m_nPort)) {
            PRINT_RUNTIME_ERROR("Invalid port");
            return false;
        }
    } else if (*end == '/') {
        *end = '\0';
        m_pPath = end + 1;
    }
    if (std::strncmp(m_pScheme, "socks", 5) == 0) return ParseProxy();
    return true;
}

// An IPv6 address holds ':' itself, so the port follows the last ':'; there is no path and
// anything after the port digits is ignored.
bool CServiceName::ParseIPv6(char* rest) {
    m_bIPv6 = true;
    char* last = std::strrchr(rest, ':');
    if (last == nullptr) {
        PRINT_DESIGN_ERROR("Invalid ipv6 service name");
        return false;
    }
    *last = '\0';
    m_pHost = rest;
    if (!ReadPort(last + 1, &m_nPort)) {
        PRINT_RUNTIME_ERROR("Invalid port");
        return false;
    }
    return true;
}

// The path of a proxy location is "[user[:password]@]proxyhost:proxyport"; the host and port
// stay those of the front that the proxy is asked to reach.
bool CServiceName::ParseProxy() {
    m_pProxyType = m_pScheme;
    if (!SchemeIs(m_pScheme, "socks4") && !SchemeIs(m_pScheme, "socks4a") &&
        !SchemeIs(m_pScheme, "socks5")) {
        PRINT_RUNTIME_ERROR("Invalid proxy type");
        return false;
    }
    std::strcpy(m_pProxyBuffer, m_pPath);
    char* proxyHost = m_pProxyBuffer;
    char* at = std::strchr(m_pProxyBuffer, '@');
    if (at != nullptr) {
        *at = '\0';
        char* credentials = m_pProxyBuffer;
        char* colon = std::strchr(credentials, ':');
        if (colon != nullptr) {
            *colon = '\0';
            m_pProxyPassword = colon + 1;
        }
        m_pProxyUser = credentials;
        proxyHost = at + 1;
    }
    m_pProxyHost = proxyHost;
    char* end = proxyHost + std::strcspn(proxyHost, ":/");
    bool portFits = true;
    if (*end == ':') {
        *end = '\0';
        portFits = ReadPort(end + 1, &m_nProxyPort);
    }
    if (!portFits || m_nProxyPort == 0) {
        PRINT_RUNTIME_ERROR("Invalid proxy");
        return false;
    }
    return true;
}
