// The test front's UDP side: the peer of the engine's UDP and multicast market-data receivers.
//
// Wire form of the UDP market-data text records (one record per datagram), written here from the
// protocol's layout and independently of the library's own reader and writer:
//
//   login request   "`0x00003000" <id "%d"> "~"
//   login response  "`0x00003001" <id "%d"> "~"
//   depth record    "`" 26 x (<field> "^") "~"      (sequence, InstrumentID, LastPrice, ...)
//   for-quote       "#"  6 x (<field> "^") "~"
//   heartbeat       any 2 bytes ("`~" when sent)
//   field: integer "%d"; double "%.3f", or the byte 0xFF for NaN and values not below the
//   largest finite double (the receiver's "no new value"); text as is, unescaped.
//
// CTestFrontUdp answers the UDP login on a loopback port (the TCP front's port: the engine's UDP
// receiver talks to the same host and port), remembers the last peer that logged in, and sends
// it records, heartbeats and misbehaviour (a foreign sender, an empty datagram, raw bytes).
// CTestFrontMulticast sends to a group from the announced source address and port.
//
// Threads: CTestFrontUdp runs one thread of its own that reads the socket; the public
// operations may be called from any thread. What it observed is guarded by m_mutex.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_TESTFRONTUDP_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_TESTFRONTUDP_H

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MoxData.h"
#include "Wait.h"
#include "event/EventClock.h"

namespace testfront {

// The record writers (see the layout above).
std::string MakeUdpLogin(uint32_t id);
std::string MakeUdpLoginAck(uint32_t id);
std::string MakeUdpDepth(int sequence, const CMOXDepthMarketDataField& record);
std::string MakeUdpForQuote(const CMOXForQuoteRspField& record);
// One encoded double field without its end mark ("%.3f" or the 0xFF byte).
std::string UdpDoubleText(double value);

class CTestFrontUdp {
public:
    CTestFrontUdp();
    // Stops the thread.
    ~CTestFrontUdp();
    CTestFrontUdp(const CTestFrontUdp&) = delete;
    CTestFrontUdp& operator=(const CTestFrontUdp&) = delete;

    // Binds 127.0.0.1:port (0: a free port, see GetPort) and starts reading. False when the
    // port cannot be bound or the side was started before.
    bool Start(int port = 0);
    void Stop();
    int GetPort() const { return m_port.load(); }

    // Answer logins (the default), or leave them unanswered (the client keeps repeating).
    void SetAcknowledge(bool acknowledge) { m_acknowledge = acknowledge; }
    // A slow front: each login read is recorded and answered only once delayMs of the clock
    // (not owned; outlives the side) have passed, and the next is read only then, so the
    // client's repeated logins queue meanwhile and arrive after the answer. 0: at once (the
    // default). Applies to logins read later.
    void SetAnswerDelay(CEventClock* clock, int delayMs) {
        m_answerClock = clock;
        m_answerDelayMs = delayMs;
    }
    // Keep every login identifier for Logins (the default); off, only the last peer is kept.
    void SetKeepLogins(bool keep) { m_keepLogins = keep; }

    // ---- Sending to the last peer that logged in (false when none yet or the send failed)
    bool SendDepth(int sequence, const CMOXDepthMarketDataField& record);
    bool SendForQuote(const CMOXForQuoteRspField& record);
    bool SendHeartbeat();
    // The bytes as one datagram (may be empty).
    bool SendRaw(const std::string& bytes);
    // The bytes from a second socket: a sender the client does not know.
    bool SendForeign(const std::string& bytes);

    // ---- Observation
    // Login identifiers received (and kept), in order; heartbeats and other datagrams received.
    std::vector<uint32_t> Logins() const;
    int HeartbeatsReceived() const { return m_heartbeats.load(); }
    bool WaitForLogins(size_t count, int timeoutMs = testsupport::kPatienceMs) const;

private:
    void Run();
    // Waits out the answer delay of a login read now; false when the side stops meanwhile.
    bool AwaitAnswerTime();
    bool SendTo(int fd, const std::string& bytes);

    std::atomic<int> m_port;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_acknowledge;
    std::atomic<int> m_heartbeats;
    std::atomic<bool> m_keepLogins;
    std::atomic<CEventClock*> m_answerClock;
    std::atomic<int> m_answerDelayMs;
    int m_socket;
    int m_foreign;
    std::thread m_thread;

    // Guarded by m_mutex; m_changed signalled on every login.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<uint32_t> m_logins;
    bool m_hasPeer;
    sockaddr_in m_peer;
};

// Sends to a multicast group from a fixed source address and port (the group notice's SourceIP
// and GroupPort), with loop-back on so that receivers on the same host see the datagrams.
// One thread at a time.
class CTestFrontMulticast {
public:
    CTestFrontMulticast() = default;
    ~CTestFrontMulticast();
    CTestFrontMulticast(const CTestFrontMulticast&) = delete;
    CTestFrontMulticast& operator=(const CTestFrontMulticast&) = delete;

    // Binds sourceIp:port and aims at groupIp:port. False when a step fails.
    bool Open(const std::string& sourceIp, const std::string& groupIp, int port);
    bool Send(const std::string& bytes);
    // The same bytes from sourceIp but another port: a sender the receiver must ignore.
    bool SendFromOtherPort(const std::string& bytes);
    bool SendDepth(int sequence, const CMOXDepthMarketDataField& record) {
        return Send(MakeUdpDepth(sequence, record));
    }
    bool SendForQuote(const CMOXForQuoteRspField& record) { return Send(MakeUdpForQuote(record)); }

private:
    int Socket(const std::string& sourceIp, int port);

    int m_socket = -1;
    int m_other = -1;
    sockaddr_in m_group = {};
};

}  // namespace testfront

#endif
