/*
 * Runs one SOCKS4, SOCKS4a or SOCKS5 connect negotiation over a socket already connected to a
 * proxy, blocking its caller until the negotiation ends. The public connect calls run the private
 * steps and pass their result through Outcome, so a cancellation replaces whatever result and text
 * the steps left. Every send goes through SendAll and every read through blockread_all. Both wait
 * in socket_ready, which watches the socket together with the optional cancel descriptor and
 * bounds each wait by the wait given at construction. The outcome text and the last system error
 * code stay in the object for the caller to read; only the default wait is shared, held in an
 * atomic.
 */
#include "socksnetwork/SocksNegotiation.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "network/SocketUtil.h"

namespace {

// Read when the constructor's default argument is evaluated, so a change affects only negotiations
// started afterwards. Relaxed order is enough because the value is read on its own and guards no
// other data.
std::atomic<int> g_nSocksWaitMs{SOCKS_WAIT_MS};

// A SOCKS5 connect reply: its head (version, code, reserved, address type and the first address
// byte, which is a name's length) is read first; a refusal's text needs its first 10 bytes.
const int SOCKS5_REPLY_HEAD = 5;
// A refusal's text prints bytes 4 to 9, so 10 bytes cover it. The 5-byte head is never longer than
// any length Socks5ReplyLength gives, whose smallest is 7.
const int SOCKS5_REFUSAL_TEXT_BYTES = 10;

// Steady-clock milliseconds are used only as differences for wait deadlines, so a change of the
// wall clock cannot stretch or cut a wait.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resolves the host name and writes its IPv4 address as four bytes. False when unknown.
bool ResolveToBytes(const char* host, unsigned char* address) {
    // The in_addr's four bytes are copied as they lie, straight into the request's address field.
    in_addr resolved;
    if (!ResolveHostName(host, &resolved)) return false;
    std::memcpy(address, &resolved, 4);
    return true;
}

// Big-endian: port 8080 (0x1F90) becomes bytes 31 and 144.
void PutPort(unsigned char* at, int port) {
    at[0] = static_cast<unsigned char>((port >> 8) & 0xFF);
    at[1] = static_cast<unsigned char>(port & 0xFF);
}

}  // namespace

void SetSocksWaitTimeout(int ms) {
    g_nSocksWaitMs.store(ms, std::memory_order_relaxed);
}

int GetSocksWaitTimeout() {
    return g_nSocksWaitMs.load(std::memory_order_relaxed);
}

// A reply is 4 fixed bytes, then the address, then 2 port bytes. Type 3 (name) is 4 + 1 length
// byte + name + 2, so a 9-byte name gives 16. Type 4 (IPv6) is 4 + 16 + 2 = 22. Type 1 and any
// unknown type are 4 + 4 + 2 = 10.
int Socks5ReplyLength(const unsigned char* head) {
    switch (head[3]) {
        case 3:
            return 7 + head[4];
        case 4:
            return 22;
        default:
            return 10;
    }
}

CSocksNegotiation::CSocksNegotiation(int socket, int waitMs, int cancelFd)
    : m_nSocket(socket),
      m_nWaitMs(waitMs),
      m_nCancelFd(cancelFd),
      m_bCancelled(false),
      m_nSysCode(0) {
    // Stays empty until a step sets it, since some failures (a failed send, for one) set no text.
    m_Info[0] = '\0';
}

// A cancelled wait makes the current step fail. Its own result and text are then replaced, so the
// caller sees SOCKS_RESULT_FAILED, ECANCELED and the stop text.
int CSocksNegotiation::Outcome(int result) {
    if (!m_bCancelled) return result;
    m_nSysCode = ECANCELED;
    SetInfo("SOCKS negotiation stopped.");
    return SOCKS_RESULT_FAILED;
}

int CSocksNegotiation::socks4_connect(const char* user, const char* host, int port, bool socks4a) {
    return Outcome(Socks4Steps(user, host, port, socks4a));
}

int CSocksNegotiation::socks5_connect(const char* user, const char* password, const char* host,
                                      int port, bool resolveLocally) {
    return Outcome(Socks5Steps(user, password, host, port, resolveLocally));
}

// vsnprintf cuts a longer text at SOCKS_INFO_SIZE - 1 characters and always terminates it.
void CSocksNegotiation::SetInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_Info, sizeof(m_Info), format, args);
    va_end(args);
}

// Only the given positions are watched, and with neither socket given the result is -1. After
// EINTR or EAGAIN the poll repeats with only the time still left, so interruptions never lengthen
// the total wait. An event on the cancel descriptor wins even when the sockets are ready as well:
// the negotiation is marked cancelled and -1 returned.
int CSocksNegotiation::socket_ready(int readSocket, int writeSocket, int timeoutMs) {
    struct pollfd watch[3];
    int count = 0;
    if (readSocket >= 0) watch[count++] = pollfd{readSocket, POLLIN, 0};
    if (writeSocket >= 0) watch[count++] = pollfd{writeSocket, POLLOUT, 0};
    if (count == 0) return -1;
    // Watched last, so that the bits below come from the sockets only.
    const int sockets = count;
    if (m_nCancelFd >= 0) watch[count++] = pollfd{m_nCancelFd, POLLIN, 0};
    // The deadline is fixed once. For a timeout of 0 or less it is unused, and poll receives the
    // timeout as given, where a negative value means no limit.
    int64_t end = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            int64_t left = end - NowMs();
            // Example: a 30000 ms wait interrupted after 12000 ms polls again for 18000 ms.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(watch, static_cast<nfds_t>(count), wait);
        if (ready < 0) {
            m_nSysCode = errno;
            if (errno == EINTR || errno == EAGAIN) {
                if (timeoutMs > 0 && end - NowMs() <= 0) return -1;
                continue;
            }
            return -1;
        }
        if (ready == 0) return 0;
        if (count > sockets && watch[sockets].revents != 0) {
            m_bCancelled = true;
            m_nSysCode = ECANCELED;
            return -1;
        }
        // POLLHUP counts as readable so that the following recv sees the close as a 0 return.
        // POLLERR or POLLNVAL on either socket sets the error bit.
        int bits = 0;
        for (int i = 0; i < sockets; i++) {
            if (watch[i].revents & (POLLERR | POLLNVAL)) bits |= SOCKS_READY_ERROR;
            if (watch[i].fd == readSocket && (watch[i].revents & (POLLIN | POLLHUP)))
                bits |= SOCKS_READY_READ;
            if (watch[i].fd == writeSocket && (watch[i].revents & POLLOUT))
                bits |= SOCKS_READY_WRITE;
        }
        return bits;
    }
}

// Each piece first waits for readability within the full wait, so reading all the bytes can take
// several waits. A timeout, failed wait or cancellation ends the read, as does the peer closing
// before size bytes came (recv 0). A size of 0 returns at once.
int CSocksNegotiation::blockread_all(unsigned char* buffer, int size) {
    int got = 0;
    while (got < size) {
        if (socket_ready(m_nSocket, -1, m_nWaitMs) <= 0) return -1;
        ssize_t count;
        do {
            count = recv(m_nSocket, buffer + got, static_cast<size_t>(size - got), 0);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // woken without data
            m_nSysCode = errno;
            return -1;
        }
        if (count == 0) {
            m_nSysCode = errno;
            return -1;
        }
        got += static_cast<int>(count);
    }
    return 0;
}

// Each chunk waits for writability, and any result other than exactly the write bit ends the send:
// a timeout, failure, cancellation or error bit. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE. A partial send loops on with the rest.
bool CSocksNegotiation::SendAll(const unsigned char* data, int length) {
    int sent = 0;
    while (sent < length) {
        if (socket_ready(-1, m_nSocket, m_nWaitMs) != SOCKS_READY_WRITE) {
            m_nSysCode = errno;
            return false;
        }
        ssize_t count =
            send(m_nSocket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            m_nSysCode = errno;
            return false;
        }
        sent += static_cast<int>(count);
    }
    return true;
}

// The request is built in one buffer: version 4, command 1, port, address, user id and its zero.
// The 262 bytes fit the longest user id, 8 + 253 + 1. For SOCKS4a the host name follows in the
// same buffer when it fits, else it goes in a second send. For SOCKS4 the name is resolved here
// into bytes 4 to 7.
int CSocksNegotiation::Socks4Steps(const char* user, const char* host, int port, bool socks4a) {
    unsigned char request[SOCKS4_REQUEST_SIZE] = {};
    request[0] = 4;
    request[1] = 1;
    PutPort(request + 2, port);
    // The user id and its terminating zero; at most 253 characters of it.
    size_t userLength = user != nullptr ? std::strlen(user) : 0;
    if (userLength > 253) userLength = 253;
    if (userLength > 0) std::memcpy(request + 8, user, userLength);
    // Example: a 3-character user id gives 8 + 3 + 1 = 12 bytes. An absent or empty user still
    // sends the terminating zero, giving 9 bytes.
    int length = 8 + static_cast<int>(userLength) + 1;

    const unsigned char* extra = nullptr;
    int extraLength = 0;
    if (socks4a) {
        request[7] = 1;  // 0.0.0.1: the proxy resolves the name that follows
        // The count includes the name's terminating zero: a 10-character name after a 12-byte head
        // ends the request at 23 bytes.
        int hostLength = static_cast<int>(std::strlen(host)) + 1;
        if (length + hostLength <= SOCKS4_REQUEST_SIZE) {
            std::memcpy(request + length, host, static_cast<size_t>(hostLength));
            length += hostLength;
        } else {
            extra = reinterpret_cast<const unsigned char*>(host);
            extraLength = hostLength;
        }
    } else if (!ResolveToBytes(host, request + 4)) {
        m_nSysCode = errno;
        return SOCKS_RESULT_UNRESOLVED;
    }

    if (!SendAll(request, length)) return SOCKS_RESULT_FAILED;
    if (extra != nullptr && !SendAll(extra, extraLength)) return SOCKS_RESULT_FAILED;

    unsigned char reply[8];
    // The reply's first byte must be 0. Any other value fails like a broken read, with no text
    // set.
    if (blockread_all(reply, 8) != 0 || reply[0] != 0) return SOCKS_RESULT_FAILED;
    int code = reply[1];
    if (code == 90) {
        SetInfo(socks4a ? "SOCKS4a request granted.\n" : "SOCKS4 request granted.\n");
        return SOCKS_RESULT_OK;
    }
    const char* why;
    switch (code) {
        case 91:
            why = "request rejected or failed.";
            break;
        case 92:
            why = "request rejected because SOCKS server cannot connect to identd on the client.";
            break;
        case 93:
            why =
                "request rejected because the client program and identd report different "
                "user-ids.";
            break;
        default:
            why = "Unknown.";
            break;
    }
    // The reply's port (bytes 2 and 3, big-endian) and address (bytes 4 to 7) are shown as the
    // proxy sent them.
    SetInfo("Can't complete SOCKS4 connection to %d.%d.%d.%d:%d. (%d), %s", reply[4], reply[5],
            reply[6], reply[7], (reply[2] << 8) | reply[3], code, why);
    return SOCKS_RESULT_FAILED;
}

// Sends the method offer and reads the chosen method. When the proxy asks for a login it sends the
// user and password, then it sends the connect request and reads the reply in two pieces. An
// absent user or password counts as empty. With an empty user only method 0 is offered, so a proxy
// that demands a login answers 255.
int CSocksNegotiation::Socks5Steps(const char* user, const char* password, const char* host,
                                   int port, bool resolveLocally) {
    if (user == nullptr) user = "";
    if (password == nullptr) password = "";
    size_t hostLength = std::strlen(host);
    // Only a name sent to the proxy travels behind a one-byte length; a host resolved here may be
    // longer.
    if (!resolveLocally && hostLength > 255) return SOCKS_RESULT_HOST_TOO_LONG;
    size_t userLength = std::strlen(user);
    size_t passwordLength = std::strlen(password);
    // Each travels behind a one-byte length: a longer one would be cut on the wire.
    if (userLength > SOCKS5_MAX_CREDENTIAL || passwordLength > SOCKS5_MAX_CREDENTIAL) {
        SetInfo("SOCKS5 user name or password longer than %d bytes.", SOCKS5_MAX_CREDENTIAL);
        return SOCKS_RESULT_FAILED;
    }

    bool withUser = userLength > 0;
    // Offers method 0 alone (count 1, three bytes sent) or methods 0 and 2 (count 2, all four
    // bytes sent).
    unsigned char methods[4] = {5, 1, 0, 2};
    if (withUser) methods[1] = 2;
    if (!SendAll(methods, withUser ? 4 : 3)) return SOCKS_RESULT_FAILED;

    // This extra wait before the two-byte read gives the first answer its own results, telling a
    // timeout and an error condition apart from other failures.
    int ready = socket_ready(m_nSocket, -1, m_nWaitMs);
    if (ready < 0) {
        SetInfo("SOCKS5 nothing to read");
        return SOCKS_RESULT_FAILED;
    }
    if (ready == 0) {
        SetInfo("SOCKS5 read timeout");
        return SOCKS_RESULT_TIMEOUT;
    }
    if (ready & SOCKS_READY_ERROR) {
        SetInfo("SOCKS5 read error occured");
        return SOCKS_RESULT_WAIT_ERROR;
    }
    unsigned char answer[2];
    if (blockread_all(answer, 2) != 0) {
        SetInfo("Unable to receive initial SOCKS5 response.");
        return SOCKS_RESULT_FAILED;
    }
    if (answer[0] != 5) {
        SetInfo("Received invalid version in initial SOCKS5 response.");
        return SOCKS_RESULT_FAILED;
    }
    switch (answer[1]) {
        case 0:
            break;
        case 1:
            SetInfo("SOCKS5 GSSAPI per-message authentication is not supported.");
            return SOCKS_RESULT_FAILED;
        case 2: {
            // 01 | user length | user | password length | password; a user with an empty
            // password sends a zero password length.
            unsigned char login[3 + 2 * SOCKS5_MAX_CREDENTIAL];
            int length = 0;
            login[length++] = 1;
            login[length++] = static_cast<unsigned char>(userLength);
            std::memcpy(login + length, user, userLength);
            length += static_cast<int>(userLength);
            login[length++] = static_cast<unsigned char>(passwordLength);
            std::memcpy(login + length, password, passwordLength);
            length += static_cast<int>(passwordLength);
            bool sent = SendAll(login, length);
            // The copy held the password: clear it as soon as it is on its way.
            std::memset(login, 0, sizeof(login));
            if (!sent) return SOCKS_RESULT_FAILED;
            unsigned char status[2];
            if (blockread_all(status, 2) != 0) {
                SetInfo("Unable to receive SOCKS5 sub-negotiation response.");
                return SOCKS_RESULT_FAILED;
            }
            // Only the status byte decides; the version byte is shown in the text but not checked.
            if (status[1] != 0) {
                SetInfo("User was rejected by the SOCKS5 server (%d %d).", status[0], status[1]);
                return SOCKS_RESULT_FAILED;
            }
            break;
        }
        case 255:
            if (withUser)
                SetInfo("No authentication method was acceptable.");
            else
                SetInfo(
                    "No authentication method was acceptable. (It is quite likely that the "
                    "SOCKS5 server wanted a username/password, since none was supplied to the "
                    "server on this connection.)");
            return SOCKS_RESULT_FAILED;
        default:
            SetInfo("Undocumented SOCKS5 mode attempted to be used by server.");
            return SOCKS_RESULT_FAILED;
    }

    // 262 bytes hold the longest name request: 4 head bytes, a length byte, 255 name bytes and 2
    // port bytes.
    unsigned char request[7 + 255] = {5, 1, 0};
    int length;
    if (resolveLocally) {
        request[3] = 1;
        if (!ResolveToBytes(host, request + 4)) {
            m_nSysCode = errno;
            return SOCKS_RESULT_UNRESOLVED;
        }
        PutPort(request + 8, port);
        length = 10;
    } else {
        request[3] = 3;
        request[4] = static_cast<unsigned char>(hostLength);
        std::memcpy(request + 5, host, hostLength);
        PutPort(request + 5 + hostLength, port);
        // Example: a 9-byte name gives 4 + 1 + 9 + 2 = 16 bytes.
        length = static_cast<int>(hostLength) + 7;
    }
    if (!SendAll(request, length)) return SOCKS_RESULT_FAILED;

    // The reply's length depends on its address type: read its head first (no reply is
    // shorter), then the rest.
    unsigned char reply[7 + 255] = {};
    if (blockread_all(reply, SOCKS5_REPLY_HEAD) != 0) {
        SetInfo("Failed to receive SOCKS5 connect request ack.");
        return SOCKS_RESULT_FAILED;
    }
    if (reply[0] != 5) {
        SetInfo("SOCKS5 reply has wrong version, version should be 5.");
        return SOCKS_RESULT_FAILED;
    }
    // Computed before the code is checked, because a refusal also uses it to cap what is read.
    int replyLength = Socks5ReplyLength(reply);
    if (reply[1] != 0) {
        // A refusal: the text shows bytes 4 to 9 as an IPv4 address and port, whatever the
        // type, so no more than those are read. Proxies often send a refusal shorter than its
        // address type says; waiting for the rest would hold the connector for the whole wait.
        int textLength =
            replyLength < SOCKS5_REFUSAL_TEXT_BYTES ? replyLength : SOCKS5_REFUSAL_TEXT_BYTES;
        // The reply was zero-filled, so bytes a short refusal never sent print as 0. A name type
        // with length 0 gives replyLength 7, so only bytes 5 and 6 are read and bytes 7 to 9 print
        // as 0.
        if (blockread_all(reply + SOCKS5_REPLY_HEAD, textLength - SOCKS5_REPLY_HEAD) != 0) {
            SetInfo("Failed to receive SOCKS5 connect request ack.");
            return SOCKS_RESULT_FAILED;
        }
        SetInfo("Can't complete SOCKS5 connection to %d.%d.%d.%d:%d. (%d)", reply[4], reply[5],
                reply[6], reply[7], (reply[8] << 8) | reply[9], reply[1]);
        return SOCKS_RESULT_FAILED;
    }
    // A success is read to its full length, leaving the socket at the first byte the front sends.
    // The bound address and port are not used.
    if (blockread_all(reply + SOCKS5_REPLY_HEAD, replyLength - SOCKS5_REPLY_HEAD) != 0) {
        SetInfo("Failed to receive SOCKS5 connect request ack.");
        return SOCKS_RESULT_FAILED;
    }
    return SOCKS_RESULT_OK;
}
