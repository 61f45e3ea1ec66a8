/*
 * Builds the counter flows and subscriber table at construction and fills the topic slots on
 * demand. On the reactor thread it also routes the front's packages by transaction id to the
 * handler. The constructor always creates the dialog and query subscribers, so PrepareSession and
 * CleanControl use series 1 and 4 without null checks. Each m_flows slot is written in the same
 * step as its subscriber, so a flow is owned from creation until the destructor. The trading day
 * is restored from the TradingDay flow's phase number and written back there when a login reply
 * names a different day.
 */
#include "userapi_ka/QometMoxlUserIntake.h"

#include <cstring>
#include <utility>

#include "datastruct/Date.h"

CQometMoxlUserIntake::CQometMoxlUserIntake(const char* flowPath, CQometMoxlIntakeHandler* handler,
                                           CQometSecondsClock* clock, CQometCounterFiles files)
    : m_flowPath(flowPath),
      m_handler(handler),
      m_clock(clock),
      m_tradingDayFlow(nullptr),
      m_files(std::move(files)),
      m_subscribers(),
      m_flows(),
      m_tradingDay(&m_ownTradingDay) {
    // The dialog and query counts belong to one connection: reset. The others carry over.
    CQometUserFlow* dialog = MakeFlow(CQometCounterFiles::DIALOG_RSP, false);
    CQometUserFlow* query = MakeFlow(CQometCounterFiles::QUERY_RSP, false);
    m_tradingDayFlow = MakeFlow(CQometCounterFiles::TRADING_DAY, true);
    CreateSubscriber(QOMET_SERIES_DIALOG, dialog, QOMET_RESUME_AFTER_RECEIVED);
    CreateSubscriber(QOMET_SERIES_QUERY, query, QOMET_RESUME_AFTER_RECEIVED);
    // LongToDate turns the stored day number back into text, so a restart keeps the day of the
    // last accepted login.
    m_tradingDay->Set(CDate::LongToDate(m_tradingDayFlow->GetCommPhaseNo()));
}

CQometMoxlUserIntake::~CQometMoxlUserIntake() {
    // Subscribers are deleted before the flows they were built on, so no subscriber outlives its
    // flow.
    for (int series = 0; series < kTableSize; series++) delete m_subscribers[series].load();
    for (int series = 0; series < kTableSize; series++) delete m_flows[series];
    delete m_tradingDayFlow;
}

CQometUserFlow* CQometMoxlUserIntake::MakeFlow(CQometCounterFiles::EFile file, bool keep) {
    // A non-negative descriptor is a ready file, which the flow adopts; otherwise the flow opens
    // the file by name under m_flowPath.
    int fd = m_files.Take(file);
    if (fd >= 0) return new CQometUserFlow(fd, keep);
    return new CQometUserFlow(CQometCounterFiles::Name(file), m_flowPath.c_str(), keep);
}

void CQometMoxlUserIntake::SubscribePrivateTopic(QOMET_TE_RESUME_TYPE resume) {
    if (resume == QOMET_RESUME_NONE) resume = QOMET_RESUME_AFTER_RECEIVED;
    std::lock_guard<std::mutex> guard(m_subscribeLock);
    CQometUserFlow* flow = nullptr;
    // On a repeated call the slot already has a flow, so no second flow is made (and no file
    // taken); flow stays null and only the resume type changes.
    if (m_flows[QOMET_SERIES_PRIVATE] == nullptr)
        flow = MakeFlow(CQometCounterFiles::PRIVATE, true);
    CreateSubscriber(QOMET_SERIES_PRIVATE, flow, resume);
}

void CQometMoxlUserIntake::SubscribePublicTopic(QOMET_TE_RESUME_TYPE resume) {
    std::lock_guard<std::mutex> guard(m_subscribeLock);
    CQometUserFlow* flow = nullptr;
    if (m_flows[QOMET_SERIES_PUBLIC] == nullptr) flow = MakeFlow(CQometCounterFiles::PUBLIC, true);
    CreateSubscriber(QOMET_SERIES_PUBLIC, flow, resume);
}

void CQometMoxlUserIntake::CreateSubscriber(WORD series, CQometUserFlow* flow,
                                            QOMET_TE_RESUME_TYPE resume) {
    // Series 0 and any series past the query series have no slot; the flow is deleted here because
    // the call owns it.
    if (series == QOMET_SERIES_NONE || series >= kTableSize) {
        delete flow;
        return;
    }
    // Slots are written only by the constructor or under m_subscribeLock, so no other writer can
    // fill this slot between the load and the store.
    CQometMoxlUserSubscriber* subscriber = m_subscribers[series].load(std::memory_order_acquire);
    if (subscriber == nullptr) {
        m_flows[series] = flow;
        subscriber = new CQometMoxlUserSubscriber(flow, series, m_handler, m_clock);
        subscriber->SetResumeType(resume);
        // The release store comes after the resume type is set, and pairs with the acquire load in
        // GetSubscriber, so readers on other threads see a complete subscriber.
        m_subscribers[series].store(subscriber, std::memory_order_release);
        return;
    }
    // The flow passed in is owned here. One that is not already in the slot is freed; a null flow,
    // from a repeated topic call, makes the delete do nothing.
    if (flow != m_flows[series]) delete flow;
    subscriber->SetResumeType(resume);
}

CQometMoxlUserSubscriber* CQometMoxlUserIntake::GetSubscriber(WORD series) const {
    if (series >= kTableSize) return nullptr;
    return m_subscribers[series].load(std::memory_order_acquire);
}

void CQometMoxlUserIntake::PrepareSession(CMOXLSession* session) {
    m_flows[QOMET_SERIES_DIALOG]->Truncate(0);
    m_flows[QOMET_SERIES_QUERY]->Truncate(0);
    // Slot 0 is never filled, because CreateSubscriber refuses QOMET_SERIES_NONE, so the walk
    // starts at 1.
    for (WORD series = 1; series < kTableSize; series++) {
        CQometMoxlUserSubscriber* subscriber = GetSubscriber(series);
        if (subscriber != nullptr) session->RegisterSubscriber(subscriber);
    }
    session->RegisterPackageHandler(this);
}

void CQometMoxlUserIntake::CleanControl() {
    GetSubscriber(QOMET_SERIES_DIALOG)->CleanControl();
    GetSubscriber(QOMET_SERIES_QUERY)->CleanControl();
}

bool CQometMoxlUserIntake::AppendResumeRecords(CFieldSet* package) {
    const CFieldDescribe& describe = CMOXDisseminationField::m_Describe;
    for (WORD series = 1; series < kTableSize; series++) {
        CQometMoxlUserSubscriber* subscriber = GetSubscriber(series);
        if (subscriber == nullptr) continue;
        // Zero-initialised so that every field other than series and number is zero in the stream.
        CMOXDisseminationField record = {};
        record.SequenceSeries = static_cast<short>(series);
        record.SequenceNo = subscriber->GetResumeSequenceNo();
        char* stream =
            package->AllocField(describe.GetFieldID(), static_cast<WORD>(describe.GetStreamSize()));
        // Returning here leaves the records already added in the package.
        if (stream == nullptr) return false;
        describe.StructToStream(reinterpret_cast<const char*>(&record), stream);
    }
    return true;
}

void CQometMoxlUserIntake::KeepTradingDayIn(CQometTradingDayText* text) {
    char day[9];
    // The current day is copied before the pointer moves, so the lent text starts with the same
    // day.
    m_tradingDay->Copy(day);
    text->Set(day);
    m_tradingDay = text;
}

void CQometMoxlUserIntake::TakeTradingDay(const CMOXRspUserLoginField& login) {
    char day[9] = {};
    // The login field's eight characters carry no terminator; day[8] stays NUL from the
    // initialiser.
    std::memcpy(day, login.TradingDay, 8);
    char current[9];
    CopyTradingDay(current);
    // The same day changes nothing, so reconnecting within a day keeps the private and public
    // counts.
    if (std::strncmp(day, current, 8) == 0) return;
    m_tradingDay->Set(day);
    // A new phase number sets the count to 0: the private and public topics start the new day
    // from its first package. The dialog and query counts belong to the connection.
    WORD phase = static_cast<WORD>(CDate::DateToLong(day));
    for (WORD series = 1; series < kTableSize; series++) {
        if (series == QOMET_SERIES_DIALOG || series == QOMET_SERIES_QUERY) continue;
        CQometMoxlUserSubscriber* subscriber = GetSubscriber(series);
        if (subscriber != nullptr) subscriber->SetCommPhaseNo(phase);
    }
    m_tradingDayFlow->SetCommPhaseNo(phase);
}

int CQometMoxlUserIntake::HandlePackage(CMOXLPackage* package, CMOXLSession* session) {
    switch (package->TransactionId) {
        case kTidRspUserLogin: {
            CMOXRspUserLoginField login = {};
            CMOXRspInfoField info = {};
            // If either field is missing, the package is dropped without being dispatched.
            if (package->GetSingleField(&CMOXRspUserLoginField::m_Describe, &login) <= 0 ||
                package->GetSingleField(&CMOXRspInfoField::m_Describe, &info) <= 0)
                return 0;
            if (info.ErrorID == 0) {
                TakeTradingDay(login);
                m_handler->OnUserLoginAccepted(login);
            }
            // Dispatched whether or not ErrorID is 0; only an accepted login touches the trading
            // day.
            m_handler->HandleResponse(package, QOMET_SERIES_NONE);
            return 0;
        }
        case kTidNtfMulticastGroupInfo: {
            CMOXMulticastGroupInfoField group = {};
            if (package->GetSingleField(&CMOXMulticastGroupInfoField::m_Describe, &group) > 0)
                m_handler->OnMulticastGroupInfo(&group, session);
            return 0;
        }
        case kTidRspApiHandshake:
            m_handler->OnRspApiHandshake(package);
            m_handler->HandleResponse(package, QOMET_SERIES_NONE);
            return 0;
        case kTidRspVerifyApiKey:
            m_handler->OnRspVerifyApiKey(package);
            m_handler->HandleResponse(package, QOMET_SERIES_NONE);
            return 0;
        case kTidRtnDepthMarketData:
            // The front puts the series of the market data in the low half of the RequestId.
            m_handler->HandleResponse(package, static_cast<WORD>(package->RequestId & 0xFFFF));
            return 0;
        default:
            m_handler->HandleResponse(package, QOMET_SERIES_NONE);
            return 0;
    }
}

void CQometMoxlUserIntake::OnIntlRtnDissemination(CMOXLPackage* package, WORD) {
    for (CNamedFieldIterator it(package->Address(), package->GetTail(),
                                &CMOXDisseminationField::m_Describe);
         !it.IsEnd(); it.Next()) {
        CMOXDisseminationField record = {};
        it.Retrieve(&record);
        // The record's own SequenceSeries picks the subscriber; the series argument is not used.
        CQometMoxlUserSubscriber* subscriber =
            GetSubscriber(static_cast<WORD>(record.SequenceSeries));
        if (subscriber != nullptr) subscriber->MoveTo(record.SequenceNo);
    }
}
