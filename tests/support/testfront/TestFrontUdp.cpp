/*
 * Plays a UDP market-data front and a multicast sender for tests. CTestFrontUdp binds two loopback
 * sockets; its thread (Run) counts 2-byte datagrams as heartbeats, takes login datagrams, records
 * the id and the sender as the peer, and answers with an acknowledgement while m_acknowledge is
 * set. The Send methods then write text records built by the Make functions (fields closed by '^',
 * record by '~') to the last peer that logged in, so a send before any login returns false.
 * CTestFrontMulticast sends to a group, either from a bound port or from an ephemeral one.
 */
#include "TestFrontUdp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testfront {

namespace {

// Both prefixes are 11 characters, the value of kLoginPrefixLength; the prefix test and the digit
// extraction in Run depend on that match.
const char kLoginRequestPrefix[] = "`0x00003000";
const char kLoginResponsePrefix[] = "`0x00003001";
const size_t kLoginPrefixLength = 11;

void AddLong(std::string& out, int value) {
    out += std::to_string(value);
    out += '^';
}

void AddDouble(std::string& out, double value) {
    out += UdpDoubleText(value);
    out += '^';
}

// strnlen bounded by the array size stops at the array's end when a field fills it without a
// terminator.
void AddText(std::string& out, const char* text, size_t size) {
    out.append(text, strnlen(text, size));
    out += '^';
}

// Takes sizeof(member), so member must be a char array; a pointer would give the pointer's size.
#define QOMET_ADD_TEXT(out, member) AddText((out), (member), sizeof(member))

}  // namespace

// NaN, infinity and DBL_MAX itself become the single byte 0xff; other values get three decimals,
// e.g. 1.5 gives "1.500". 400 bytes hold %.3f of any finite double.
std::string UdpDoubleText(double value) {
    if (std::isnan(value) || !(value < DBL_MAX)) return std::string(1, '\xff');
    char text[400];
    snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

// The id is printed as int, so ids above INT_MAX come out negative; id 7 gives the prefix followed
// by "7~".
std::string MakeUdpLogin(uint32_t id) {
    return kLoginRequestPrefix + std::to_string(static_cast<int>(id)) + "~";
}

std::string MakeUdpLoginAck(uint32_t id) {
    return kLoginResponsePrefix + std::to_string(static_cast<int>(id)) + "~";
}

// A depth record opens with '`' and the sequence; the order of the calls below is the order of the
// fields in the text.
std::string MakeUdpDepth(int sequence, const CMOXDepthMarketDataField& r) {
    std::string out = "`";
    AddLong(out, sequence);
    QOMET_ADD_TEXT(out, r.InstrumentID);
    AddDouble(out, r.LastPrice);
    AddDouble(out, r.PreSettlementPrice);
    AddDouble(out, r.PreClosePrice);
    AddDouble(out, r.PreOpenInterest);
    AddDouble(out, r.OpenPrice);
    AddDouble(out, r.HighestPrice);
    AddDouble(out, r.LowestPrice);
    AddLong(out, r.Volume);
    AddDouble(out, r.Turnover);
    AddDouble(out, r.OpenInterest);
    AddDouble(out, r.ClosePrice);
    AddDouble(out, r.SettlementPrice);
    QOMET_ADD_TEXT(out, r.UpdateTime);
    AddLong(out, r.UpdateMillisec);
    AddDouble(out, r.BidPrice1);
    AddLong(out, r.BidVolume1);
    AddDouble(out, r.AskPrice1);
    AddLong(out, r.AskVolume1);
    QOMET_ADD_TEXT(out, r.ExchangeID);
    AddDouble(out, r.UpperLimitPrice);
    AddDouble(out, r.LowerLimitPrice);
    AddDouble(out, r.PreDelta);
    AddDouble(out, r.CurrDelta);
    QOMET_ADD_TEXT(out, r.ActionDay);
    out += '~';
    return out;
}

// A quote-request record opens with '#' and holds text fields only.
std::string MakeUdpForQuote(const CMOXForQuoteRspField& r) {
    std::string out = "#";
    QOMET_ADD_TEXT(out, r.TradingDay);
    QOMET_ADD_TEXT(out, r.InstrumentID);
    QOMET_ADD_TEXT(out, r.ForQuoteSysID);
    QOMET_ADD_TEXT(out, r.ForQuoteTime);
    QOMET_ADD_TEXT(out, r.ActionDay);
    QOMET_ADD_TEXT(out, r.ExchangeID);
    out += '~';
    return out;
}

// ---- CTestFrontUdp

CTestFrontUdp::CTestFrontUdp()
    : m_port(0),
      m_stop(false),
      m_acknowledge(true),
      m_heartbeats(0),
      m_keepLogins(true),
      m_answerClock(nullptr),
      m_answerDelayMs(0),
      m_socket(-1),
      m_foreign(-1),
      m_hasPeer(false),
      m_peer() {}

CTestFrontUdp::~CTestFrontUdp() {
    Stop();
}

// Refuses a second Start while the socket is open. Port 0 lets the system pick, and getsockname
// reads the port chosen; the second socket always gets a free port of its own. On any failure both
// sockets are closed.
bool CTestFrontUdp::Start(int port) {
    if (m_socket >= 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int foreign = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(port));
    sockaddr_in any = local;
    any.sin_port = 0;
    if (fd < 0 || foreign < 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        bind(foreign, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        if (fd >= 0) close(fd);
        if (foreign >= 0) close(foreign);
        return false;
    }
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_socket = fd;
    m_foreign = foreign;
    m_port = ntohs(local.sin_port);
    m_stop = false;
    m_thread = std::thread(&CTestFrontUdp::Run, this);
    return true;
}

// Run sees m_stop within one 20 ms poll (or 1 ms inside AwaitAnswerTime); the sockets close only
// after the join, so the thread never reads a closed descriptor. Calling it twice is harmless.
void CTestFrontUdp::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_socket >= 0) close(m_socket);
    if (m_foreign >= 0) close(m_foreign);
    m_socket = m_foreign = -1;
}

void CTestFrontUdp::Run() {
    char buffer[4096];
    while (!m_stop) {
        pollfd watch = {m_socket, POLLIN, 0};
        if (poll(&watch, 1, 20) <= 0) continue;
        sockaddr_in sender = {};
        socklen_t length = sizeof(sender);
        ssize_t got = recvfrom(m_socket, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&sender), &length);
        // Any 2-byte datagram counts as a heartbeat, whatever its bytes.
        if (got == 2) {
            ++m_heartbeats;
            continue;
        }
        // A login needs at least one byte after the prefix; anything else is dropped unanswered.
        if (got <= static_cast<ssize_t>(kLoginPrefixLength) ||
            memcmp(buffer, kLoginRequestPrefix, kLoginPrefixLength) != 0)
            continue;
        // The digits keep the trailing '~'; strtol stops there, and text without digits gives id
        // 0.
        std::string digits(buffer + kLoginPrefixLength,
                           static_cast<size_t>(got) - kLoginPrefixLength);
        uint32_t id = static_cast<uint32_t>(strtol(digits.c_str(), nullptr, 10));
        // The delay comes before the login is recorded, so a waiting test sees it only once its
        // clock has moved; Stop during the delay ends the loop with the login unrecorded.
        if (!AwaitAnswerTime()) break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_keepLogins) m_logins.push_back(id);
            // Each login replaces the peer, so later sends go to the latest client.
            m_peer = sender;
            m_hasPeer = true;
        }
        m_changed.notify_all();
        if (m_acknowledge) {
            std::string ack = MakeUdpLoginAck(id);
            sendto(m_socket, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                   sizeof(sender));
        }
    }
}

// Returns at once without a clock or a positive delay. Otherwise, with the clock at 1000 and a
// delay of 50, it sleeps 1 ms at a time until the clock reads 1050.
bool CTestFrontUdp::AwaitAnswerTime() {
    CEventClock* clock = m_answerClock;
    const int delayMs = m_answerDelayMs;
    if (clock == nullptr || delayMs <= 0) return true;
    const uint64_t due = clock->MonotonicMs() + static_cast<uint64_t>(delayMs);
    // The clock is a test's, moved by another thread: looked at every real millisecond.
    while (clock->MonotonicMs() < due) {
        if (m_stop) return false;
        poll(nullptr, 0, 1);
    }
    return true;
}

// The peer is copied under the lock; true only when the whole datagram left in one write.
bool CTestFrontUdp::SendTo(int fd, const std::string& bytes) {
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_hasPeer || fd < 0) return false;
        peer = m_peer;
    }
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                  sizeof(peer)) == static_cast<ssize_t>(bytes.size());
}

bool CTestFrontUdp::SendDepth(int sequence, const CMOXDepthMarketDataField& record) {
    return SendTo(m_socket, MakeUdpDepth(sequence, record));
}

bool CTestFrontUdp::SendForQuote(const CMOXForQuoteRspField& record) {
    return SendTo(m_socket, MakeUdpForQuote(record));
}

// The heartbeat "`~" is 2 bytes, the same length Run counts as a client heartbeat.
bool CTestFrontUdp::SendHeartbeat() {
    return SendTo(m_socket, "`~");
}

bool CTestFrontUdp::SendRaw(const std::string& bytes) {
    return SendTo(m_socket, bytes);
}

// The second socket has another port, so this datagram reaches the client from a source that is
// not the port it logged in to.
bool CTestFrontUdp::SendForeign(const std::string& bytes) {
    return SendTo(m_foreign, bytes);
}

std::vector<uint32_t> CTestFrontUdp::Logins() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
}

// Counts only kept logins: with m_keepLogins off the list does not grow and the wait times out
// unless count is 0.
bool CTestFrontUdp::WaitForLogins(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_logins.size() >= count; });
}

// ---- CTestFrontMulticast

CTestFrontMulticast::~CTestFrontMulticast() {
    if (m_socket >= 0) close(m_socket);
    if (m_other >= 0) close(m_other);
}

// Binds to sourceIp:port (0 picks one), turns on loopback so receivers on this host get the
// group's datagrams, and sends multicast through sourceIp's interface. -1 on failure, with the
// socket closed.
int CTestFrontMulticast::Socket(const std::string& sourceIp, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(sourceIp.c_str());
    local.sin_port = htons(static_cast<uint16_t>(port));
    unsigned char loop = 1;
    in_addr interfaceAddress = local.sin_addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof(interfaceAddress)) !=
            0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The group address is set even when a socket failed; the result is false if either socket is
// missing.
bool CTestFrontMulticast::Open(const std::string& sourceIp, const std::string& groupIp, int port) {
    m_socket = Socket(sourceIp, port);
    m_other = Socket(sourceIp, 0);
    m_group.sin_family = AF_INET;
    m_group.sin_addr.s_addr = inet_addr(groupIp.c_str());
    m_group.sin_port = htons(static_cast<uint16_t>(port));
    return m_socket >= 0 && m_other >= 0;
}

bool CTestFrontMulticast::Send(const std::string& bytes) {
    return sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&m_group),
                  sizeof(m_group)) == static_cast<ssize_t>(bytes.size());
}

// Same group, sent from m_other's ephemeral port instead of the configured one.
bool CTestFrontMulticast::SendFromOtherPort(const std::string& bytes) {
    return sendto(m_other, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&m_group),
                  sizeof(m_group)) == static_cast<ssize_t>(bytes.size());
}

}  // namespace testfront
