/*
 * Base channel: Read, Write, Available and the pending-input check act only while the atomic
 * connected flag is set, and pass to the transport's Imp methods. When a log stream is set, each
 * call appends one binary record. A record is a 16-byte big-endian header followed by up to length
 * data bytes.
 */
#include "network/Channel.h"

#include <sys/time.h>

#include <cstring>

namespace {

// Big-endian: 0x1234 is stored as 0x12 then 0x34, and PutDword writes 0x01020304 as 01 02 03 04.
void PutWord(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void PutDword(unsigned char* at, unsigned value) {
    PutWord(at, value >> 16);
    PutWord(at + 2, value & 0xFFFFu);
}

}  // namespace

// A channel counts as connected from construction until Disconnect or a failed connection check.
CChannel::CChannel(TChannelType type, int id)
    : m_nChannelType(type),
      m_nId(id),
      m_bConnected(true),
      m_pLogFile(nullptr),
      m_pLocation(nullptr) {}

CChannel::~CChannel() {
    delete[] m_pLocation;
}

const char* CChannel::GetRemoteName() {
    return "";
}

const char* CChannel::GetRemoteCommonName() {
    return nullptr;
}

int CChannel::GetSelectId() {
    return m_nId;
}

const char* CChannel::GetLocalAddr() {
    return "nulladdr";
}

int CChannel::GetLocalPort() {
    return 0;
}

int CChannel::Read(int size, char* buffer) {
    // A closed channel is logged and gives -1 without reaching the transport.
    if (!IsConnected()) {
        WriteLog(CHANNEL_LOG_READ_CLOSED, 0, nullptr);
        return -1;
    }
    int result = ReadImp(size, buffer);
    if (result < 0)
        WriteLog(CHANNEL_LOG_READ_FAILED, 0, nullptr);
    else
        WriteLog(CHANNEL_LOG_READ, static_cast<WORD>(result), buffer);
    return result;
}

int CChannel::Write(int length, const char* data) {
    if (!IsConnected()) {
        WriteLog(CHANNEL_LOG_WRITE_CLOSED, 0, nullptr);
        return -1;
    }
    int result = WriteImp(length, data);
    if (result < 0)
        WriteLog(CHANNEL_LOG_WRITE_FAILED, 0, nullptr);
    else
        WriteLog(CHANNEL_LOG_WRITE, static_cast<WORD>(result), data);
    return result;
}

bool CChannel::Disconnect() {
    // The flag drops before the transport closes, so that only one caller ever reaches
    // DisconnectImp and concurrent reads and writes stop touching the socket first.
    bool expected = true;
    if (!m_bConnected.compare_exchange_strong(expected, false, std::memory_order_acq_rel))
        return false;
    // DisconnectImp's result becomes the flag again: true leaves the channel connected, and a
    // later Disconnect tries once more.
    bool connected = DisconnectImp();
    m_bConnected.store(connected, std::memory_order_release);
    WriteLog(CHANNEL_LOG_DISCONNECT, 0, nullptr);
    return connected;
}

bool CChannel::Available() {
    if (!IsConnected()) return false;
    return AvailableImp();
}

bool CChannel::CheckConnection() {
    if (!IsConnected()) return false;
    // The flag is read again after the transport check, as a concurrent Disconnect may have
    // dropped it; a failed check drops the flag without calling DisconnectImp.
    if (CheckConnectionImp()) return IsConnected();
    m_bConnected.store(false, std::memory_order_release);
    return false;
}

bool CChannel::HasPendingInput() {
    return IsConnected() && PendingInputImp();
}

void CChannel::SetLocation(const char* location) {
    delete[] m_pLocation;
    m_pLocation = nullptr;
    if (location == nullptr) return;
    size_t length = std::strlen(location);
    // The channel keeps its own copy, freed on the next call or in the destructor; null only
    // clears it.
    m_pLocation = new char[length + 1];
    std::memcpy(m_pLocation, location, length + 1);
}

void CChannel::SetLogFile(FILE* stream) {
    m_pLogFile = stream;
    if (stream == nullptr) return;
    const char* name = GetRemoteName();
    if (name == nullptr) name = "";
    // The first record of a new stream names the remote end, and its length counts the terminating
    // zero.
    WriteLog(CHANNEL_LOG_REMOTE_NAME, static_cast<WORD>(std::strlen(name) + 1), name);
}

void CChannel::WriteLog(WORD type, WORD length, const char* data) {
    if (m_pLogFile == nullptr) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned char header[16];
    // Header fields in order: id, seconds, low 16 bits of microseconds, type, length, then two
    // zero bytes.
    PutDword(header, static_cast<unsigned>(m_nId));
    PutDword(header + 4, static_cast<unsigned>(now.tv_sec));
    PutWord(header + 8, static_cast<unsigned>(now.tv_usec) & 0xFFFFu);
    PutWord(header + 10, type);
    PutWord(header + 12, length);
    PutWord(header + 14, 0);
    std::fwrite(header, sizeof(header), 1, m_pLogFile);
    if (length != 0 && data != nullptr) std::fwrite(data, length, 1, m_pLogFile);
    std::fflush(m_pLogFile);
}
