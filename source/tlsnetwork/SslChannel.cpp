/*
 * Runs a TCP channel's reads, writes and disconnect through an OpenSSL connection whose BIO sends
 * with MSG_NOSIGNAL. The BIO's retry flags turn a would-block socket into SSL_ERROR_WANT_*, which
 * ChannelResult maps to the channel's 0; every other error maps to -1. Every call on the
 * connection, the close notification included, is made under m_lock.
 */
#include "tlsnetwork/SslChannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace {

int NoSignalWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    // Retry is flagged only for would-block or interrupted calls, so SSL_get_error reports
    // WANT_WRITE for those and an error for a real failure.
    ssize_t count = send(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(count);
}

int NoSignalRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t count = recv(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), 0);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(count);
}

// The channel's result for a TLS read or write that returned result <= 0.
int ChannelResult(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_NONE:
            return result;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

BIO* NewNoSignalSocketBio(int socket) {
    // The socket BIO's own methods, with send and receive replaced.
    static BIO_METHOD* method = nullptr;
    static std::once_flag once;
    // Built once across all threads and kept for the process; if building fails, every later call
    // returns null.
    std::call_once(once, [] {
        const BIO_METHOD* base = BIO_s_socket();
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                              "no-signal socket");
        if (method == nullptr) return;
        BIO_meth_set_write(method, NoSignalWrite);
        BIO_meth_set_read(method, NoSignalRead);
        // Taking the socket BIO's control, create and destroy keeps BIO_set_fd and BIO_get_fd
        // working on this method.
        BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(method, BIO_meth_get_create(base));
        BIO_meth_set_destroy(method, BIO_meth_get_destroy(base));
    });
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return nullptr;
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    return bio;
}

CSslChannel::CSslChannel(SSL* ssl, int socket)
    : CTcpChannel(socket), m_pSsl(ssl), m_bShutdown(false) {}

CSslChannel::~CSslChannel() {
    CMutexGuard1 guard(&m_lock);
    ShutdownOnce();
    SSL_free(m_pSsl);
}

void CSslChannel::ShutdownOnce() {
    m_lock.AssertHeld();
    if (m_bShutdown || m_pSsl == nullptr) return;
    m_bShutdown = true;
    SSL_shutdown(m_pSsl);
}

bool CSslChannel::DisconnectImp() {
    {
        // The guard ends before the base disconnect closes the socket, so the close notification
        // goes out first and the lock is not held across the close.
        CMutexGuard1 guard(&m_lock);
        ShutdownOnce();
    }
    return CTcpChannel::DisconnectImp();
}

int CSslChannel::ReadImp(int size, char* buffer) {
    if (size <= 0) return -1;
    CMutexGuard1 guard(&m_lock);
    // Empties the thread's error queue so SSL_get_error judges only this read.
    ERR_clear_error();
    int count = SSL_read(m_pSsl, buffer, size);
    if (count <= 0) return ChannelResult(m_pSsl, count);
    // Bytes already decrypted would wait for the next packet on the socket: take them now.
    while (count < size && SSL_pending(m_pSsl) > 0) {
        int more = SSL_read(m_pSsl, buffer + count, size - count);
        if (more <= 0) break;
        count += more;
    }
    return count;
}

int CSslChannel::WriteImp(int length, const char* data) {
    if (length <= 0) return 0;
    CMutexGuard1 guard(&m_lock);
    ERR_clear_error();
    int count = SSL_write(m_pSsl, data, length);
    return count > 0 ? count : ChannelResult(m_pSsl, count);
}

bool CSslChannel::PendingInputImp() {
    CMutexGuard1 guard(&m_lock);
    return SSL_pending(m_pSsl) > 0;
}
