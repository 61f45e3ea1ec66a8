// CSslChannel: a TCP channel whose bytes go through one client TLS connection. Made by
// CSslClient only after a completed handshake. Read on its session's reactor thread; written
// under the channel protocol's lock, so the connection is never used by two threads at once.
// Owns the TLS connection (freed with the channel) and, as every TCP channel, the socket.
#ifndef QOMET_TLSNETWORK_SSLCHANNEL_H
#define QOMET_TLSNETWORK_SSLCHANNEL_H

#include <openssl/ssl.h>

#include "tcpnetwork/TcpChannel.h"

// A socket BIO for the socket that never raises SIGPIPE (sends with MSG_NOSIGNAL): a TLS write
// to a peer that has reset the connection is a failed write, not the end of the process. The
// BIO does not close the socket; the channel or the caller owns it.
BIO* NewNoSignalSocketBio(int socket);

class CSslChannel : public CTcpChannel {
public:
    // Takes ownership of the TLS connection, which runs over the socket.
    CSslChannel(SSL* ssl, int socket);
    // Sends the close notification once (result not looked at) and frees the connection.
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

private:
    SSL* m_pSsl;  // owned
};

#endif
