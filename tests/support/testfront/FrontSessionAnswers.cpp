/*
 * Builds each session's answers. Answer picks the handling by TID under one mutex and keeps a
 * per-client book of instruments keyed by instrument ID. An order insert echoes the order input in
 * its reply, adds the volume to the instrument's frozen long or short amount, and yields a
 * queueing order return. A position query reports the book's instruments. Logout and subscription
 * requests get their own fields back, and other requests go to TableAnswer. ReplyWith spreads the
 * reply fields over a chain of packages, each ending with a response information field. Forget
 * drops a client's book.
 */
#include "FrontSessionAnswers.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontMarketData.h"
#include "MoxData.h"
#include "datastruct/FieldSet.h"
#include "packageprotocol/MOXLPackage.h"

namespace testfront {

namespace {

// The subscription requests whose replies give back the requested records.
const DWORD kTidSubscriptions[] = {
    kTidReqSubMarketData,           kTidReqUnSubMarketData,
    kTidReqSubMarketDataByExchange, kTidReqUnSubMarketDataByExchange,
    kTidReqSubForQuoteRsp,          kTidReqUnSubForQuoteRsp,
};

// Order and position flags as the returns carry them.
const char kDirectionBuy = '0';
const char kOrderSubmitAccepted = '3';
const char kOrderStatusNoTradeQueueing = '3';
const char kOrderSourceParticipant = '0';
const char kOrderTypeNormal = '0';
const char kPositionLong = '2';
const char kPositionShort = '3';
const char kPositionToday = '1';

// Copies every member of from that to has under the same name, type and size: the members an
// order takes over from the order input, say.
void CopySameMembers(const CFieldDescribe& fromDescribe, const void* from,
                     const CFieldDescribe& toDescribe, void* to) {
    // For each target member the first source member with the same name decides the copy. A type
    // or size mismatch, or a name the source lacks, leaves the target member as it was.
    for (int i = 0; i < toDescribe.GetMemberCount(); i++) {
        const TMemberDesc& target = toDescribe.GetMemberDesc(i);
        for (int k = 0; k < fromDescribe.GetMemberCount(); k++) {
            const TMemberDesc& source = fromDescribe.GetMemberDesc(k);
            if (std::strcmp(source.szName, target.szName) != 0) continue;
            if (source.nType == target.nType && source.nSize == target.nSize)
                std::memcpy(static_cast<char*>(to) + target.nStructOffset,
                            static_cast<const char*>(from) + source.nStructOffset,
                            static_cast<size_t>(target.nSize));
            // The search stops at the first name match, even when the sizes differ and nothing was
            // copied.
            break;
        }
    }
}

// The reply of the request carrying the fields and then the response information (ErrorID 0):
// one package where they fit, else a chain, each package as full as its room allows.
std::vector<TFrontPackage> ReplyWith(const TFrontPackage& request,
                                     const std::vector<TFrontField>& fields) {
    DWORD replyTid = 0;
    const CFieldDescribe* record = nullptr;
    // A request with no known reply gets no packages at all.
    if (!ReplyOf(request.tid, &replyTid, &record)) return {};
    TFrontField info{CMOXRspInfoField::m_Describe.GetFieldID(), RecordBytes(MakeRspInfo(0))};
    size_t largest = 0;
    for (const TFrontField& field : fields) largest = std::max(largest, field.bytes.size());
    // A field must end before the end of the package's room, the response information included.
    const size_t header = kFieldHeaderSize;
    // Each package must hold its fields plus the information field and its header, less one byte.
    // With a room of 1000, an information record of 100 bytes and 4-byte headers, 1000-1-104
    // leaves 895.
    size_t room = MOXL_PACKAGE_ROOM - 1 - (header + info.bytes.size());
    // Every field is sized as the largest, so no package overflows. With the 895 bytes above and
    // fields of at most 40 bytes, 895/44 gives 20 fields a package, and the minimum of 1 still
    // places an oversized field on its own.
    size_t perPackage = std::max<size_t>(1, room / (header + largest));
    std::vector<TFrontPackage> replies =
        ChainOf(replyTid, request.series, fields, perPackage, {info});
    // Every package of the chain carries the request's id.
    for (TFrontPackage& reply : replies) reply.requestId = request.requestId;
    return replies;
}

}  // namespace

// Gives the local time as HH:MM:SS, such as "09:05:03"; localtime_r fills a local struct rather
// than a shared one.
std::string LocalTimeOfDay() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

CFrontSessionAnswers::CFrontSessionAnswers(const CFrontConversation* conversation)
    : m_pConversation(conversation) {}

TSessionAnswer CFrontSessionAnswers::Answer(int client, const TFrontPackage& request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // operator[] creates an empty book for a new client, so any request, even a table query,
    // leaves a book that Forget has to remove.
    TBook& book = m_books[client];
    if (request.tid == kTidReqOrderInsert) return AnswerOrderInsert(client, book, request);
    if (request.tid == kTidReqQryInvestorPosition) return AnswerPosition(book, request);
    TSessionAnswer answer;
    if (request.tid == kTidReqUserLogout) {
        answer.replies = ReplyWith(request, request.fields);
        return answer;
    }
    if (std::find(std::begin(kTidSubscriptions), std::end(kTidSubscriptions), request.tid) !=
        std::end(kTidSubscriptions)) {
        // Only the two subscribe requests add instruments; unsubscribes remove nothing. A new
        // entry is default-constructed, so a subscribed instrument appears in position queries
        // with nothing frozen.
        if (request.tid == kTidReqSubMarketData || request.tid == kTidReqSubForQuoteRsp) {
            for (const CMOXSpecificInstrumentField& instrument :
                 RecordsOf<CMOXSpecificInstrumentField>(request))
                book[Text(instrument.InstrumentID)];
        }
        answer.replies = ReplyWith(request, request.fields);
        return answer;
    }
    answer.replies = TableAnswer(request);
    return answer;
}

std::string CFrontSessionAnswers::TradingDay() const {
    // Without a conversation, the trading day comes from the default settings.
    return m_pConversation != nullptr ? m_pConversation->TradingDay()
                                      : TConversationSettings().tradingDay;
}

TSessionAnswer CFrontSessionAnswers::AnswerOrderInsert(int client, TBook& book,
                                                       const TFrontPackage& request) {
    TSessionAnswer answer;
    std::vector<TFrontField> echoed;
    // Only the order-input fields are echoed; any other fields of the request are left out of the
    // reply.
    for (const TFrontField& field : request.fields)
        if (field.fid == CMOXInputOrderField::m_Describe.GetFieldID()) echoed.push_back(field);
    answer.replies = ReplyWith(request, echoed);
    CMOXInputOrderField input = CMOXInputOrderField();
    // Without an order-input record the reply is kept, but the book is unchanged and no return is
    // produced.
    if (!FirstRecord(request, &input)) return answer;

    TInstrument& instrument = book[Text(input.InstrumentID)];
    instrument.brokerId = Text(input.BrokerID);
    instrument.investorId = Text(input.InvestorID);
    instrument.exchangeId = Text(input.ExchangeID);
    // An empty hedge flag keeps the one from an earlier order. Direction '0' adds the volume to
    // longFrozen and any other direction adds it to shortFrozen; a negative volume adds 0.
    if (input.CombHedgeFlag[0] != '\0') instrument.hedgeFlag = input.CombHedgeFlag[0];
    (input.Direction == kDirectionBuy ? instrument.longFrozen : instrument.shortFrozen) +=
        std::max(0, input.VolumeTotalOriginal);

    // The order as the exchange took it: queueing, nothing traded yet.
    CMOXOrderField order = CMOXOrderField();
    // The order first takes over the input's same-named members; the assignments below then
    // overwrite the ones the exchange sets.
    CopySameMembers(CMOXInputOrderField::m_Describe, &input, CMOXOrderField::m_Describe, &order);
    // The count is shared by all clients and guarded by m_mutex, so order numbers are unique
    // across sessions.
    int number = ++m_nOrders;
    char id[16];
    // "%12d" right-aligns in 12 characters, so order 7 becomes eleven spaces followed by "7".
    std::snprintf(id, sizeof(id), "%12d", number);
    CopyTerminated(order.OrderSysID, id);
    CopyTerminated(order.OrderLocalID, id);
    CopyTerminated(order.ExchangeInstID, Text(input.InstrumentID).c_str());
    order.OrderSubmitStatus = kOrderSubmitAccepted;
    order.OrderStatus = kOrderStatusNoTradeQueueing;
    order.OrderSource = kOrderSourceParticipant;
    order.OrderType = kOrderTypeNormal;
    order.VolumeTraded = 0;
    order.VolumeTotal = input.VolumeTotalOriginal;
    order.SequenceNo = number;
    order.BrokerOrderSeq = number;
    order.NotifySequence = 1;
    std::string now = LocalTimeOfDay();
    CopyTerminated(order.InsertTime, now.c_str());
    CopyTerminated(order.UpdateTime, now.c_str());
    CopyTerminated(order.StatusMsg, "queueing, not traded");
    // The defaults are used only for FrontID when there is no conversation.
    const TConversationSettings defaults;
    CopyTerminated(order.TradingDay, TradingDay().c_str());
    CopyTerminated(order.InsertDate, TradingDay().c_str());
    order.FrontID =
        m_pConversation != nullptr ? m_pConversation->Settings().frontId : defaults.frontId;
    // Without a conversation, SessionID stays 0 from the value-initialization.
    if (m_pConversation != nullptr) order.SessionID = m_pConversation->State(client).sessionId;
    TFrontPackage rtn = MakePackage(kTidRtnOrder);
    AddRecord(rtn, order);
    answer.returns.push_back(rtn);
    return answer;
}

TSessionAnswer CFrontSessionAnswers::AnswerPosition(TBook& book, const TFrontPackage& request) {
    TSessionAnswer answer;
    CMOXQryInvestorPositionField query = CMOXQryInvestorPositionField();
    // If the request has no query record, the query stays zeroed, so wanted is empty and every
    // instrument is reported.
    FirstRecord(request, &query);
    const std::string wanted = Text(query.InstrumentID);
    std::vector<TFrontField> positions;
    for (const auto& entry : book) {
        if (!wanted.empty() && entry.first != wanted) continue;
        const TInstrument& instrument = entry.second;
        CMOXInvestorPositionField position = CMOXInvestorPositionField();
        CopyTerminated(position.InstrumentID, entry.first.c_str());
        // An instrument that only had a subscription has no broker or investor of its own, so
        // these come from the query.
        const std::string broker =
            instrument.brokerId.empty() ? Text(query.BrokerID) : instrument.brokerId;
        const std::string investor =
            instrument.investorId.empty() ? Text(query.InvestorID) : instrument.investorId;
        CopyTerminated(position.BrokerID, broker.c_str());
        CopyTerminated(position.InvestorID, investor.c_str());
        CopyTerminated(position.ExchangeID, instrument.exchangeId.c_str());
        // Short only when the short frozen volume is strictly larger, so 5 long against 5 short
        // reports long.
        position.PosiDirection =
            instrument.shortFrozen > instrument.longFrozen ? kPositionShort : kPositionLong;
        position.HedgeFlag = instrument.hedgeFlag;
        position.PositionDate = kPositionToday;
        position.LongFrozen = instrument.longFrozen;
        position.ShortFrozen = instrument.shortFrozen;
        // Both prices come from the instrument's depth base price, so they are always equal.
        position.PreSettlementPrice = DepthBasePrice(entry.first);
        position.SettlementPrice = position.PreSettlementPrice;
        CopyTerminated(position.TradingDay, TradingDay().c_str());
        positions.push_back(
            TFrontField{CMOXInvestorPositionField::m_Describe.GetFieldID(), RecordBytes(position)});
    }
    answer.replies = ReplyWith(request, positions);
    return answer;
}

void CFrontSessionAnswers::Forget(int client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_books.erase(client);
}

// Counts every client that has sent any request and not yet been forgotten.
size_t CFrontSessionAnswers::SessionsKept() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_books.size();
}

}  // namespace testfront
