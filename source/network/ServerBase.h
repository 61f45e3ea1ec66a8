// CServerBase: what a transport implements to accept channels on a listening location. Runs on
// the reactor thread of the listener that owns it (CListenCtrl).
#ifndef QOMET_NETWORK_SERVERBASE_H
#define QOMET_NETWORK_SERVERBASE_H

class CChannel;
class CServiceName;

class CServerBase {
public:
    // The location is not owned and must outlive the server.
    explicit CServerBase(CServiceName* location) : m_pServiceName(location) {}
    virtual ~CServerBase() = default;
    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    // A channel for the next waiting peer; null when none is waiting or the accept failed.
    virtual CChannel* Accept(int wait) = 0;
    // The listening descriptor, watched for input by the listener.
    virtual int GetId() = 0;

    CServiceName* GetServiceName() const { return m_pServiceName; }

protected:
    CServiceName* m_pServiceName;  // not owned
};

#endif
