// CChannelProtocol: the bottom layer of a session's stack, bound to one channel. Sending writes
// each pushed package as far as the non-blocking socket takes it (straight from the package when
// nothing waits before it) and copies the rest into a send cache, where it waits for writability
// or the 1-second timer. Receiving reads into one buffer that keeps unconsumed bytes at its
// front and offers everything buffered upwards as one unit. It adds no header (reserve 0) and
// reports a read failure (0x1001) or a flush that fails to write (0x1002) to its error handler,
// the session.
//
// Threads: Push and IsWriteBusy run on any thread; everything else on the session's reactor
// thread. m_lock (spin) guards the send cache, every write to the channel and the channel's close
// (CloseChannel), so a sender either finishes its write before the socket is closed or finds the
// channel closed: never a write on a descriptor number that a new socket may already hold. It is
// released before an event is sent. A sender holds it across send(), so the reactor never waits
// for it: GetIds and IsWriteBusy read the atomic "bytes waiting" flag, and the reactor's flushes
// (timer, writability) skip a pass while a sender holds the lock, that sender writing anyway.
// Reading is the reactor thread's alone.
#ifndef QOMET_CHANNELPROTOCOL_CHANNELPROTOCOL_H
#define QOMET_CHANNELPROTOCOL_CHANNELPROTOCOL_H

#include <atomic>
#include <thread>

#include "channelprotocol/Protocol.h"
#include "datastruct/CacheList.h"
#include "datastruct/Package.h"
#include "event/Mutex.h"

class CChannel;

// Events sent to the error handler; each ends the session with its code as reason.
const int CHANNEL_EVENT_READ_FAILED = 0x1001;   // a failed read, or the peer closed
const int CHANNEL_EVENT_WRITE_FAILED = 0x1002;  // a flush could not write

// The flush timer of stream channels.
const int CHANNEL_TIMER_FLUSH = 1;
const int CHANNEL_FLUSH_INTERVAL_MS = 1000;
// Bounds of one input or output event, so that one busy session cannot hold the reactor. The
// write size is the default; a session may set a larger one (SetWriteSize).
const int CHANNEL_MAX_WRITES_PER_FLUSH = 8;
const int CHANNEL_MAX_WRITE_SIZE = 8192;
const int CHANNEL_MAX_READS_PER_INPUT = 8;
const int CHANNEL_MIN_CACHE_BLOCK = 20000;
// The send cache's high-water mark: a push that would leave more bytes waiting is refused (-1),
// so a peer that keeps its heartbeats but stops reading cannot make the cache grow without limit.
// A run (BeginRun) is the one exception: it is let past the mark, by at most its own bytes.
const int CHANNEL_SEND_CACHE_LIMIT = 4 * 1024 * 1024;

// The receive buffer: a package owning a buffer of fixed size without headroom. Everything it
// holds is one unit of identifier 0 at this level.
class CChannelPackage : public CPackage {
public:
    explicit CChannelPackage(int size);
    ~CChannelPackage() override;

    DWORD GetActiveID() override { return 0; }
    int ValidPackage() override { return Length(); }

    // Stream channel: moves the window to the buffer's start and reads behind it into the rest
    // of the buffer (asking for 0 bytes when the window fills the buffer). Datagram channel:
    // drops the window and reads one datagram into the whole buffer. A positive count becomes
    // part of the window. Returns the channel's Read result.
    int ReadFromChannel(CChannel* channel);
    // The byte count the last ReadFromChannel asked for.
    int GetLastAsked() const { return m_nLastAsked; }

private:
    int m_nLastAsked = 0;
};

class CChannelProtocol : public CProtocol {
public:
    // receiveSize: the receive buffer size, chosen by the session so that the largest unit of
    // the layer above fits. Starts the flush timer for a stream channel.
    CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize);
    // Neither flushes nor disconnects the channel.
    ~CChannelProtocol() override;

    // Stream: writes what the socket takes and caches the rest, as if the window were appended
    // to the send cache and flushed: with nothing waiting the bytes are written straight from
    // the window (up to 8 writes of the write size), and only what the socket left is copied
    // into the cache. While gathering (BeginGather) nothing is written: the window is cached.
    // 0 whatever the writes did (a write failure meets the next Flush). Refused
    // with -1, nothing cached, when the channel is closed (the session has ended) or when the cache
    // would then hold more than CHANNEL_SEND_CACHE_LIMIT bytes (the peer does not read), not
    // counting the bytes of the latest run that still wait; a push of the thread inside a run is
    // never refused by the mark. Datagram: one write of the whole window; 0 when written whole,
    // else -1.
    int Push(CPackage* package, CProtocol* upper) override;

    // A run: the pushes of the calling thread between BeginRun and EndRun go whole, however many
    // bytes they leave in the cache. BeginRun takes the run only while the cache holds fewer than
    // CHANNEL_SEND_CACHE_LIMIT bytes (false, nothing changed, at the mark: the peer has stopped
    // reading), so the cache holds at most the mark and one run's bytes. Until the next run
    // begins, every other push is counted against the mark as if the run's bytes that still wait
    // were not there, so that a run past the mark makes no keep-alive, publication or single
    // send fail. Not nested. Any thread; the pair is made under the session's send lock, so
    // that no other sender's push falls inside it (control frames written on the reactor thread
    // meanwhile are counted as any other push).
    bool BeginRun();
    void EndRun();

    // Gathering: the pushes between BeginGather and EndGather only fill the send cache, and
    // EndGather flushes it, so that the packages of one pass leave in as few writes as the
    // socket takes instead of one write each. Not nested. Any thread; the pair is made under
    // the session's send lock, so no other sender's push falls between them. EndGather returns
    // 0 (a write failure meets the next Flush, as in Push).
    void BeginGather();
    int EndGather();

    // The most one write offers: CHANNEL_MAX_WRITE_SIZE unless set, never more than the send
    // cache's block. Set by the session before the channel is used.
    void SetWriteSize(int size);
    int GetWriteSize() const { return m_nWriteSize; }

    // Up to 8 reads; each read's buffered bytes go up with Pop. A failed read sends 0x1001 and
    // returns -1; a read of nothing returns 0; a non-zero Pop result ends the call with it. A
    // stream read that returns less than it asked for has drained the socket: the call ends
    // there instead of reading again only to hear that nothing is left.
    int HandleInput() override;
    // A flush, skipped while a sender holds the lock (it writes the cache itself).
    int HandleOutput() override;
    void OnTimer(int nIDEvent) override;
    // The channel's select identifier for reading, and for writing only while bytes wait in the
    // send cache; both 0 once the channel is not available.
    void GetIds(int* pReadId, int* pWriteId) override;

    // The orderly close's flush: writes from the send cache, pass after pass, until it is empty
    // or the socket takes no more; on a write failure sends 0x1002 (lock released first) and
    // returns the negative result, else 0. A close happens once, so it is not held to one
    // pass's bound.
    int Flush();
    // One pass: up to 8 writes of up to the write size from the send cache, going on after a
    // write that took part of what it offered and ending early only on a write that took
    // nothing (the socket is full); the negative result of a failed write, else 0. With the
    // lock already held and without the event.
    int FlushNoLock();
    // True while bytes wait to be written: in the send cache, or in a push's writes straight
    // from the package. Any thread; takes no lock.
    bool IsWriteBusy() const { return m_bWriteBusy.load(std::memory_order_acquire); }
    // The bytes the send cache still takes before a push outside a run is refused:
    // CHANNEL_SEND_CACHE_LIMIT less what waits in it, the latest run's waiting bytes not counted.
    // Any thread; takes the lock.
    long GetSendCacheRoom();
    // Disconnects the channel under the send lock: a sender inside Push finishes first, every
    // later one finds the channel closed. The session's reactor thread.
    void CloseChannel();

    CChannel* GetChannel() const { return m_pChannel; }
    CChannelPackage* GetReceivePackage() { return &m_RecvPackage; }

private:
    void NotifyErrorHandler(int event);
    // Flushes unless a sender holds the lock (it writes the cache itself then): 0 at once.
    int FlushUnlessSenderWrites();
    // Flushes the cache (one pass, or passes until the socket takes no more when untilFull),
    // releases m_lock, then reports a failed write to the error handler. REQUIRES: m_lock held.
    int FlushAndUnlock(bool untilFull);
    // Bytes left the cache: updates the count and the flag. REQUIRES: m_lock held.
    void Consumed(int count);
    // The cached bytes that count against the mark for a push outside a run. m_lock held.
    long CountedBytes() const;
    // Writes length bytes from data as far as the socket takes them (up to 8 writes of the write
    // size, going on after a short write) and returns the count written before the socket filled
    // or a write failed. m_lock held, cache empty.
    int WriteThrough(const char* data, int length);
    // Copies length bytes into the send cache, in pieces of at most one write; ofRun: they are
    // the current run's. m_lock held.
    void Cache(const char* data, int length, bool ofRun);
    // Wakes the reactor when called on another thread: bytes wait that it must watch.
    void WakeReactor();

    CMutex m_lock;
    CChannel* m_pChannel;  // not owned; constant after construction
    // Guarded by m_lock.
    CCacheList m_SendCache;
    long m_nCachedBytes;
    // Cache positions, counted in bytes from the channel's start: every byte cached takes the
    // next position, and m_nLeftBytes of them have left. The latest run's bytes lie in
    // [m_nRunStart, m_nRunEnd), less m_nRunForeign bytes that others cached inside that span
    // meanwhile; m_RunThread is the thread inside the run, none outside one.
    long long m_nLeftBytes;
    long long m_nRunStart;
    long long m_nRunEnd;
    long long m_nRunForeign;
    std::thread::id m_RunThread;
    bool m_bGathering;
    int m_nWriteSize;  // set before use
    // Written under m_lock, read by any thread: bytes wait to be written.
    std::atomic<bool> m_bWriteBusy;
    // Reactor thread only.
    CChannelPackage m_RecvPackage;
};

#endif
