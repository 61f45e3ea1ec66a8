// CQometMoxlUserIntake: where the engine takes in what the front sends. It owns the subscriber
// table (one CQometMoxlUserSubscriber per subscribed sequence series), their counter flows and
// the TradingDay flow with the engine's trading day. Packages of a subscribed series reach their
// subscriber through the session; every other package comes to HandlePackage, which acts on the
// login reply (a new trading day resets the private and public counts), the multicast group
// notice and the handshake replies through the engine's hooks before handing the package to the
// dispatcher. It also moves counts on the front's dissemination notice and writes the resume
// records of the login.
//
// The flows live under the engine's flow path as "<path><name>.con": DialogRsp and QueryRsp
// (series 1 and 4, reset at construction and at every session), Private and Public (series 2 and
// 3, kept across runs, their flows made when the topic is subscribed) and TradingDay (its phase
// number is the trading day as a day number, 1980-01-01 being day 1; kept across runs).
//
// CQometMoxlIntakeHandler: the engine as the intake sees it; the dispatcher plus the engine's own
// reactions, each with an empty default so that tests stand in for the parts they watch.
//
// Threads: HandlePackage, OnIntlRtnDissemination, PrepareSession and CleanControl run on the
// engine's reactor thread. SubscribePrivateTopic and SubscribePublicTopic run on application
// threads at any time (serialised among themselves); a subscriber, once in the table, stays until
// the intake is destroyed, and the table's slots are atomics, so the reactor's walks and the
// login (AppendResumeRecords, application thread under the request lock) never meet a half-made
// entry. A topic subscribed while a session runs joins the next session; the next login already
// names it.
#ifndef QOMET_USERAPI_KA_QOMETMOXLUSERINTAKE_H
#define QOMET_USERAPI_KA_QOMETMOXLUSERINTAKE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "MoxData.h"
#include "MoxPackageIds.h"
#include "QometMoxlDataType.h"
#include "packageprotocol/MOXLSession.h"
#include "userapi_ka/QometMoxlUserSubscriber.h"
#include "userapi_ka/QometTradingDayText.h"
#include "userapi_ka/QometUserFlow.h"

class CQometMoxlIntakeHandler : public CQometMoxlResponseHandler {
public:
    // The connection handshake's replies, before they are dispatched. The window is the body and
    // must be left so.
    virtual void OnRspApiHandshake(CMOXLPackage*) {}
    virtual void OnRspVerifyApiKey(CMOXLPackage*) {}
    // A login reply without error, after the trading day has been taken from it and before it is
    // dispatched (the engine logs its UDP receiver in with the record's SessionID).
    virtual void OnUserLoginAccepted(const CMOXRspUserLoginField&) {}
    // The multicast group notice's record; the notice is not dispatched.
    virtual void OnMulticastGroupInfo(CMOXMulticastGroupInfoField*, CMOXLSession*) {}

protected:
    ~CQometMoxlIntakeHandler() = default;
};

class CQometMoxlUserIntake final : public CMOXLSessionCallback {
public:
    // Opens DialogRsp and QueryRsp reset (phase 0, count 0) and TradingDay kept, creates the
    // subscribers of series 1 and 4 and restores the trading day from the TradingDay flow (a new
    // file gives day 0, the text "19800100"). handler and clock: not owned; clock null for the
    // monotonic clock. files: the counter files as CQometCounterFiles::Open made them ready
    // under flowPath, adopted by the flows (the topics' files when they are subscribed); a file
    // not among them is opened by name, and then one that cannot be opened or written is a
    // fatal runtime error.
    CQometMoxlUserIntake(const char* flowPath, CQometMoxlIntakeHandler* handler,
                         CQometSecondsClock* clock = nullptr,
                         CQometCounterFiles files = CQometCounterFiles());
    // Deletes the subscribers, then the counter flows (closing their files).
    ~CQometMoxlUserIntake();
    CQometMoxlUserIntake(const CQometMoxlUserIntake&) = delete;
    CQometMoxlUserIntake& operator=(const CQometMoxlUserIntake&) = delete;

    // Subscribes series 2 with a Private flow kept from the last run; QOMET_RESUME_NONE becomes
    // QOMET_RESUME_AFTER_RECEIVED. A second call only changes the resume type.
    void SubscribePrivateTopic(QOMET_TE_RESUME_TYPE resume);
    // Subscribes series 3 with a Public flow kept from the last run, resume type as given.
    void SubscribePublicTopic(QOMET_TE_RESUME_TYPE resume);
    // The common step: a subscriber of the series on flow (owned from here on) when the table has
    // none, then its resume type := resume. An existing subscriber keeps its flow (flow is then
    // deleted). Series 1 to 4 only.
    void CreateSubscriber(WORD series, CQometUserFlow* flow, QOMET_TE_RESUME_TYPE resume);

    // The subscriber of the series, or null. Any thread.
    CQometMoxlUserSubscriber* GetSubscriber(WORD series) const;
    // The series-4 subscriber, which holds the query limiter.
    CQometMoxlUserSubscriber* GetQuerySubscriber() const {
        return GetSubscriber(QOMET_SERIES_QUERY);
    }

    // For a new session: the DialogRsp and QueryRsp counts fall to 0, every subscriber joins the
    // session in ascending series order and the intake becomes its handler of the other packages.
    // Reactor thread.
    void PrepareSession(CMOXLSession* session);
    // Clears the limiters of series 1 and 4 (a connection was made). Reactor thread.
    void CleanControl();

    // Appends one dissemination record (series, SequenceNo by its resume type) per subscriber, in
    // ascending series order; false when the package has no room (the records that fitted stay).
    bool AppendResumeRecords(CFieldSet* package);

    // The trading day, eight digits and a NUL, at one address for the life of the text that
    // keeps it (the intake's own, or the one lent by KeepTradingDayIn); a login reply that names
    // another day replaces it in place on the reactor thread (see CQometTradingDayText).
    const char* GetTradingDay() const { return m_tradingDay->Get(); }
    // Copies the trading day, eight digits and a NUL, with one atomic load. Any thread.
    void CopyTradingDay(char (&out)[9]) const { m_tradingDay->Copy(out); }
    // Keeps the trading day in text from here on, which takes the current day: GetTradingDay
    // returns text's address. text: not owned, outlives every use of the intake. REQUIRES:
    // before the reactor thread runs (the engine's Init) and before GetTradingDay is called on
    // another thread.
    void KeepTradingDayIn(CQometTradingDayText* text);

    // A package of no subscribed series (window: its body): by TID, RspUserLogin needs its login
    // record and response information (else it is dropped) and with ErrorID 0 may bring a new
    // trading day; NtfMulticastGroupInfo goes to the multicast hook only; RspApiHandshake and
    // RspVerifyApiKey go to the handshake hooks; RtnDepthMarketData is dispatched with the low 16
    // bits of its RequestId as series; the rest with series 0. Returns 0. Reactor thread.
    int HandlePackage(CMOXLPackage* package, CMOXLSession* session) override;
    // Each dissemination record of the package moves the subscriber of its SequenceSeries to its
    // SequenceNo; a series without one is passed over. Reactor thread.
    void OnIntlRtnDissemination(CMOXLPackage* package, WORD series);

private:
    static const int kTableSize = QOMET_SERIES_QUERY + 1;

    // The flow of a counter file: on its ready file when there is one, else opened by name.
    CQometUserFlow* MakeFlow(CQometCounterFiles::EFile file, bool keep);
    // Takes the login record's trading day; with another day than the engine's, the private and
    // public counts and the TradingDay flow move to the new day's phase number.
    void TakeTradingDay(const CMOXRspUserLoginField& login);

    // Constant after construction.
    std::string m_flowPath;
    CQometMoxlIntakeHandler* m_handler;
    CQometSecondsClock* m_clock;
    CQometUserFlow* m_tradingDayFlow;  // owned; reactor thread after construction

    // The ready counter files no flow has adopted yet; the topics' are taken under
    // m_subscribeLock.
    CQometCounterFiles m_files;

    // Slots by series; written once each (under m_subscribeLock), read by any thread.
    std::atomic<CQometMoxlUserSubscriber*> m_subscribers[kTableSize];
    // Counter flows by series, owned; each set together with its subscriber.
    CQometUserFlow* m_flows[kTableSize];
    // Serialises the subscriptions of application threads.
    std::mutex m_subscribeLock;

    // The trading-day text: the intake's own, until KeepTradingDayIn lends another; written on the
    // reactor thread.
    CQometTradingDayText m_ownTradingDay;
    CQometTradingDayText* m_tradingDay;
};

#endif
