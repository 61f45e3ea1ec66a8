// Pushes arbitrary bytes, in arbitrary pieces, up through the framing and compression layers as
// a front's byte stream would arrive, with the heartbeat clock ticking between reads. The stack
// must parse, wait or report a malformed frame without reading outside what it was given.
// The first bytes of the input, when short enough, also travel down through the compression
// (zero-run) and framing layers and back up through a second stack, and must arrive unchanged.
// Every unit the compression layer hands up also goes through the package parser, in a buffer
// of its own size, with a subscriber on one series and every delivered body read in full.
//
// Input: byte 0 seeds the read sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channelprotocol/Protocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/SelectReactor.h"
#include "framingprotocol/XMPProtocol.h"
#include "packageprotocol/MOXLProtocol.h"

namespace {

const int kReceiveBufferSize = 4358;
const int kPackageKey = 1;

// The channel's place: collects what is pushed down.
class CSinkChannel : public CProtocol {
public:
    explicit CSinkChannel(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int Push(CPackage* package, CProtocol*) override {
        const auto* p = reinterpret_cast<const unsigned char*>(package->Address());
        if (keep) written.insert(written.end(), p, p + package->Length());
        return 0;
    }
    bool keep = false;
    std::vector<unsigned char> written;
};

// Reads every byte of what it is handed, so that a window reaching outside its buffer shows.
unsigned ReadAll(CPackage* package) {
    unsigned sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(package->Address());
    for (int i = 0; i < package->Length(); i++) sum += p[i];
    return sum;
}

// What sits above the package parser: a subscriber of series 1 that takes what it is given, and
// the default upper for every other series.
class CPackageSink : public CMOXLSubscriber, public CProtocolCallback {
public:
    void SetCommPhaseNo(WORD) override { count = 0; }
    WORD GetSequenceSeries() override { return 1; }
    DWORD GetReceivedCount() override { return count; }
    void HandleMessage(CMOXLPackage* package) override {
        count++;
        sum += ReadAll(package);
    }
    int HandlePackage(CPackage* package, CProtocol*) override {
        sum += ReadAll(package);
        return 0;
    }
    DWORD count = 0;
    unsigned sum = 0;
};

// Counts the malformed packages the parser reports; the session would end on each.
class CParserErrors : public CEventHandler {
public:
    explicit CParserErrors(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void*) override {
        if (id == MOXL_EVENT_MALFORMED_PACKAGE) malformed++;
        return 0;
    }
    int malformed = 0;
};

// The package protocol's place: reads every byte handed up, so that a window reaching outside
// its buffer shows, and runs the package parser on a copy of exactly the unit's size.
class CTopLayer : public CProtocol {
public:
    explicit CTopLayer(CReactor* reactor)
        : CProtocol(reactor, 0, nullptr, nullptr), parser(reactor), errors(reactor) {
        parser.RegisterSubscriber(&sink);
        parser.SetDefaultUpper(&sink);
        parser.SetErrorHandler(&errors);
    }
    int HandlePackage(CPackage* package, CProtocol*) override {
        const auto* p = reinterpret_cast<const unsigned char*>(package->Address());
        units.emplace_back(p, p + package->Length());
        if (units.size() > 16) units.erase(units.begin());
        std::vector<unsigned char> copy(units.back());
        CPackage view;
        view.SetData(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()));
        parser.HandlePackage(&view, this);
        return 0;
    }
    std::vector<std::vector<unsigned char>> units;
    CMOXLProtocol parser;
    CPackageSink sink;
    CParserErrors errors;
};

// The session's place: a malformed frame or a timeout ends the session.
class CSessionStandIn : public CEventHandler {
public:
    explicit CSessionStandIn(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, DWORD, void*) override {
        if (id != XMP_EVENT_HEARTBEAT_WARNING) ended = true;
        return 0;
    }
    bool ended = false;
};

struct TStack {
    explicit TStack(CReactor* reactor)
        : channel(reactor), xmp(reactor), compress(reactor), top(reactor), session(reactor) {
        xmp.AttachLower(&channel, 0);
        compress.AttachLower(&xmp, XMPTypeCompress);
        top.AttachLower(&compress, kPackageKey);
        xmp.SetErrorHandler(&session);
        compress.SetCompressMethod(kPackageKey, CRPMethodZero);
        xmp.SetClock([this] { return now; });
    }
    DWORD now = 1;
    CSinkChannel channel;
    CXMPProtocol xmp;
    CCompressProtocol compress;
    CTopLayer top;
    CSessionStandIn session;
};

// A channel's receive buffer: keeps the unconsumed bytes at its front.
class CReceiveBuffer {
public:
    CReceiveBuffer() {
        m_package.ConstructAllocate(kReceiveBufferSize, 0);
        m_package.AllocateMax();
        m_package.Truncate(0);
    }
    size_t Room() const { return kReceiveBufferSize - m_package.Length(); }
    // REQUIRES: length <= Room().
    int Read(CProtocol* layer, const uint8_t* bytes, size_t length) {
        char* start = m_package.GetPackageBuffer()->Data();
        int kept = m_package.Length();
        std::memmove(start, m_package.Address(), kept);
        std::memcpy(start + kept, bytes, length);
        m_package.SetData(start, kept + static_cast<int>(length));
        return layer->HandlePackage(&m_package, nullptr);
    }

private:
    CPackage m_package;
};

// Offers data to the stack in pieces of pseudo-random sizes; with tick, the clock moves on and
// the heartbeat timer runs after every read.
void Deliver(TStack& stack, const uint8_t* data, size_t size, unsigned seed, bool tick) {
    CReceiveBuffer buffer;
    size_t at = 0;
    while (at < size && !stack.session.ended) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 1500;
        if (piece > size - at) piece = size - at;
        if (piece > buffer.Room()) piece = buffer.Room();
        if (piece == 0) break;  // a unit as large as the buffer: the channel would end
        buffer.Read(&stack.xmp, data + at, piece);
        at += piece;
        if (tick) {
            stack.now += (seed >> 8) % 8;
            stack.xmp.OnTimer(XMP_TIMER_HEARTBEAT);
        }
    }
}

void RoundTrip(CReactor* reactor, const uint8_t* data, size_t size) {
    // What the compression layer is handed fits a frame with its own header.
    if (size > static_cast<size_t>(XMP_MAX_CONTENT_LENGTH - CRP_HEADER_LENGTH)) return;
    TStack sender(reactor);
    sender.channel.keep = true;
    CPackage body;
    body.ConstructAllocate(static_cast<int>(size), sender.top.GetReserve());
    char* p = body.AllocateMax();
    if (size > 0) std::memcpy(p, data, size);
    if (sender.compress.Push(&body, &sender.top) != 0) abort();

    TStack receiver(reactor);
    const std::vector<unsigned char>& wire = sender.channel.written;
    Deliver(receiver, wire.data(), wire.size(), static_cast<unsigned>(size), false);
    if (receiver.top.units.size() != 1 || receiver.session.ended) abort();
    const std::vector<unsigned char>& got = receiver.top.units[0];
    if (got.size() != size || (size > 0 && std::memcmp(got.data(), data, size) != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CSelectReactor reactor;
    {
        TStack stack(&reactor);
        Deliver(stack, data + 1, size - 1, data[0], true);
    }
    RoundTrip(&reactor, data + 1, size - 1);
    return 0;
}
