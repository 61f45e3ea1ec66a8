// CFrontProgram: what qomet_testfront_server runs, apart from its command line: the test front
// with the session conversation and the session answers, the depth feeds, the numbered topic
// records, and the UDP side or the multicast sender. It writes one line per connection event
// and per request (named as the package catalogue names it).
//
// It serves sessions without end: a session that has ended leaves nothing behind (its client
// record, its conversation state, its book, its subscriptions; its feed's thread is joined by
// the next Tick), and no received package or UDP login is kept.
//
// Threads: Start, Tick, Stop and Kept run on one thread of the owner (the program's main
// thread); the front's reactor thread runs the sessions, the feeds their own.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTPROGRAM_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTPROGRAM_H

#include <mutex>
#include <string>
#include <vector>

#include "FrontConversation.h"
#include "FrontMarketData.h"
#include "FrontSessionAnswers.h"
#include "TestFront.h"
#include "TestFrontUdp.h"

namespace testfront {

struct TFrontProgramSettings {
    TConversationSettings conversation;  // its keys are required
    std::string depthFeed;               // empty: none; "snapshot" or "increment"
    int depthRate = 0;                   // feed packages a second; 0: as fast as taken
    int privateRate = 0;                 // numbered trading notices a second
    int publicRate = 0;                  // numbered bulletins a second
    int udpRate = -1;                    // depth text records a second; < 0: no UDP side
    std::string groupIp;                 // not empty: the records go to groupIp:groupPort
    int groupPort = 0;
};

// What the program keeps of the sessions served; all 0 once every session has ended and its
// feed was joined.
struct TFrontProgramKept {
    int clients = 0;           // client records of the front
    size_t packages = 0;       // received packages kept by the front
    size_t conversations = 0;  // conversation states
    size_t books = 0;          // session answers' books
    size_t feeds = 0;          // subscriptions and feeds, joined or not
    size_t udpLogins = 0;      // UDP login identifiers kept
};

class CFrontProgram {
public:
    // lines receives each line the program writes (any thread, one at a time).
    CFrontProgram(const TFrontProgramSettings& settings, TLog lines);
    // Stops the program.
    ~CFrontProgram();
    CFrontProgram(const CFrontProgram&) = delete;
    CFrontProgram& operator=(const CFrontProgram&) = delete;

    // Listens on 127.0.0.1:port (0: one the system picks), with the UDP side on the same port
    // or the group sender when asked. False, with a line saying what failed, when it cannot.
    bool Start(int port);
    int GetPort() const { return m_front.GetPort(); }
    // The tenths-th tenth of a second of the run (from 0): the topic and UDP records due in it;
    // then the feeds of the sessions gone are joined.
    void Tick(int tenths);
    // Stops the feeds, then the front.
    void Stop();
    // What is kept of the sessions, once the feeds of the sessions gone are joined.
    TFrontProgramKept Kept();

private:
    std::vector<TFrontPackage> Answer(int client, const TFrontPackage& request);

    // Constant after construction.
    const TFrontProgramSettings m_settings;
    const TLog m_lines;

    CFrontConversation m_conversation;
    CFrontSessionAnswers m_answers;
    CTestFront m_front;
    CFrontDepthFeeds m_feeds;
    CTestFrontUdp m_udp;
    CTestFrontMulticast m_group;
    int m_tick = 0;  // owner's thread

    // The instruments subscribed so far, each once, for the UDP and group records.
    std::mutex m_udpLock;
    std::vector<std::string> m_udpInstruments;  // guarded by m_udpLock
};

}  // namespace testfront

#endif
