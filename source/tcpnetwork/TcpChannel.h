// CTcpChannel: the non-blocking stream channel of every front connection, used directly and as
// the base of the TLS channel. Read on its session's reactor thread; written under the channel
// protocol's lock. Owns its socket: Disconnect closes it, and a channel deleted without a
// Disconnect closes it in its destructor, so the socket is closed exactly once.
#ifndef QOMET_TCPNETWORK_TCPCHANNEL_H
#define QOMET_TCPNETWORK_TCPCHANNEL_H

#include "network/Channel.h"

class CTcpChannel : public CChannel {
public:
    // Takes the connected socket and puts it into non-blocking mode; a refusal is a fatal
    // report (the socket was made by the caller, so it is a programming error).
    explicit CTcpChannel(int socket);
    ~CTcpChannel() override;

    // The peer's address (IPv4 dotted or IPv6 text, no port); "" when the socket has no peer
    // or the channel is disconnected.
    const char* GetRemoteName() override;

protected:
    // One recv: the byte count; 0 when nothing is there now; -1 when the peer closed (recv 0,
    // which a size of 0 also gives) or the read failed.
    int ReadImp(int size, char* buffer) override;
    // One send of the whole length, never raising SIGPIPE: the count accepted (possibly less
    // than length); 0 when the socket would block; -1 when the connection is gone.
    int WriteImp(int length, const char* data) override;
    bool AvailableImp() override { return true; }
    // Closes the socket; the channel is then disconnected.
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    bool m_bSocketClosed;  // set once the socket is closed
    char m_RemoteName[48];
};

#endif
