/*
 * Runs the test front program. The constructor wires the front to the conversation, the session
 * answers and the depth feeds, installs Answer as the front's script, and installs a hook that
 * drops a client's state from all three when its session ends. Requests reach Answer on the
 * front's thread. Answer records subscribed instruments for the UDP or group records, may send a
 * group notice, passes the request to the feeds, and takes the replies from the session answers.
 * It then writes a log line and defers the order returns onto the private topic. The owner's
 * thread calls Start, then Tick once per tenth of a second, then Stop. Answer and Tick share
 * m_udpInstruments through m_udpLock.
 */
#include "FrontProgram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FrontAnswers.h"
#include "userapi_ka/QometSeries.h"

namespace testfront {

namespace {

// Only "increment" turns increments on; any other non-empty value, such as "snapshot", leaves them
// off.
TDepthFeedSettings FeedSettings(const TFrontProgramSettings& settings) {
    TDepthFeedSettings feed;
    feed.increments = settings.depthFeed == "increment";
    feed.packagesPerSecond = settings.depthRate;
    return feed;
}

// The n-th numbered record of a topic: a trading notice on the private topic, a bulletin on the
// public one, each saying its number.
TFrontPackage TopicRecord(WORD series, int n, const std::string& tradingDay) {
    // For series private and n 7 the text reads "private record 7".
    std::string content = (series == QOMET_SERIES_PRIVATE ? "private" : "public") +
                          std::string(" record ") + std::to_string(n);
    if (series == QOMET_SERIES_PRIVATE) {
        // Value-initialized, so every member not set below is zero.
        CMOXTradingNoticeInfoField notice = CMOXTradingNoticeInfoField();
        CopyTerminated(notice.SendTime, LocalTimeOfDay().c_str());
        CopyTerminated(notice.FieldContent, content.c_str());
        notice.SequenceSeries = static_cast<short>(series);
        notice.SequenceNo = n;
        TFrontPackage package = MakePackage(kTidRtnTradingNotice);
        return AddRecord(package, notice);
    }
    CMOXBulletinField bulletin = CMOXBulletinField();
    CopyTerminated(bulletin.ExchangeID, "QEX");
    CopyTerminated(bulletin.TradingDay, tradingDay.c_str());
    bulletin.BulletinID = n;
    bulletin.SequenceNo = n;
    CopyTerminated(bulletin.SendTime, LocalTimeOfDay().c_str());
    CopyTerminated(bulletin.Abstract, content.c_str());
    TFrontPackage package = MakePackage(kTidRtnBulletin);
    return AddRecord(package, bulletin);
}

}  // namespace

// m_feeds gets a pointer to m_front, which is declared before it in the class and so is
// constructed first.
CFrontProgram::CFrontProgram(const TFrontProgramSettings& settings, TLog lines)
    : m_settings(settings),
      m_lines(std::move(lines)),
      m_conversation(settings.conversation),
      m_answers(&m_conversation),
      m_feeds(&m_front, FeedSettings(settings)) {
    m_front.SetConversation(&m_conversation);
    m_front.SetLog(m_lines);
    // The requests are printed as they come, not kept; a session gone leaves nothing here.
    m_front.SetRecording(false);
    // Dropping the ended client from all three stores is what lets Kept return to zero between
    // sessions.
    m_front.SetForgetEnded([this](int client) {
        m_conversation.Forget(client);
        m_answers.Forget(client);
        m_feeds.Forget(client);
    });
    // With logins not kept, Kept's udpLogins stays at zero.
    m_udp.SetKeepLogins(false);
    m_front.SetScript(
        [this](int client, const TFrontPackage& request) { return Answer(client, request); });
}

CFrontProgram::~CFrontProgram() {
    Stop();
}

std::vector<TFrontPackage> CFrontProgram::Answer(int client, const TFrontPackage& request) {
    // Instruments are collected only when the UDP side is on (udpRate >= 0), and each name is
    // added once, however often it is subscribed.
    if (m_settings.udpRate >= 0 && request.tid == kTidReqSubMarketData) {
        std::lock_guard<std::mutex> guard(m_udpLock);
        for (const CMOXSpecificInstrumentField& instrument :
             RecordsOf<CMOXSpecificInstrumentField>(request)) {
            const std::string name = instrument.InstrumentID;
            if (std::find(m_udpInstruments.begin(), m_udpInstruments.end(), name) ==
                m_udpInstruments.end())
                m_udpInstruments.push_back(name);
        }
    }
    // The group notice goes out directly through m_front.Send, while the replies go back through
    // the return value.
    if (!m_settings.groupIp.empty() && request.tid == kTidReqSubMarketData) {
        CMOXMulticastGroupInfoField group = {};
        // The struct is zeroed and strncpy stops one byte short, so GroupIP stays terminated even
        // when the setting is longer and is cut.
        std::strncpy(group.GroupIP, m_settings.groupIp.c_str(), sizeof(group.GroupIP) - 1);
        group.GroupPort = m_settings.groupPort;
        std::strcpy(group.SourceIP, "127.0.0.1");
        TFrontPackage notice = MakePackage(kTidNtfMulticastGroupInfo);
        AddRecord(notice, group);
        m_front.Send(client, notice);
    }
    // The feeds see requests only when a feed kind is configured.
    if (!m_settings.depthFeed.empty()) m_feeds.OnRequest(client, request);
    TSessionAnswer answer = m_answers.Answer(client, request);
    char line[256];
    // The wording follows the count: 1 gives "1 reply", while 0 or 3 give "replies".
    std::snprintf(line, sizeof(line),
                  "client %d request %s series=%u sequence=%u request id=%u fields=%zu: %zu %s%s",
                  client, RequestName(request.tid).c_str(), request.series, request.sequence,
                  request.requestId, request.fields.size(), answer.replies.size(),
                  answer.replies.size() == 1 ? "reply" : "replies",
                  answer.returns.empty() ? "" : ", then an order return on the private topic");
    m_lines(line);
    // The order returns follow the reply, as a front's do.
    if (!answer.returns.empty()) {
        // The returns are copied into the lambda because it runs after this call, when answer is
        // gone.
        std::vector<TFrontPackage> returns = answer.returns;
        m_front.RunLater([this, returns] {
            for (const TFrontPackage& rtn : returns) m_front.Publish(QOMET_SERIES_PRIVATE, rtn);
        });
    }
    return answer.replies;
}

// The TCP listener starts first, so that with port 0 GetPort already gives the port the system
// picked. The UDP side then binds that same port, and it does so only when no group is set.
bool CFrontProgram::Start(int port) {
    if (!m_front.Start(port)) {
        m_lines("cannot listen on 127.0.0.1:" + std::to_string(port));
        return false;
    }
    m_lines("qomet test front listening on 127.0.0.1:" + std::to_string(m_front.GetPort()));
    if (m_settings.udpRate >= 0 && m_settings.groupIp.empty() && !m_udp.Start(GetPort())) {
        m_lines("cannot bind UDP 127.0.0.1:" + std::to_string(GetPort()));
        return false;
    }
    if (!m_settings.groupIp.empty() &&
        !m_group.Open("127.0.0.1", m_settings.groupIp, m_settings.groupPort)) {
        m_lines("cannot send to the group " + m_settings.groupIp + ":" +
                std::to_string(m_settings.groupPort) + " from 127.0.0.1");
        return false;
    }
    return true;
}

// Tenth t publishes the records numbered rate*t/10+1 through rate*(t+1)/10. With rate 15, tenth 0
// gives record 1, tenth 1 gives records 2 and 3, and ten tenths give 15 records. The products use
// long long so large rates do not overflow.
void CFrontProgram::Tick(int tenths) {
    // The topics' numbered records, each rate spread over the tenths.
    for (WORD series : {QOMET_SERIES_PRIVATE, QOMET_SERIES_PUBLIC}) {
        long long rate =
            series == QOMET_SERIES_PRIVATE ? m_settings.privateRate : m_settings.publicRate;
        for (long long n = rate * tenths / 10; n < rate * (tenths + 1) / 10; n++)
            m_front.Publish(
                series, TopicRecord(series, static_cast<int>(n + 1), m_conversation.TradingDay()));
    }
    // The list is copied under the lock, so sending does not hold the lock that Answer takes.
    std::vector<std::string> instruments;
    {
        std::lock_guard<std::mutex> guard(m_udpLock);
        instruments = m_udpInstruments;
    }
    // udpRate records a second, spread over the tenths.
    const int udpRate = m_settings.udpRate;
    // Nothing is sent when udpRate is 0 or no instrument has been subscribed. m_tick grows with
    // each record, so it serves both as the record's sequence and as a round-robin index: with 3
    // instruments, ticks 0, 1, 2 and 3 go to instruments 0, 1, 2 and 0.
    for (int n = udpRate * tenths / 10;
         udpRate > 0 && !instruments.empty() && n < udpRate * (tenths + 1) / 10; n++, m_tick++) {
        CMOXDepthMarketDataField record =
            MakeDepthRecord(instruments[static_cast<size_t>(m_tick) % instruments.size()], m_tick);
        if (m_settings.groupIp.empty())
            m_udp.SendDepth(m_tick, record);
        else
            m_group.SendDepth(m_tick, record);
    }
    // Joins the feed threads of sessions that have ended.
    m_feeds.Reap();
}

// The feeds stop before the front, and Reap then joins the feed threads that have finished.
void CFrontProgram::Stop() {
    m_feeds.Stop();
    m_front.Stop();
    m_feeds.Reap();
}

// Reap runs first, so the feeds of ended sessions are not counted. Packages stay at 0 because
// recording is off.
TFrontProgramKept CFrontProgram::Kept() {
    m_feeds.Reap();
    TFrontProgramKept kept;
    kept.clients = m_front.ClientsKept();
    kept.packages = m_front.ReceivedAll().size();
    kept.conversations = m_conversation.ClientsKept();
    kept.books = m_answers.SessionsKept();
    kept.feeds = m_feeds.Kept();
    kept.udpLogins = m_udp.Logins().size();
    return kept;
}

}  // namespace testfront
