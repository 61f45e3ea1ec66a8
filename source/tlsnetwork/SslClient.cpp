#include "tlsnetwork/SslClient.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>

#include <chrono>

#include "tlsnetwork/SslChannel.h"

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CChannel* CSslClient::Connect(CServiceName* location, int socket) {
    (void)location;
    return CreateChannel(socket);
}

CChannel* CSslClient::CreateChannel(int socket) {
    SSL* ssl = m_pContext != nullptr ? SSL_new(m_pContext) : nullptr;
    if (ssl == nullptr) {
        SetErrorText("client SSL_new error");
        return nullptr;
    }
    BIO* bio = NewNoSignalSocketBio(socket);
    if (bio == nullptr) {
        SSL_free(ssl);
        SetErrorText("client SSL_new error");
        return nullptr;
    }
    SSL_set_bio(ssl, bio, bio);  // the connection owns the BIO, never the socket
    // Writes may be taken in part and retried from another address, as the channel's send
    // cache does.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // Every wait draws on one budget; once it is spent the remaining waits return at once.
    int64_t budgetEnd = NowMs() + m_nBudgetMs;
    int waits = 0;
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(ssl);
        if (result > 0) break;
        short events;
        switch (SSL_get_error(ssl, result)) {
            case SSL_ERROR_WANT_WRITE:
                events = POLLOUT;
                break;
            case SSL_ERROR_WANT_READ:
                events = POLLIN;
                break;
            default:
                SSL_free(ssl);
                SetErrorText("Can not connect to SSL server");
                return nullptr;
        }
        waits++;
        int64_t left = budgetEnd - NowMs();
        // The cancel descriptor, when there is one, ends the handshake as soon as it is readable.
        const int cancelFd = GetCancelFd();
        struct pollfd watch[2] = {{socket, events, 0}, {cancelFd, POLLIN, 0}};
        poll(watch, cancelFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
        if (cancelFd >= 0 && watch[1].revents != 0) {
            SSL_free(ssl);
            SetErrorText("Connect to SSL server cancelled");
            return nullptr;
        }
        if (waits >= SSL_HANDSHAKE_MAX_WAITS) {
            SSL_free(ssl);
            SetErrorText("Connect to SSL server timeout");
            return nullptr;
        }
    }

    X509* certificate = SSL_get_peer_certificate(ssl);
    if (certificate == nullptr) {
        SSL_free(ssl);
        SetErrorText("Get perr certificate error");
        return nullptr;
    }
    X509_free(certificate);
    SetErrorText(nullptr);
    return new CSslChannel(ssl, socket);
}
