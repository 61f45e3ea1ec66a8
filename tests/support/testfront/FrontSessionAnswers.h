// CFrontSessionAnswers: the test front's answers to the requests with which an application starts
// trading or watching market data, given as a front gives them, from what the session did so
// far; every other request gets the table answer (TableAnswer).
//
//   ReqOrderInsert          -> RspOrderInsert: the order as sent + RspInfo; then an order return
//                              (RtnOrder, the order accepted and queueing, nothing traded) for
//                              the private topic
//   Req[Un]SubMarketData, Req[Un]SubMarketDataByExchange, Req[Un]SubForQuoteRsp
//                           -> the reply with each requested record echoed + RspInfo (a chain of
//                              packages where they do not fit one)
//   ReqQryInvestorPosition  -> a position (InvestorPosition) in each instrument the session
//                              ordered or subscribed that the query names (all for an empty
//                              instrument), nothing traded: Position 0, the open orders' volume
//                              frozen; none where the session has not touched the instrument
//   ReqUserLogout           -> RspUserLogout: the logout as sent + RspInfo, once
//
// Replies carry the request's RequestId and go on the request's series; the front numbers them
// as any reply. A session is one connection of the front (its client number).
//
// Threads: Answer may be called from any thread (the front's script runs it on the reactor
// thread); the sessions' books are guarded by m_mutex.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTSESSIONANSWERS_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTSESSIONANSWERS_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FrontPackage.h"

namespace testfront {

class CFrontConversation;

// The local time of day, "HH:MM:SS", as returns and notices carry it.
std::string LocalTimeOfDay();

// What the front sends for one request.
struct TSessionAnswer {
    std::vector<TFrontPackage> replies;  // on the request's series, numbered by the front
    std::vector<TFrontPackage> returns;  // for the private topic, after the replies
};

class CFrontSessionAnswers {
public:
    // The conversation (not owned; outlives this, may be null) gives the order returns their
    // trading day, front and session; without one they carry the defaults of its settings.
    explicit CFrontSessionAnswers(const CFrontConversation* conversation = nullptr);
    CFrontSessionAnswers(const CFrontSessionAnswers&) = delete;
    CFrontSessionAnswers& operator=(const CFrontSessionAnswers&) = delete;

    // The answer to a request of the client's session; a request of none of the kinds above
    // gets the table answer (no replies where the table has none) and no returns.
    TSessionAnswer Answer(int client, const TFrontPackage& request);
    // Frees the book of the client's session (a session that has ended); the count of sessions
    // whose book is kept.
    void Forget(int client);
    size_t SessionsKept();

private:
    // One instrument the session ordered or subscribed.
    struct TInstrument {
        std::string brokerId;
        std::string investorId;
        std::string exchangeId;
        char hedgeFlag = '1';  // speculation
        int longFrozen = 0;    // volume of the open buy orders
        int shortFrozen = 0;   // volume of the open sell orders
    };
    typedef std::map<std::string, TInstrument> TBook;  // by instrument

    TSessionAnswer AnswerOrderInsert(int client, TBook& book, const TFrontPackage& request);
    TSessionAnswer AnswerPosition(TBook& book, const TFrontPackage& request);
    std::string TradingDay() const;

    const CFrontConversation* m_pConversation;  // constant

    std::mutex m_mutex;
    std::map<int, TBook> m_books;  // by client; guarded by m_mutex
    int m_nOrders = 0;             // orders accepted, all sessions; guarded by m_mutex
};

}  // namespace testfront

#endif
