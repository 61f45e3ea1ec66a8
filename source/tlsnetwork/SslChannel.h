// CSslChannel: a TCP channel whose bytes go through one client TLS connection. Made by
// CSslClient only after a completed handshake. Read on its session's reactor thread while
// application threads write under the channel protocol's lock: a TLS connection is not safe for
// a read and a write at once (a read may answer the server and touch the write buffers), so
// every call into it is made under the channel's own m_lock, never held across anything else.
// Owns the TLS connection (freed with the channel) and, as every TCP channel, the socket.
#ifndef QOMET_TLSNETWORK_SSLCHANNEL_H
#define QOMET_TLSNETWORK_SSLCHANNEL_H

#include <openssl/ssl.h>

#include "event/Mutex.h"
#include "tcpnetwork/TcpChannel.h"

// A socket BIO for the socket that never raises SIGPIPE (sends with MSG_NOSIGNAL): a TLS write
// to a peer that has reset the connection is a failed write, not the end of the process. The
// BIO does not close the socket; the channel or the caller owns it.
BIO* NewNoSignalSocketBio(int socket);

class CSslChannel : public CTcpChannel {
public:
    // Takes ownership of the TLS connection, which runs over the socket.
    CSslChannel(SSL* ssl, int socket);
    // Sends the close notification when Disconnect has not (the socket is still open then) and
    // frees the connection.
    ~CSslChannel() override;

protected:
    // SSL_read, then as much of what the TLS library already holds decrypted (SSL_pending) as
    // fits: those bytes are invisible to the reactor's poll. > 0 the count; 0 when the library
    // wants more from the socket; -1 on the close notification or a failure.
    int ReadImp(int size, char* buffer) override;
    // SSL_write with partial writes on: the count taken; 0 when the socket would block; -1 on a
    // failure.
    int WriteImp(int length, const char* data) override;
    // Decrypted bytes wait inside the TLS library.
    bool PendingInputImp() override;
    // Sends the close notification once (result not looked at) while the socket is still open,
    // then closes the socket: after the close its descriptor number may already name another
    // connection.
    bool DisconnectImp() override;

private:
    // Sends the close notification unless it was sent; REQUIRES: m_lock held.
    void ShutdownOnce();

    CMutex m_lock;  // guards every call into m_pSsl and m_bShutdown
    SSL* m_pSsl;    // owned
    bool m_bShutdown;
};

#endif
