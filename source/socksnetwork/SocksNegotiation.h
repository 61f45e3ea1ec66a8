// CSocksNegotiation: one SOCKS4, SOCKS4a or SOCKS5 negotiation on a socket already connected to
// the proxy, asking the proxy to connect to a front. It blocks its caller (the front connector's
// thread) for each wait up to the wait setting (30 seconds), unless the caller's cancel
// descriptor ends it first, and keeps the outcome text and the error code of the last failing
// system call for that one negotiation: nothing is shared between connections or threads. The
// socket stays the caller's whatever the result.
//
// Wire layouts (all numbers big-endian):
//   SOCKS4 request:  04 | 01 | port (2) | IPv4 (4) | user id | 00 [| host name | 00 for 4a,
//                    address 0.0.0.1]
//   SOCKS4 reply:    version 00 | code (90 granted) | port (2) | IPv4 (4)
//   SOCKS5 methods:  05 | count | methods (00 none, 02 user/password)   answer: 05 | method
//   user/password:   01 | user length | user | password length | password  answer: 01 | status
//   SOCKS5 connect:  05 | 01 | 00 | type | address | port (2); type 1 IPv4 (4 bytes),
//                    3 name (length byte + name), 4 IPv6 (16 bytes)
//   SOCKS5 reply:    05 | code (0 success) | 00 | type | address by type | port (2); a
//                    refusal is read no further than its first 10 bytes
#ifndef QOMET_SOCKSNETWORK_SOCKSNEGOTIATION_H
#define QOMET_SOCKSNETWORK_SOCKSNEGOTIATION_H

// Negotiation results.
const int SOCKS_RESULT_OK = 0;
const int SOCKS_RESULT_UNRESOLVED = 1;  // the front's host name could not be resolved here
const int SOCKS_RESULT_FAILED = 2;      // a wait, send or receive failed, or the proxy refused
const int SOCKS_RESULT_HOST_TOO_LONG = 3;
const int SOCKS_RESULT_TIMEOUT = 4;     // SOCKS5: no answer to the method selection in time
const int SOCKS_RESULT_WAIT_ERROR = 5;  // SOCKS5: an error condition while waiting for it

const int SOCKS_INFO_SIZE = 500;
const int SOCKS4_REQUEST_SIZE = 262;
// The longest user name or password that a SOCKS5 sub-negotiation can carry.
const int SOCKS5_MAX_CREDENTIAL = 255;
// Default of the wait setting: one wait for one piece of the proxy's answer.
const int SOCKS_WAIT_MS = 30000;

// The wait of negotiations started from now on, in milliseconds (tests shorten it). Any thread.
void SetSocksWaitTimeout(int ms);
int GetSocksWaitTimeout();

// Bits of socket_ready's result.
const int SOCKS_READY_READ = 1;
const int SOCKS_READY_WRITE = 2;
const int SOCKS_READY_ERROR = 4;

// Length of a SOCKS5 connect reply, decided by its address type (byte 3) and, for a name, its
// length byte (byte 4): REQUIRES at least 5 bytes. An unknown type counts as an IPv4 reply.
int Socks5ReplyLength(const unsigned char* head);

class CSocksNegotiation {
public:
    // socket: connected to the proxy (not owned). waitMs: the bound of each wait. cancelFd:
    // once readable, every wait ends at once and the negotiation fails (-1: none; not owned).
    explicit CSocksNegotiation(int socket, int waitMs = GetSocksWaitTimeout(), int cancelFd = -1);

    // SOCKS4, or SOCKS4a (the proxy resolves the host name). A user id longer than 253
    // characters is cut there. Returns a SOCKS_RESULT_*; a cancelled one SOCKS_RESULT_FAILED.
    int socks4_connect(const char* user, const char* host, int port, bool socks4a);
    // SOCKS5 with user/password login when a user is given; resolveLocally resolves the host
    // name here and sends an IPv4 address instead of the name. Returns a SOCKS_RESULT_*; a
    // cancelled one SOCKS_RESULT_FAILED.
    int socks5_connect(const char* user, const char* password, const char* host, int port,
                       bool resolveLocally);
    // The cancel descriptor ended a wait of this negotiation.
    bool IsCancelled() const { return m_bCancelled; }

    // The outcome text (granted texts of SOCKS4, failure texts of both). It never holds the
    // user name or password.
    const char* GetProxyInfo() const { return m_Info; }
    // errno of the last failing system call; 0 when none failed.
    int GetProxyErrorCode() const { return m_nSysCode; }

    // Waits until the read socket is readable or the write socket writable (-1: none in that
    // position): -1 when the wait failed or was cancelled, 0 when the time ran out, else
    // SOCKS_READY_* bits. A negative timeout waits without limit, 0 only polls.
    int socket_ready(int readSocket, int writeSocket, int timeoutMs);
    // Reads exactly size bytes, each piece within the wait. 0, or -1 on a failure or a close.
    int blockread_all(unsigned char* buffer, int size);

private:
    int Socks4Steps(const char* user, const char* host, int port, bool socks4a);
    int Socks5Steps(const char* user, const char* password, const char* host, int port,
                    bool resolveLocally);
    // A cancelled negotiation fails with its own text, whatever step it was in.
    int Outcome(int result);
    // Waits for writability and sends the whole message; false (error code kept) otherwise.
    bool SendAll(const unsigned char* data, int length);
    void SetInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_nSocket;  // not owned
    int m_nWaitMs;
    int m_nCancelFd;  // not owned, or -1
    bool m_bCancelled;
    int m_nSysCode;
    char m_Info[SOCKS_INFO_SIZE];
};

#endif
