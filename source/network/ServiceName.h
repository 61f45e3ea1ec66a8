// CServiceName: a location "scheme://host:port[/path]" parsed once, at construction, into its
// parts. The transport factory chain picks a transport by the scheme, the transports read host,
// port and proxy parts, and the connecters keep one per registered location (they derive from it).
// Written only by its constructor and read-only afterwards, so any thread may read it.
//
// A malformed location never ends the process: the constructor prints the error line and marks
// the object invalid (IsValid() false); the factory chain makes no client, server or channel for
// an invalid location, and its fields then hold nothing usable (empty host and path, port 0, no
// proxy part).
#ifndef QOMET_NETWORK_SERVICENAME_H
#define QOMET_NETWORK_SERVICENAME_H

#include <string>

// The location text with the user name and password of a proxy part left out, for messages:
// "socks5://front:41205/user:secret@proxy:1080" reads "socks5://front:41205/proxy:1080".
// Messages name hosts and ports only, never credentials.
std::string LocationForDisplay(const char* location);

class CServiceName {
public:
    // Parses location; null or empty text is rejected like any malformed location.
    explicit CServiceName(const char* location);
    virtual ~CServiceName();
    CServiceName(const CServiceName&) = delete;
    CServiceName& operator=(const CServiceName&) = delete;

    // False when the location was malformed; nothing may connect to or listen on it.
    bool IsValid() const { return m_bValid; }

    // The intact copy of the whole location text.
    const char* GetLocation() const { return m_pLocation; }
    // The text before the first ':' (the whole text when it holds none).
    const char* GetScheme() const { return m_pScheme; }
    const char* GetHost() const { return m_pHost; }
    // 0 when the location names no port (a transport decides what that means).
    int GetPort() const { return m_nPort; }
    // The text after the '/' that follows the port; never taken for "tcp6" and "ssl6".
    const char* GetPath() const { return m_pPath; }
    // True for the schemes "tcp6" and "ssl6" (host up to the last ':').
    bool IsIPv6() const { return m_bIPv6; }

    // Proxy part of the "socks4", "socks4a" and "socks5" schemes, taken from the path
    // "[user[:password]@]proxyhost:proxyport". The proxy type is the scheme itself, empty for a
    // location that goes through no proxy.
    const char* GetProxyType() const { return m_pProxyType; }
    const char* GetProxyHost() const { return m_pProxyHost; }
    int GetProxyPort() const { return m_nProxyPort; }
    const char* GetProxyUser() const { return m_pProxyUser; }
    const char* GetProxyPassword() const { return m_pProxyPassword; }

private:
    // Each returns false after printing the error line of a malformed location.
    bool Parse();
    bool ParseIPv6(char* rest);
    bool ParseProxy();
    // Empties every part but the scheme and marks the location invalid.
    void Reject();

    // constant after construction
    char* m_pLocation;      // owned: the intact location text
    char* m_pBuffer;        // owned: working copy, cut into scheme, host and path
    const char* m_pScheme;  // into m_pBuffer
    const char* m_pHost;    // into m_pBuffer, or the shared empty text
    int m_nPort;
    const char* m_pPath;   // into m_pBuffer, or the shared empty text
    char* m_pProxyBuffer;  // owned: a copy of the path, cut into the proxy parts
    const char* m_pProxyType;
    const char* m_pProxyHost;
    int m_nProxyPort;
    const char* m_pProxyUser;
    const char* m_pProxyPassword;
    bool m_bIPv6;
    bool m_bValid;
};

#endif
