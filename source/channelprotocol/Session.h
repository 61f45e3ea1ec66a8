// CSession: one connection as the rest of the system sees it: a channel bound to the bottom of a
// protocol stack (the channel protocol), registered with one reactor as an event handler, with a
// 32-bit identifier, ending exactly once with a reason that its callback receives. The base of
// every stream session. CSessionCallback: how the session's owner learns that it is up, has
// ended, or warns.
//
// Threads: handlers, Disconnect and the deletion run on the session's reactor thread; a
// Disconnect called on another thread while the reactor runs is handed to the reactor thread.
// IsChannelWriteBusy runs on any thread. m_SendLock serialises sends through the stack: the layers
// above the channel protocol share one output package each, so every send into the stack is made
// while holding it (never held across a callback).
#ifndef QOMET_CHANNELPROTOCOL_SESSION_H
#define QOMET_CHANNELPROTOCOL_SESSION_H

#include <atomic>
#include <cstdio>

#include "QometMoxlDataType.h"
#include "channelprotocol/ChannelProtocol.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"
#include "event/Mutex.h"

class CChannel;
class CSession;

// Posted by Disconnect to the session itself: the session deletes itself when it is handled.
const int SESSION_EVENT_DELETE = 0x1003;
// Posted by a Disconnect called on a thread other than the running reactor's, carrying the
// reason: the session is ended on its reactor thread.
const int SESSION_EVENT_DISCONNECT = 0x1004;

class CSessionCallback {
public:
    virtual void OnSessionConnected(CSession* session) = 0;
    // The session's end, once, with its reason unchanged. The session is deleted after the
    // call returns (on the reactor's next pass), so the owner forgets the pointer here: once
    // this returns, no thread may start a send on the session (an owner whose senders take the
    // pointer under a lock takes that lock here). A send already inside the session finishes
    // before the deletion, and finds the channel closed (-1).
    virtual void OnSessionDisconnected(CSession* session, int reason) = 0;
    virtual void OnSessionWarning(CSession* session, int code, int param) = 0;

protected:
    ~CSessionCallback() = default;
};

class CSession : public CEventHandler {
public:
    // Takes ownership of channel (REQUIRES: not null: a design error otherwise) and creates
    // the channel protocol with a receive buffer of receiveSize bytes; the identifier is
    // (seconds since the epoch * 65536) + the number of sessions constructed so far, modulo
    // 2^32.
    CSession(CReactor* reactor, CChannel* channel, int receiveSize);
    // Deletes the channel protocol, disconnects and deletes the channel. Does not call the
    // callback.
    ~CSession() override;

    int HandleInput() override;
    int HandleOutput() override;
    // 0x1001 and 0x1002: Disconnect with the event as reason; 0x1003: deletes the session;
    // 0x1004: Disconnect with the parameter as reason. Others are ignored. Returns 0.
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override;
    // The channel protocol's identifiers; no read identifier while reading is suspended. Also
    // posts the deletion again when the queue was full at Disconnect.
    void GetIds(int* pReadId, int* pWriteId) override;

    // Ends the session: reason 0 flushes first (a failing flush has already ended it with
    // 0x1002), then the channel is disconnected, the callback told, and the deletion posted.
    // Does nothing once the session has ended, so the end is reported once. Called on another
    // thread while the reactor runs, it hands the end to the reactor thread and returns at once
    // (waiting only when the reactor's queue is full); the callback then hears of it there.
    virtual void Disconnect(int reason);
    // Tells the callback, if any, of the end.
    virtual void OnChannelLost(int reason);

    void SuspendRead(bool suspend) { m_bSuspendRead.store(suspend, std::memory_order_relaxed); }
    // True while bytes wait in the channel protocol's send cache. Any thread.
    bool IsChannelWriteBusy();
    // Appends the channel's traffic log to "<path><name>.slog"; false when it cannot be opened.
    bool OpenChannelLogFile(const char* path, const char* name);
    void CloseChannelLogFile();

    DWORD GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel; }
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol; }
    void SetCallback(CSessionCallback* callback) { m_pCallback = callback; }
    CSessionCallback* GetCallback() const { return m_pCallback; }
    // The lock a sender holds for the whole of one send into the stack.
    CMutex* GetSendLock() { return &m_SendLock; }

protected:
    // True when the call was handed to the reactor thread: a Disconnect override returns at
    // once then. False on the reactor thread or while it does not run.
    bool ForwardDisconnect(int reason);
    // True once Disconnect has begun ending the session (set on the reactor thread).
    bool HasEnded() const { return m_bEnded.load(std::memory_order_acquire); }

    // Constant after construction.
    DWORD m_nSessionID;
    CChannel* m_pChannel;                  // owned
    CChannelProtocol* m_pChannelProtocol;  // owned

    // Set by the owner before the session is registered.
    CSessionCallback* m_pCallback;  // not owned

    std::atomic<bool> m_bSuspendRead;
    CMutex m_SendLock;

private:
    FILE* m_pLogFile;  // the traffic log opened by OpenChannelLogFile, or null
    // Reactor thread (or the owner while it does not run).
    std::atomic<bool> m_bEnded;  // read by any thread through HasEnded
    bool m_bDeletePending;       // the deletion event could not be posted yet
};

// An owner's sessions by identifier (not owned).
typedef CHashMap<DWORD, CSession*, HashInt> CSessionMap;

// The sessions' reactor thread (or while it does not run): disconnects every session of the map
// with the reason, leaving the map empty. Each session leaves the map before its Disconnect, so
// that the loop ends even for a session whose end is not reported back to the map's owner.
void DisconnectEverySession(CSessionMap* sessions, int reason);

#endif
