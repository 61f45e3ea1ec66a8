// CQometMoxlUserSubscriber: the engine's receiver of one sequence series (1 dialog replies, 2
// private topic, 3 public topic, 4 query replies). The session hands it only the next package in
// sequence; it passes the package to the response dispatcher and then counts it in the series'
// counter flow, so that a package counts as taken in only once its callbacks have returned and a
// login after a restart asks for the package after it. It holds the resume type the login sends
// for the series and, used on series 4 only, the query limiter.
//
// CQometMoxlResponseHandler: the response dispatcher as the subscriber and the package intake see
// it (implemented by the engine, stood in for by tests).
//
// Threads and locks: HandleMessage, SetCommPhaseNo and MoveTo run on the engine's reactor thread,
// the only thread that changes the counter flow. The login reads GetReceivedCount and the resume
// type on an application thread (atomic reads). The limiter's lock is the subscriber's lock: it
// is held only for the limiter's bookkeeping, never while the dispatcher's callbacks run.
#ifndef QOMET_USERAPI_KA_QOMETMOXLUSERSUBSCRIBER_H
#define QOMET_USERAPI_KA_QOMETMOXLUSERSUBSCRIBER_H

#include <atomic>
#include <cstdint>

#include "QometMoxlDataType.h"
#include "packageprotocol/MOXLProtocol.h"
#include "userapi_ka/QometQueryLimiter.h"
#include "userapi_ka/QometSeries.h"

class CFlow;

class CQometMoxlResponseHandler {
public:
    // Decodes the package (window: its body, header parsed) and makes its callbacks. series is
    // the subscriber's series, or QOMET_SERIES_NONE for a package no subscriber took. Reactor
    // thread; no engine lock is held.
    virtual void HandleResponse(CMOXLPackage* package, WORD series) = 0;
    // Any thread: how many times so far a callback found no callback object because it had been
    // cleared. A package during which this grew did not reach the application whole.
    virtual uint64_t MissedCallbacks() const { return 0; }

protected:
    ~CQometMoxlResponseHandler() = default;
};

class CQometMoxlUserSubscriber : public CMOXLSubscriber {
public:
    // flow: the series' counter flow, not owned (the engine creates and deletes it). handler:
    // not owned. clock: the limiter's clock, null for the monotonic clock. Resume type 1
    // (QOMET_RESUME_AFTER_RECEIVED); limiter clear with a per-second limit of 1.
    CQometMoxlUserSubscriber(CFlow* flow, WORD series, CQometMoxlResponseHandler* handler,
                             CQometSecondsClock* clock = nullptr);
    CQometMoxlUserSubscriber(const CQometMoxlUserSubscriber&) = delete;
    CQometMoxlUserSubscriber& operator=(const CQometMoxlUserSubscriber&) = delete;

    // Passed on to the counter flow: a new phase number restarts the count at 0.
    void SetCommPhaseNo(WORD phase) override;
    WORD GetSequenceSeries() override { return m_series; }
    // The counter flow's count; any thread.
    DWORD GetReceivedCount() override;
    // Takes the next package: a package whose SequenceNumber is not the count + 1 is dropped.
    // Series 4: a last package (chain 'L') of any reply but the two unlimited queries' answers
    // its query. Then the dispatcher's callbacks run, then the counter flow counts the package.
    void HandleMessage(CMOXLPackage* package) override;

    QOMET_TE_RESUME_TYPE GetResumeType() const {
        return static_cast<QOMET_TE_RESUME_TYPE>(m_resumeType.load(std::memory_order_relaxed));
    }
    void SetResumeType(QOMET_TE_RESUME_TYPE type) {
        m_resumeType.store(type, std::memory_order_relaxed);
    }
    // The SequenceNo the login sends for the series: 0 from the start, the received count after
    // the last received package (a package whose callbacks are running counts as received), -1
    // only new ones, -2 none. A value outside the enumeration (an application's cast) resumes
    // after the last received package, as the default does.
    int GetResumeSequenceNo();

    // The count := count (the front has moved the series on); file rewritten.
    void MoveTo(int count);

    // The query limiter (see CQometQueryLimiter).
    int AddOneToFlow() { return m_limiter.AddOneToFlow(); }
    void CleanControl() { m_limiter.CleanControl(); }
    void SetQueryFreq(int queriesPerSecond) { m_limiter.SetQueryFreq(queriesPerSecond); }
    int GetQueryFreq() const { return m_limiter.GetQueryFreq(); }
    CQometQueryLimiter* GetLimiter() { return &m_limiter; }

    CFlow* GetFlow() const { return m_flow; }

private:
    // Constant after construction.
    CFlow* m_flow;
    WORD m_series;
    CQometMoxlResponseHandler* m_handler;

    std::atomic<int> m_resumeType;
    // The SequenceNumber of the package whose callbacks run, 0 between packages. Written on the
    // reactor thread, read by the login.
    std::atomic<DWORD> m_delivering{0};
    CQometQueryLimiter m_limiter;
};

#endif
