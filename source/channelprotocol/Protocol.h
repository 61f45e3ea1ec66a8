// CProtocol: one layer of a session's protocol stack. Sending walks down: each layer writes its
// header into the headroom of the package and pushes it to its lowers, without copying the body.
// Receiving walks up: each layer cuts the complete units out of what its lower handed it and
// gives each to the upper attached under the unit's identifier (or to the default upper).
// CProtocolCallback receives what a top layer delivers; sessions implement it.
//
// Threads: a stack belongs to its session's reactor thread; received data travels up only there.
// Push and Send may also run on application threads; the layers keep no lock of their own and
// share one send package each, so the owner serialises the sends through one stack.
#ifndef QOMET_CHANNELPROTOCOL_PROTOCOL_H
#define QOMET_CHANNELPROTOCOL_PROTOCOL_H

#include <vector>

#include "datastruct/Package.h"
#include "event/EventHandler.h"

class CProtocol;

class CProtocolCallback {
public:
    // Takes one unit delivered by the layer from; negative: the unit was not taken.
    virtual int HandlePackage(CPackage* package, CProtocol* from) = 0;

protected:
    ~CProtocolCallback() = default;
};

// Results of Send, Push, MakePackage, Pop and HandlePackage: negative is a failure that stops
// the walk it occurs in and is returned unchanged; 0 and positive values mean the data was taken.
class CProtocol : public CProtocolCallback, public CEventHandler {
public:
    // reserve: this layer's own header length (the lowers' reserves are added as they are
    // attached). The two packages are owned and released by the destructor; either may be null
    // for a layer that does not receive (or does not add a header through Push).
    CProtocol(CReactor* reactor, int reserve, CPackage* receivePackage, CPackage* sendPackage);

    // The receive loop: cuts the complete units at the head of package's window and hands each
    // up with Pop. Stops without error at an incomplete unit (its bytes stay in the window), at a
    // malformed unit (OnRecvErrorPackage, then the negative result is returned) and at an upper
    // that fails a unit (the unit is consumed all the same: nothing handed up comes again).
    // Returns the last Pop's result.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Detaches every lower, then releases the two packages.
    ~CProtocol() override;

    // Sets this layer's key, adds the lower's reserve to its own and, unless the lower is one
    // already, appends the lower and joins its upper list. Attach from the bottom up.
    virtual void AttachLower(CProtocol* lower, unsigned key);
    // When lower is one of the lowers: removes it and leaves its upper list. Otherwise nothing.
    // Two uppers may share a key; the one detached is this layer, never the other.
    virtual void DetachLower(CProtocol* lower);
    // MakePackage, then Push to each lower in order; the first negative result is returned.
    virtual int Send(CPackage* package, CProtocol* upper);
    // Hands a received unit to the first upper whose key is its GetActiveID(), else to the
    // default upper; with neither the unit is dropped and the result is 0.
    virtual int Pop(CPackage* package);
    // Told of a malformed unit before the receive loop returns its negative result.
    virtual int OnRecvErrorPackage(CPackage* package);
    // What an upper calls to send through this layer: the send package shares the pushed
    // package's buffer and window, goes through Send, and lets the buffer go.
    virtual int Push(CPackage* package, CProtocol* upper);
    // Writes this layer's header in front of the package (the package's own MakePackage).
    virtual int MakePackage(CPackage* package, CProtocol* upper);

    // Appends upper at the end of the upper list.
    void AddUpper(CProtocol* upper);
    // Unlinks the first upper whose key is key; nothing when there is none.
    void RemoveUpper(unsigned key);
    // Unlinks upper itself; nothing when it is not in the list.
    void RemoveUpperLayer(CProtocol* upper);

    int GetReserve() const { return m_nReserve; }
    unsigned GetKey() const { return m_nKey; }
    const std::vector<CProtocol*>& GetLowers() const { return m_Lowers; }
    const std::vector<CProtocol*>& GetUppers() const { return m_Uppers; }

    // Receives the units whose identifier no upper has (not owned).
    void SetDefaultUpper(CProtocolCallback* upper) { m_pDefaultUpper = upper; }
    CProtocolCallback* GetDefaultUpper() const { return m_pDefaultUpper; }
    // The session told of fatal conditions by events (not owned).
    void SetErrorHandler(CEventHandler* handler) { m_pErrorHandler = handler; }
    CEventHandler* GetErrorHandler() const { return m_pErrorHandler; }

protected:
    // Makes dst a second view of src's window: shares src's buffer, or for a window over memory
    // that no buffer owns, points at the same bytes.
    static void ShareWindow(CPackage* dst, CPackage* src);

    // Constant after construction.
    CPackage* m_pRecvPackage;
    CPackage* m_pSendPackage;

    // Set up by the owning session before the stack is used.
    std::vector<CProtocol*> m_Lowers;  // not owned, in attachment order
    std::vector<CProtocol*> m_Uppers;  // not owned, in attachment order
    int m_nReserve;
    unsigned m_nKey;
    CProtocolCallback* m_pDefaultUpper;
    CEventHandler* m_pErrorHandler;
};

#endif
