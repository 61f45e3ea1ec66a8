// Stand-ins for the neighbours of a protocol layer under test: a bottom layer that captures what
// is pushed to it, an upper layer that records what is handed up, an event handler that records
// the events a layer sends its session, and a receive buffer that offers bytes to a layer the way
// a channel's receive buffer does (unconsumed bytes kept at the front, new bytes appended).
#ifndef QOMET_TESTS_SUPPORT_PROTOCOLFAKES_H
#define QOMET_TESTS_SUPPORT_PROTOCOLFAKES_H

#include <cstring>
#include <vector>

#include "channelprotocol/Protocol.h"
#include "datastruct/Package.h"
#include "event/EventHandler.h"

namespace fakes {

typedef std::vector<unsigned char> TBytes;

template <size_t N>
TBytes Bytes(const unsigned char (&bytes)[N]) {
    return TBytes(bytes, bytes + N);
}

inline TBytes WindowOf(const CPackage* package) {
    const auto* p = reinterpret_cast<const unsigned char*>(package->Address());
    return TBytes(p, p + package->Length());
}

// Bottom layer: records the window of every package pushed to it; returns pushResult.
class CCaptureLayer : public CProtocol {
public:
    explicit CCaptureLayer(CReactor* reactor, int reserve = 0)
        : CProtocol(reactor, reserve, nullptr, nullptr) {}
    int Push(CPackage* package, CProtocol* upper) override {
        pushed.push_back(WindowOf(package));
        senders.push_back(upper);
        return pushResult;
    }
    TBytes All() const {
        TBytes all;
        for (const TBytes& one : pushed) all.insert(all.end(), one.begin(), one.end());
        return all;
    }
    std::vector<TBytes> pushed;
    std::vector<CProtocol*> senders;
    int pushResult = 0;
};

// Upper layer: records every unit handed to it and the layer it came from; returns
// handleResult.
class CRecordingLayer : public CProtocol {
public:
    explicit CRecordingLayer(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol* lower) override {
        received.push_back(WindowOf(package));
        ids.push_back(package->GetActiveID());
        from.push_back(lower);
        return handleResult;
    }
    std::vector<TBytes> received;
    std::vector<DWORD> ids;
    std::vector<CProtocol*> from;
    int handleResult = 0;
};

// A session stand-in: records the events a layer sends it.
class CEventRecorder : public CEventHandler {
public:
    struct TEvent {
        int id;
        DWORD param;
        void* ptr;
    };
    explicit CEventRecorder(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int nEventID, DWORD dwParam, void* pParam) override {
        events.push_back(TEvent{nEventID, dwParam, pParam});
        return 0;
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const TEvent& e : events) ids.push_back(e.id);
        return ids;
    }
    std::vector<TEvent> events;
};

// A channel's receive buffer of a fixed size: Feed appends bytes behind those kept from before
// and offers the whole window to the layer, which consumes the complete units at its front.
class CStreamFeeder {
public:
    CStreamFeeder(CProtocol* layer, int size) : m_layer(layer), m_size(size) {
        m_package.ConstructAllocate(size, 0);
        m_package.AllocateMax();
        m_package.Truncate(0);
    }
    // Returns the layer's result; false in fed when the bytes do not fit the buffer.
    int Feed(const unsigned char* bytes, size_t length, bool* fed = nullptr) {
        char* start = m_package.GetPackageBuffer()->Data();
        int kept = m_package.Length();
        std::memmove(start, m_package.Address(), kept);
        if (static_cast<size_t>(m_size - kept) < length) {
            m_package.SetData(start, kept);
            if (fed != nullptr) *fed = false;
            return 0;
        }
        if (length > 0) std::memcpy(start + kept, bytes, length);
        m_package.SetData(start, kept + static_cast<int>(length));
        if (fed != nullptr) *fed = true;
        return m_layer->HandlePackage(&m_package, nullptr);
    }
    int Feed(const TBytes& bytes) { return Feed(bytes.data(), bytes.size()); }
    // Bytes offered but not consumed.
    int Pending() const { return m_package.Length(); }
    // What the next read may add: the buffer less the bytes kept.
    size_t Room() const { return static_cast<size_t>(m_size - Pending()); }

private:
    CProtocol* m_layer;
    int m_size;
    CPackage m_package;
};

}  // namespace fakes

#endif
