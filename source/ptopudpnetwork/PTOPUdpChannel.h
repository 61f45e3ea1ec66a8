// CPTOPUdpChannel: a datagram channel bound to one IPv4 peer. A client channel owns its
// unconnected socket and exchanges datagrams with the one peer of its location; a server channel
// shares its server's socket with the other peers' channels and reads only its own peer's
// datagrams. Read and written on its session's reactor thread.
//
// Reading (one datagram per call):
//   - a datagram from the peer is returned, cut to the caller's size (UDP drops the rest);
//   - an empty datagram from the peer is consumed and reads as nothing (0): UDP carries empty
//     datagrams, and one must not end the session;
//   - on a client channel a datagram from any other sender is consumed and dropped (0): nobody
//     else reads that socket, so leaving it queued would block the peer's datagrams behind it
//     while the socket stays readable;
//   - on a server channel another sender's datagram is left queued (0) for its own channel or
//     for the server's Accept.
#ifndef QOMET_PTOPUDPNETWORK_PTOPUDPCHANNEL_H
#define QOMET_PTOPUDPNETWORK_PTOPUDPCHANNEL_H

#include <netinet/in.h>

#include "network/Channel.h"

class CPTOPUdpServer;

class CPTOPUdpChannel : public CChannel {
public:
    // A channel on socket for the peer; server is the owning server of a server channel, null
    // for a client channel (which then owns the socket and closes it on Disconnect). Sets
    // SO_BROADCAST on the socket; a refusal is printed and leaves broadcast peers unreachable.
    CPTOPUdpChannel(int socket, const sockaddr_in& peer, CPTOPUdpServer* server);
    // A server channel leaves its server's peer table; a client channel that was never
    // disconnected closes its socket.
    ~CPTOPUdpChannel() override;

    // "" : the socket is never connected, so it has no connected peer.
    const char* GetRemoteName() override;
    const sockaddr_in& GetPeer() const { return m_Peer; }
    // Datagrams of another sender dropped so far by a client channel. Reactor thread.
    unsigned long GetForeignDropped() const { return m_nForeignDropped; }

protected:
    int ReadImp(int size, char* buffer) override;
    // One datagram to the peer: the length sent; 0 when the socket would block; -1 on failure.
    int WriteImp(int length, const char* data) override;
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    int ReadClient(int size, char* buffer);
    int ReadServer(int size, char* buffer);
    bool IsPeer(const sockaddr_in& sender) const;

    // constant after construction
    sockaddr_in m_Peer;
    CPTOPUdpServer* m_pServer;  // not owned; null for a client channel
    // reactor thread
    bool m_bSocketClosed;
    unsigned long m_nForeignDropped;
};

// True when both name the same IPv4 address and port.
bool SameUdpPeer(const sockaddr_in& a, const sockaddr_in& b);

#endif
