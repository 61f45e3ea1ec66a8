// The name-server exchange's session: a stream session with one headerless layer above the
// channel protocol, so that bytes go out and come in as they are, without framing.
// CNsPackage: a package without header; every chunk is one whole unit of identifier 0.
// CNsProtocol: the headerless layer. CNsSession: delivers each chunk to its callback and tells it
// of the session's end first.
//
// Threads: everything runs on the session's reactor thread (the engine's); Send may also be
// called while the session is not yet registered.
#ifndef QOMET_NAMESERVER_NSSESSION_H
#define QOMET_NAMESERVER_NSSESSION_H

#include "channelprotocol/Protocol.h"
#include "channelprotocol/Session.h"
#include "datastruct/Package.h"

class CNsSession;

// The receive size of the exchange: one read delivers at most this many bytes.
const int NS_SESSION_RECEIVE_SIZE = 4096;

class CNsPackage : public CPackage {
public:
    DWORD GetActiveID() override { return 0; }
    int ValidPackage() override { return Length(); }
    int MakePackage() override { return 0; }
};

class CNsProtocol : public CProtocol {
public:
    explicit CNsProtocol(CReactor* reactor);
};

class CNsSessionCallback {
public:
    // The session is ending (before the base session's end); forget it.
    virtual void OnNsSessionDisconnected(int reason) = 0;
    // One chunk of the reply (the package's window). 0 takes it; a negative result leaves it
    // unconsumed and stops the reading of this pass.
    virtual int HandlePackage(CNsPackage* package, CNsSession* session) = 0;

protected:
    ~CNsSessionCallback() = default;
};

class CNsSession : public CSession, public CProtocolCallback {
public:
    // Takes ownership of the channel.
    CNsSession(CReactor* reactor, CChannel* channel);
    ~CNsSession() override;

    void RegisterHandler(CNsSessionCallback* callback) { m_pNsCallback = callback; }
    // Sends the package's window as it is, under the session's send lock; the send result.
    int Send(CNsPackage* package);
    // A chunk from its own layer goes to the callback; anything else is dropped (0).
    int HandlePackage(CPackage* package, CProtocol* from) override;
    // Tells the callback first, then ends the session.
    void Disconnect(int reason) override;

private:
    CNsProtocol* m_pNsProtocol;         // owned
    CNsSessionCallback* m_pNsCallback;  // not owned
};

#endif
