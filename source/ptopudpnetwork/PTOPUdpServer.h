// CPTOPUdpServer: one UDP socket bound to a local port that hands out one channel per peer, all
// sharing the socket; each channel reads only its own peer's datagrams. The peer table ("%s:%d",
// dotted address and port) keeps a second datagram of a known peer from making a second channel.
//
// Threads: Accept runs on the listener's reactor thread; channels may be destroyed on other
// threads, so m_lock (spin) guards the peer table for the whole of registerClient and
// removeClient.
#ifndef QOMET_PTOPUDPNETWORK_PTOPUDPSERVER_H
#define QOMET_PTOPUDPNETWORK_PTOPUDPSERVER_H

#include <netinet/in.h>

#include <map>
#include <string>

#include "event/Mutex.h"
#include "network/ServerBase.h"

class CPTOPUdpServer : public CServerBase {
public:
    // Creates the socket and binds it to the location's port on every local address. A socket
    // that cannot be made, bound or made non-blocking is printed and leaves the server closed
    // (IsOpen() false): the factory then makes no server.
    explicit CPTOPUdpServer(CServiceName* location);
    // Clears the table and closes the socket. The server outlives its channels (its listener
    // deletes it last).
    ~CPTOPUdpServer() override;

    bool IsOpen() const { return m_nSocket >= 0; }

    // Peeks at the next datagram's sender (the datagram stays queued): a channel for a new
    // sender, null for a known one or when nothing is queued. The argument is not used.
    CChannel* Accept(int wait) override;
    int GetId() override { return m_nSocket; }

    // False for 0.0.0.0 and for a peer already in the table; otherwise enters it, prints
    // "create peer-to-peer channel ok %s" and returns true.
    virtual bool registerClient(const sockaddr_in& peer);
    // Removes the peer and prints "remove peer-to-peer channel ok %s" when it was there.
    virtual int removeClient(const sockaddr_in& peer);
    virtual CChannel* CreateChannel(int socket, const sockaddr_in& peer);

private:
    static std::string PeerText(const sockaddr_in& peer);

    int m_nSocket;  // constant after construction; -1 when closed
    CMutex m_lock;
    std::map<std::string, unsigned short> m_Peers;  // guarded by m_lock; port in network order
};

#endif
