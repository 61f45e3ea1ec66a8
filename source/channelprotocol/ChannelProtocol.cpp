#include "channelprotocol/ChannelProtocol.h"

#include <algorithm>
#include <cstring>

#include "event/Reactor.h"
#include "network/Channel.h"
#include "utility/FatalError.h"

CChannelPackage::CChannelPackage(int size) {
    ConstructAllocate(size, 0);
    AllocateMax();
    Truncate(0);
}

CChannelPackage::~CChannelPackage() = default;

int CChannelPackage::ReadFromChannel(CChannel* channel) {
    char* start = GetPackageBuffer()->Data();
    int size = GetPackageBuffer()->Length();
    if (channel->GetChannelType() == CT_DATAGRAM) {
        // Each datagram replaces whatever the buffer held.
        AllocateMax();
        m_nLastAsked = size;
        int count = channel->Read(size, start);
        Truncate(count > 0 ? count : 0);
        return count;
    }
    int kept = Length();
    if (kept > 0 && Address() != start) std::memmove(start, Address(), static_cast<size_t>(kept));
    AllocateMax();
    Truncate(kept);
    // A unit as large as the whole buffer can never complete: the connection is of no further
    // use, as when the peer closed.
    m_nLastAsked = size - kept;
    if (kept >= size) return -1;
    int count = channel->Read(size - kept, start + kept);
    if (count > 0) {
        AllocateMax();
        Truncate(kept + count);
    }
    return count;
}

CChannelProtocol::CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_pChannel(channel),
      m_SendCache(std::max(receiveSize, CHANNEL_MIN_CACHE_BLOCK)),
      m_nCachedBytes(0),
      m_nLeftBytes(0),
      m_nRunStart(0),
      m_nRunEnd(0),
      m_nRunForeign(0),
      m_bGathering(false),
      m_nWriteSize(std::min(CHANNEL_MAX_WRITE_SIZE, m_SendCache.GetBlockSize())),
      m_bWriteBusy(false),
      m_RecvPackage(receiveSize > 0 ? receiveSize : 1) {
    if (channel == nullptr) RAISE_DESIGN_ERROR("Channel protocol without channel");
    if (receiveSize <= 0) RAISE_DESIGN_ERROR("Channel protocol without receive buffer");
    if (channel->GetChannelType() == CT_STREAM && reactor != nullptr)
        SetTimer(CHANNEL_TIMER_FLUSH, CHANNEL_FLUSH_INTERVAL_MS);
}

CChannelProtocol::~CChannelProtocol() = default;

int CChannelProtocol::Push(CPackage* package, CProtocol* upper) {
    (void)upper;
    CMutexGuard1 guard(&m_lock);
    const char* data = package->Address();
    int length = package->Length();
    if (m_pChannel->GetChannelType() == CT_DATAGRAM) {
        return m_pChannel->Write(length, data) == length ? 0 : -1;
    }
    // A closed channel takes nothing: the session has ended (or is ending) and nothing of the
    // package would ever leave.
    if (!m_pChannel->IsConnected()) return -1;
    // No thread has the default identifier, so outside a run nothing is of the run.
    const bool ofRun = m_RunThread == std::this_thread::get_id();
    if (!ofRun && CountedBytes() + length > CHANNEL_SEND_CACHE_LIMIT) return -1;
    bool wasIdle = m_SendCache.IsEmpty();
    if (m_bGathering) {
        Cache(data, length, ofRun);
        return 0;
    }
    // Nothing waits before these bytes: they go to the socket straight from the package, and
    // only what it leaves is cached. Otherwise they queue behind the cached bytes, which are
    // flushed first. A write failure here stays unreported: the bytes remain cached and the
    // next Flush meets it.
    if (wasIdle) {
        // Bytes wait to be written while the writes run, as if they sat in the cache.
        if (length > 0) m_bWriteBusy.store(true, std::memory_order_release);
        int written = WriteThrough(data, length);
        Cache(data + written, length - written, ofRun);
        if (m_SendCache.IsEmpty()) m_bWriteBusy.store(false, std::memory_order_release);
    } else {
        Cache(data, length, ofRun);
        FlushNoLock();
    }
    // Bytes left waiting by another thread: the reactor, which may be asleep without watching
    // this channel for writing, must look at its ids again.
    if (wasIdle && !m_SendCache.IsEmpty()) WakeReactor();
    return 0;
}

void CChannelProtocol::BeginGather() {
    CMutexGuard1 guard(&m_lock);
    m_bGathering = true;
}

int CChannelProtocol::EndGather() {
    CMutexGuard1 guard(&m_lock);
    m_bGathering = false;
    if (m_SendCache.IsEmpty()) return 0;
    FlushNoLock();
    if (!m_SendCache.IsEmpty()) WakeReactor();
    return 0;
}

bool CChannelProtocol::BeginRun() {
    CMutexGuard1 guard(&m_lock);
    if (m_nCachedBytes >= CHANNEL_SEND_CACHE_LIMIT) return false;
    m_nRunStart = m_nLeftBytes + m_nCachedBytes;
    m_nRunEnd = m_nRunStart;
    m_nRunForeign = 0;
    m_RunThread = std::this_thread::get_id();
    return true;
}

void CChannelProtocol::EndRun() {
    CMutexGuard1 guard(&m_lock);
    m_RunThread = std::thread::id();
}

long CChannelProtocol::CountedBytes() const {
    // The run's span that has not left yet. Bytes that others cached inside the span are taken
    // off it whether or not they have left, so that they are never excluded: the count is then
    // at least every waiting byte outside the run, and the cache never holds more than the mark
    // and the run's own bytes.
    long long runWaiting = m_nRunEnd - std::max(m_nRunStart, m_nLeftBytes) - m_nRunForeign;
    return m_nCachedBytes - static_cast<long>(std::max(0LL, runWaiting));
}

void CChannelProtocol::WakeReactor() {
    if (m_pReactor != nullptr && !m_pReactor->IsCurrentThread()) m_pReactor->WakeUp();
}

void CChannelProtocol::SetWriteSize(int size) {
    CMutexGuard1 guard(&m_lock);
    m_nWriteSize = std::max(1, std::min(size, m_SendCache.GetBlockSize()));
}

void CChannelProtocol::Cache(const char* data, int length, bool ofRun) {
    if (ofRun && length > 0) {
        // The run's span grows to this push's end; what others cached since its last push (the
        // framing layer's control frames) now lies inside it.
        long long at = m_nLeftBytes + m_nCachedBytes;
        m_nRunForeign += at - m_nRunEnd;
        m_nRunEnd = at + length;
    }
    // The cache keeps each object within one block, so a long package goes in as pieces of at
    // most one write each, in order; whole pieces then leave the cache in full-sized writes.
    m_nCachedBytes += length;
    if (length > 0) m_bWriteBusy.store(true, std::memory_order_release);
    while (length > 0) {
        int piece = std::min(length, m_nWriteSize);
        m_SendCache.PushBack(data, piece);
        data += piece;
        length -= piece;
    }
}

int CChannelProtocol::WriteThrough(const char* data, int length) {
    if (!m_pChannel->CheckConnection()) return 0;
    int done = 0;
    // A write may take less than offered while the socket still takes more (a TLS channel
    // returns after each record): only a write that takes nothing (the socket is full) or fails
    // ends the pass before its bound.
    for (int i = 0; i < CHANNEL_MAX_WRITES_PER_FLUSH && done < length; i++) {
        int written = m_pChannel->Write(std::min(length - done, m_nWriteSize), data + done);
        if (written <= 0) break;
        done += written;
    }
    return done;
}

int CChannelProtocol::FlushNoLock() {
    if (!m_pChannel->CheckConnection()) return 0;
    // As in WriteThrough, a short write goes on: only a write that takes nothing (the socket is
    // full) ends the pass before its bound.
    for (int i = 0; i < CHANNEL_MAX_WRITES_PER_FLUSH; i++) {
        int length = m_nWriteSize;
        char* data = m_SendCache.GetData(length);
        if (data == nullptr) return 0;
        int written = m_pChannel->Write(length, data);
        if (written <= 0) return written;
        Consumed(m_SendCache.PopFront(written));
    }
    return 0;
}

void CChannelProtocol::Consumed(int count) {
    m_lock.AssertHeld();
    m_nCachedBytes -= count;
    m_nLeftBytes += count;
    if (m_SendCache.IsEmpty()) m_bWriteBusy.store(false, std::memory_order_release);
}

int CChannelProtocol::Flush() {
    m_lock.Lock();
    return FlushAndUnlock(true);
}

int CChannelProtocol::HandleOutput() {
    return FlushUnlessSenderWrites();
}

int CChannelProtocol::FlushUnlessSenderWrites() {
    if (!m_lock.TryLock()) return 0;  // a sender holds the lock and writes the cache itself
    return FlushAndUnlock(false);
}

int CChannelProtocol::FlushAndUnlock(bool untilFull) {
    m_lock.AssertHeld();
    int result = FlushNoLock();
    // Pass after pass while each one moves bytes and some remain.
    while (untilFull && result >= 0 && !m_SendCache.IsEmpty()) {
        long before = m_nCachedBytes;
        result = FlushNoLock();
        if (m_nCachedBytes == before) break;
    }
    m_lock.UnLock();
    if (result < 0) {
        // Unlocked first: the session may flush or disconnect inside the event.
        NotifyErrorHandler(CHANNEL_EVENT_WRITE_FAILED);
        return result;
    }
    return 0;
}

void CChannelProtocol::OnTimer(int nIDEvent) {
    (void)nIDEvent;
    FlushUnlessSenderWrites();
}

void CChannelProtocol::GetIds(int* pReadId, int* pWriteId) {
    // No lock: the channel is closed on this same thread, and the flag is atomic.
    if (!m_pChannel->Available()) {
        *pReadId = 0;
        *pWriteId = 0;
        return;
    }
    int id = IoIdOfDescriptor(m_pChannel->GetSelectId());
    *pReadId = id;
    *pWriteId = IsWriteBusy() ? id : 0;
}

void CChannelProtocol::CloseChannel() {
    CMutexGuard1 guard(&m_lock);
    m_pChannel->Disconnect();
}

long CChannelProtocol::GetSendCacheRoom() {
    CMutexGuard1 guard(&m_lock);
    return std::max(0L, CHANNEL_SEND_CACHE_LIMIT - CountedBytes());
}

int CChannelProtocol::HandleInput() {
    // Past the read bound, bytes that the transport holds above the socket are still read: the
    // poll would not report them until the next packet arrives. They are at most one TLS
    // record, so the loop ends.
    for (int i = 0; i < CHANNEL_MAX_READS_PER_INPUT || m_pChannel->HasPendingInput(); i++) {
        int count = m_RecvPackage.ReadFromChannel(m_pChannel);
        if (count < 0) {
            NotifyErrorHandler(CHANNEL_EVENT_READ_FAILED);
            return -1;
        }
        if (count == 0) return 0;
        int result = Pop(&m_RecvPackage);
        if (result != 0) return result;
        // A short stream read emptied the socket: another read would only meet EAGAIN.
        if (m_pChannel->GetChannelType() == CT_STREAM && count < m_RecvPackage.GetLastAsked() &&
            !m_pChannel->HasPendingInput())
            return 0;
    }
    return 0;
}

void CChannelProtocol::NotifyErrorHandler(int event) {
    if (m_pErrorHandler != nullptr) m_pErrorHandler->SendEvent(event, 0, this);
}
