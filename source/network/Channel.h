// CChannel: one open transport endpoint (a TCP or TLS stream, a peer-to-peer UDP datagram
// endpoint) with read, write and disconnect. Transports implement the *Imp operations; everyone
// else goes through the non-virtual wrappers, which keep the return convention below and write
// the optional traffic log.
//
// Threads: read and disconnected on its session's reactor thread; writes come from the channel
// protocol, which serialises them under its own lock and must hold it across Disconnect too for
// a write never to meet a closed descriptor. The connected flag is atomic, so whichever thread
// asks sees a disconnect at once, and only one Disconnect ever reaches the transport.
// Ownership: the channel owns its socket from construction; Disconnect closes it, once.
#ifndef QOMET_NETWORK_CHANNEL_H
#define QOMET_NETWORK_CHANNEL_H

#include <atomic>
#include <cstdio>

#include "QometMoxlDataType.h"

enum TChannelType {
    CT_STREAM = 0,    // TCP and TLS
    CT_DATAGRAM = 2,  // peer-to-peer UDP
};

// Record types of the traffic log.
enum {
    CHANNEL_LOG_REMOTE_NAME = 0,
    CHANNEL_LOG_READ = 1,
    CHANNEL_LOG_WRITE = 2,
    CHANNEL_LOG_READ_FAILED = 3,
    CHANNEL_LOG_WRITE_FAILED = 4,
    CHANNEL_LOG_DISCONNECT = 5,
    CHANNEL_LOG_READ_CLOSED = 6,
    CHANNEL_LOG_WRITE_CLOSED = 7,
};

class CChannel {
public:
    // A connected channel of the given type on the socket, with no traffic log.
    CChannel(TChannelType type, int id);
    // Frees the location text. Transports close the socket in Disconnect.
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Address of the peer as text; the base knows none and returns "".
    virtual const char* GetRemoteName();
    // Null: no transport names its peer by a certificate name.
    virtual const char* GetRemoteCommonName();
    // The socket, given to the reactor while Available() is true.
    virtual int GetSelectId();
    virtual const char* GetLocalAddr();
    virtual int GetLocalPort();

    // Return convention of Read and Write (and of every transport's ReadImp and WriteImp):
    //   > 0  bytes read, or bytes accepted (a write may take fewer than offered; the caller
    //        keeps the rest);
    //     0  nothing could be done now; the channel stays usable;
    //    -1  the peer closed or the transport failed; the channel is of no further use.
    // On a channel that is not connected both return -1 without touching the socket.
    int Read(int size, char* buffer);
    int Write(int length, const char* data);

    // Closes the transport. False (and nothing done) when the channel is already disconnected,
    // so a second call never closes a descriptor again. Returns the new connected state.
    bool Disconnect();
    // False once disconnected; otherwise the transport's answer (true for every transport).
    bool Available();
    bool CheckConnection();
    // True while the transport holds received bytes that a poll on the socket cannot see (the
    // TLS library's decrypted bytes); the reader then reads again without waiting. False once
    // disconnected.
    bool HasPendingInput();
    bool IsConnected() const { return m_bConnected.load(std::memory_order_acquire); }

    TChannelType GetChannelType() const { return m_nChannelType; }

    // The location text the channel was made for, set by the connecter that made it.
    void SetLocation(const char* location);
    const char* GetLocation() const { return m_pLocation; }

    // Traffic log: a stream (not owned) that receives one binary record per read, write and
    // disconnect; null stops logging. Setting a stream writes the remote-name record.
    //
    //   offset size field (big-endian)
    //   0      4    select identifier
    //   4      4    wall-clock seconds, low 32 bits
    //   8      2    microseconds, low 16 bits
    //   10     2    record type (CHANNEL_LOG_*)
    //   12     2    data length n (low 16 bits of the byte count)
    //   14     2    reserved (0)
    //   16     n    data
    void SetLogFile(FILE* stream);
    void WriteLog(WORD type, WORD length, const char* data);

protected:
    virtual int ReadImp(int size, char* buffer) = 0;
    virtual int WriteImp(int length, const char* data) = 0;
    virtual bool AvailableImp() = 0;
    // Closes the transport; returns the new connected state (false for every transport).
    virtual bool DisconnectImp() = 0;
    virtual bool CheckConnectionImp() = 0;
    // Received bytes held above the socket; none for plain sockets.
    virtual bool PendingInputImp() { return false; }

    // constant after construction
    TChannelType m_nChannelType;
    int m_nId;

private:
    std::atomic<bool> m_bConnected;
    FILE* m_pLogFile;   // not owned
    char* m_pLocation;  // owned, null until set
};

#endif
