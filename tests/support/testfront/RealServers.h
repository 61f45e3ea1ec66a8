// Real servers for the transport tests, each started on a loopback port by the test itself (one
// the server binds as port 0 where it can, else a free one, tried again while another process
// takes it first):
// the TLS library's own test server (openssl s_server), the small SOCKS5 proxy microsocks (with
// user and password), and the dante SOCKS server (sockd, SOCKS4 and SOCKS5, run unprivileged).
// CTlsFrontRelay puts an s_server in front of a local test front: the TLS client's bytes reach
// the front through the server's standard input and output, so a TLS session to the front runs
// over a real TLS server.
//
// A program that is not installed makes Start fail with a message naming it: the tests then fail
// loudly (scripts/install-deps installs every one of them).
//
// Threads: one owner thread each; CTlsFrontRelay runs one pump thread of its own.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_REALSERVERS_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_REALSERVERS_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalProgram.h"

namespace testfront {

// Certificates made for one test run: a self-signed one, and a test CA with a certificate it
// signed. Elliptic-curve keys, quick to make. Their folder goes with the last copy.
struct TCertificates {
    std::string selfCert, selfKey;
    std::string caCert, caSignedCert, caSignedKey;
    std::shared_ptr<CTempFolder> folder;
};
// Makes them in a new temporary folder; false (with *error) when openssl failed.
bool MakeCertificates(TCertificates* certificates, std::string* error);

// Each starts its server on 127.0.0.1, waits until it listens, and gives its port in *port;
// false with *error (the server's log) when it did not start.
//
// openssl s_server with the extra arguments.
bool StartTlsServer(CExternalProgram* program, int* port, const std::vector<std::string>& extra,
                    std::string* error, bool pipes = false);
// microsocks, requiring user and password when given.
bool StartMicrosocks(CExternalProgram* program, int* port, const std::string& user,
                     const std::string& password, std::string* error);
// dante's sockd, no authentication, connects to loopback allowed; run as the unprivileged user
// "nobody" when the test runs as root.
bool StartDante(CExternalProgram* program, int* port, std::string* error);

// An s_server on its own port whose plain side is one TCP connection to 127.0.0.1:frontPort.
class CTlsFrontRelay {
public:
    CTlsFrontRelay() = default;
    ~CTlsFrontRelay() { Stop(); }
    CTlsFrontRelay(const CTlsFrontRelay&) = delete;
    CTlsFrontRelay& operator=(const CTlsFrontRelay&) = delete;

    // Starts the server with the certificate and key and the pump, which connects to the front
    // when the first TLS client's bytes arrive.
    bool Start(int frontPort, const std::string& cert, const std::string& key, std::string* error);
    void Stop();
    int GetPort() const { return m_nPort; }

private:
    void Pump();

    CExternalProgram m_Server;
    int m_nPort = 0;
    int m_nFrontPort = 0;
    int m_nFront = -1;  // pump thread's until Stop joined it
    int m_nStopPipe[2] = {-1, -1};
    std::thread m_Pump;
};

}  // namespace testfront

#endif
