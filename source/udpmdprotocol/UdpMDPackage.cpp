/*
 * Encodes and decodes the UDP market-data text records. Writers start at the buffer's start with
 * beginRecord or makeLogin, append fields through appendField, which keeps a zero after the
 * window, and close with endRecord. The field order of makeMarketData and makeForQuoteRsp must
 * match getMarketData and getForQuoteRsp. Readers walk a byte position, and scanField copies each
 * field into the shared m_Text area, which GetTCPSessionID also reuses. A too-long field sets
 * m_bMalformed, which the record readers clear on entry and turn into -1.
 */
#include "udpmdprotocol/UdpMDPackage.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/FixedText.h"

namespace {

const char kLoginPrefix[] = "`0x00003000";
const char kLoginRspPrefix[] = "`0x00003001";
// GetTID compares exactly UDPMD_LOGIN_PREFIX_LENGTH bytes, so each prefix must be that long.
static_assert(sizeof(kLoginPrefix) - 1 == UDPMD_LOGIN_PREFIX_LENGTH, "login prefix length");
static_assert(sizeof(kLoginRspPrefix) - 1 == UDPMD_LOGIN_PREFIX_LENGTH, "login prefix length");

// Values of magnitude below this read as 0.
const double kZeroBound = 1e-9;

// The low 32 bits of a value read as an integer field.
int Low32(long long value) {
    // Goes through unsigned types so the truncation keeps the low bits; e.g. 4294967297 gives 1,
    // and LLONG_MAX, the no-value reading, gives all ones, -1 as an int.
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(value)));
}

bool EndsRecord(char c) {
    return c == UDPMD_RECORD_END || c == '\0';
}

}  // namespace

CUdpMDPackage::CUdpMDPackage() : m_bMalformed(false) {
    m_Text[0] = '\0';
}

CUdpMDPackage::~CUdpMDPackage() = default;

CUdpMDPackage* CUdpMDPackage::CreatePackage(int reserve) {
    CUdpMDPackage* package = new CUdpMDPackage();
    package->ConstructAllocate(UDPMD_PACKAGE_SIZE, reserve < 0 ? 0 : reserve);
    return package;
}

DWORD CUdpMDPackage::GetTID() {
    const char* data = Address();
    int length = Length();
    if (data == nullptr || length <= 0) return 0;
    // A window shorter than the prefix skips the login tests, so a 5-byte window starting with '`'
    // reads as market data.
    if (length >= UDPMD_LOGIN_PREFIX_LENGTH) {
        if (std::memcmp(data, kLoginPrefix, UDPMD_LOGIN_PREFIX_LENGTH) == 0) return UDPMD_TID_LOGIN;
        if (std::memcmp(data, kLoginRspPrefix, UDPMD_LOGIN_PREFIX_LENGTH) == 0)
            return UDPMD_TID_LOGIN_RSP;
    }
    if (data[0] == UDPMD_MARKET_DATA_MARK) return UDPMD_TID_DEPTH_MARKET_DATA;
    if (data[0] == UDPMD_FOR_QUOTE_MARK) return UDPMD_TID_FOR_QUOTE_RSP;
    return 0;
}

DWORD CUdpMDPackage::GetTCPSessionID() {
    if (GetTID() != UDPMD_TID_LOGIN) return 0;
    const char* data = Address();
    int length = Length();
    int n = 0;
    // Copies at most UDPMD_MAX_NUMBER_FIELD bytes up to the record end; e.g. the prefix followed
    // by "42~" yields 42. This overwrites the text of the last field read.
    for (int i = UDPMD_LOGIN_PREFIX_LENGTH;
         i < length && !EndsRecord(data[i]) && n < UDPMD_MAX_NUMBER_FIELD; i++)
        m_Text[n++] = data[i];
    m_Text[n] = '\0';
    return static_cast<DWORD>(std::strtol(m_Text, nullptr, 10));
}

// ---- writers

bool CUdpMDPackage::beginRecord(char mark) {
    CPackageBuffer* buffer = GetPackageBuffer();
    // The window becomes the mark alone, with a zero after it, and the field writers grow it from
    // there.
    if (buffer == nullptr || buffer->Length() < 3) return false;
    char* start = buffer->Data();
    start[0] = mark;
    start[1] = '\0';
    SetData(start, 1);
    return true;
}

bool CUdpMDPackage::appendField(const char* text, int length) {
    char* limit = GetGrowLimit();
    char* tail = GetTail();
    // The field, its '^' and the zero after it.
    if (limit == nullptr || length < 0 || limit - tail < static_cast<long>(length) + 2)
        return false;
    std::memcpy(tail, text, static_cast<size_t>(length));
    tail[length] = UDPMD_FIELD_END;
    tail[length + 1] = '\0';
    // The tail stops on the zero, so the next field overwrites it; e.g. with the tail at 10,
    // "12.500" fills 10 to 15, the '^' goes at 16, the zero at 17, and the next tail is 17.
    SetTail(tail + length + 1);
    return true;
}

int CUdpMDPackage::endRecord() {
    char* limit = GetGrowLimit();
    char* tail = GetTail();
    if (limit == nullptr || limit - tail < 2) return -1;
    tail[0] = UDPMD_RECORD_END;
    tail[1] = '\0';
    SetTail(tail + 1);
    return Length();
}

int CUdpMDPackage::makeLogin(const char* prefix, DWORD sessionId) {
    // Room for the 11-byte prefix, up to 11 characters of "%d", the '~' and the zero; e.g. session
    // 42 gives a 14-byte record.
    char text[UDPMD_LOGIN_PREFIX_LENGTH + 16];
    int n = std::snprintf(text, sizeof(text), "%s%d%c", prefix, static_cast<int>(sessionId),
                          UDPMD_RECORD_END);
    CPackageBuffer* buffer = GetPackageBuffer();
    if (buffer == nullptr || n < 0 || buffer->Length() < n + 1) return -1;
    // Copies n+1 bytes so a zero follows the record, while the window is only the n bytes before
    // it.
    std::memcpy(buffer->Data(), text, static_cast<size_t>(n) + 1);
    SetData(buffer->Data(), n);
    return n;
}

int CUdpMDPackage::makeUserLogin(const DWORD& sessionId) {
    return makeLogin(kLoginPrefix, sessionId);
}

int CUdpMDPackage::makeRspUserLogin(const DWORD& sessionId) {
    return makeLogin(kLoginRspPrefix, sessionId);
}

int CUdpMDPackage::setLongField(const DWORD& value) {
    char text[16];
    // The value goes out as a signed int, and the readers' Low32 brings back the same 32 bits.
    int n = std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    return appendField(text, n) ? 0 : -1;
}

int CUdpMDPackage::setDoubleField(const double& value) {
    // NaN and values at or above DBL_MAX, positive infinity included, are written as the single
    // no-value byte.
    if (std::isnan(value) || value >= DBL_MAX) {
        const char marker = static_cast<char>(UDPMD_NO_VALUE);
        return appendField(&marker, 1) ? 0 : -1;
    }
    // "%.3f" of the largest doubles runs to 300 characters and more; the readers take at most
    // UDPMD_MAX_NUMBER_FIELD, so such a value cannot be carried.
    char text[UDPMD_MAX_NUMBER_FIELD + 1];
    int n = std::snprintf(text, sizeof(text), "%.3f", value);
    // snprintf returns the untruncated length, so a value such as 1e70, 75 characters with its
    // three decimals, is refused rather than cut.
    if (n < 0 || n > UDPMD_MAX_NUMBER_FIELD) return -1;
    return appendField(text, n) ? 0 : -1;
}

int CUdpMDPackage::setStringField(const char* text) {
    return setStringField(text, UDPMD_MAX_TEXT_FIELD);
}

int CUdpMDPackage::setStringField(const char* text, int maxLength) {
    if (text == nullptr) text = "";
    if (maxLength < 0) maxLength = 0;
    // strnlen stops at maxLength, so a member filled to its last byte without a zero is still
    // bounded.
    size_t length = strnlen(text, static_cast<size_t>(maxLength));
    if (length > static_cast<size_t>(UDPMD_MAX_TEXT_FIELD)) return -1;
    // A leading 0xFF is the no-value marker, and a '^' or '~' inside the text would split the
    // field or end the record.
    if (length > 0 && static_cast<unsigned char>(text[0]) == UDPMD_NO_VALUE) return -1;
    if (std::memchr(text, UDPMD_FIELD_END, length) != nullptr ||
        std::memchr(text, UDPMD_RECORD_END, length) != nullptr)
        return -1;
    return appendField(text, static_cast<int>(length)) ? 0 : -1;
}

// One less than the member's size, leaving its last byte for the zero; e.g. a 9-byte member
// carries at most 8 characters.
#define UDPMD_TEXT(member) setStringField(member, static_cast<int>(sizeof(member)) - 1)

int CUdpMDPackage::makeMarketData(const DWORD& sequence, CMOXDepthMarketDataField* r) {
    if (r == nullptr || !beginRecord(UDPMD_MARKET_DATA_MARK)) return -1;
    // Each setter returns 0 or -1, so the OR becomes -1 once any field fails; the later fields are
    // still appended, but the record is never ended.
    int failed = 0;
    failed |= setLongField(sequence);
    failed |= UDPMD_TEXT(r->InstrumentID);
    failed |= setDoubleField(r->LastPrice);
    failed |= setDoubleField(r->PreSettlementPrice);
    failed |= setDoubleField(r->PreClosePrice);
    failed |= setDoubleField(r->PreOpenInterest);
    failed |= setDoubleField(r->OpenPrice);
    failed |= setDoubleField(r->HighestPrice);
    failed |= setDoubleField(r->LowestPrice);
    failed |= setLongField(static_cast<DWORD>(r->Volume));
    failed |= setDoubleField(r->Turnover);
    failed |= setDoubleField(r->OpenInterest);
    failed |= setDoubleField(r->ClosePrice);
    failed |= setDoubleField(r->SettlementPrice);
    failed |= UDPMD_TEXT(r->UpdateTime);
    failed |= setLongField(static_cast<DWORD>(r->UpdateMillisec));
    failed |= setDoubleField(r->BidPrice1);
    failed |= setLongField(static_cast<DWORD>(r->BidVolume1));
    failed |= setDoubleField(r->AskPrice1);
    failed |= setLongField(static_cast<DWORD>(r->AskVolume1));
    failed |= UDPMD_TEXT(r->ExchangeID);
    failed |= setDoubleField(r->UpperLimitPrice);
    failed |= setDoubleField(r->LowerLimitPrice);
    failed |= setDoubleField(r->PreDelta);
    failed |= setDoubleField(r->CurrDelta);
    failed |= UDPMD_TEXT(r->ActionDay);
    if (failed != 0) return -1;
    return endRecord();
}

int CUdpMDPackage::makeForQuoteRsp(CMOXForQuoteRspField* r) {
    if (r == nullptr || !beginRecord(UDPMD_FOR_QUOTE_MARK)) return -1;
    int failed = 0;
    failed |= UDPMD_TEXT(r->TradingDay);
    failed |= UDPMD_TEXT(r->InstrumentID);
    failed |= UDPMD_TEXT(r->ForQuoteSysID);
    failed |= UDPMD_TEXT(r->ForQuoteTime);
    failed |= UDPMD_TEXT(r->ActionDay);
    failed |= UDPMD_TEXT(r->ExchangeID);
    if (failed != 0) return -1;
    return endRecord();
}

#undef UDPMD_TEXT

// ---- readers

int CUdpMDPackage::scanField(int& pos, int limit) {
    const char* data = Address();
    int length = data != nullptr ? Length() : 0;
    // An out-of-range pos moves to the window's end, where every field reads as empty.
    if (pos < 0 || pos > length) pos = length;
    int end = pos;
    while (end < length && data[end] != UDPMD_FIELD_END && !EndsRecord(data[end])) end++;
    bool closed = end < length && data[end] == UDPMD_FIELD_END;
    int count = end - pos;
    m_Text[0] = '\0';
    if (count > limit) {
        m_bMalformed = true;
        // A too-long field is still skipped, past its '^' when it has one, so the fields after it
        // stay aligned.
        pos = closed ? end + 1 : end;
        return -1;
    }
    // Example: in "`5^AB~" from pos 1, the first field is "5" and pos moves to 3; "AB" is ended by
    // '~' with no '^', so it reads as empty and pos stays on the '~'.
    if (!closed) {
        // Cut off by the record's end: empty, and every later field too.
        pos = end;
        return 0;
    }
    std::memcpy(m_Text, data + pos, static_cast<size_t>(count));
    m_Text[count] = '\0';
    pos = end + 1;
    return count;
}

const char* CUdpMDPackage::getFieldAsString(int& pos) {
    // The -1 of a too-long field is not passed on: m_Text is then empty, and only the malformed
    // flag records it.
    scanField(pos, UDPMD_MAX_TEXT_FIELD);
    return m_Text;
}

bool CUdpMDPackage::skipNoValue(int& pos) {
    const char* data = Address();
    int length = data != nullptr ? Length() : 0;
    if (pos < 0 || pos >= length || static_cast<unsigned char>(data[pos]) != UDPMD_NO_VALUE)
        return false;
    pos++;
    if (pos < length && data[pos] == UDPMD_FIELD_END) pos++;
    return true;
}

long long CUdpMDPackage::getFieldAsLong(int& pos) {
    if (skipNoValue(pos)) return LLONG_MAX;
    if (scanField(pos, UDPMD_MAX_NUMBER_FIELD) <= 0) return 0;
    return std::strtol(m_Text, nullptr, 10);
}

double CUdpMDPackage::getFieldAsDouble(int& pos) {
    if (skipNoValue(pos)) return DBL_MAX;
    if (scanField(pos, UDPMD_MAX_NUMBER_FIELD) <= 0) return 0.0;
    return std::strtod(m_Text, nullptr);
}

double CUdpMDPackage::readPrice(int& pos) {
    double value = getFieldAsDouble(pos);
    // E.g. "%.3f" writes -0.0001 as "-0.000", which strtod reads as -0.0, and this returns +0.0.
    if (value > -kZeroBound && value < kZeroBound) return 0.0;
    return value;
}

#define UDPMD_COPY(member) CopyTerminated(member, getFieldAsString(pos))

int CUdpMDPackage::getMarketData(DWORD& sequence, CMOXDepthMarketDataField* r) {
    m_bMalformed = false;
    // Position 1 skips the mark byte; r is used without a null test, so it must point to a record.
    int pos = 1;
    // Fields are read in makeMarketData's order, and all of them are read even after one is
    // malformed; the flag decides the result.
    sequence = static_cast<DWORD>(Low32(getFieldAsLong(pos)));
    UDPMD_COPY(r->InstrumentID);
    r->LastPrice = readPrice(pos);
    r->PreSettlementPrice = readPrice(pos);
    r->PreClosePrice = readPrice(pos);
    r->PreOpenInterest = readPrice(pos);
    r->OpenPrice = readPrice(pos);
    r->HighestPrice = readPrice(pos);
    r->LowestPrice = readPrice(pos);
    r->Volume = Low32(getFieldAsLong(pos));
    r->Turnover = readPrice(pos);
    r->OpenInterest = readPrice(pos);
    r->ClosePrice = readPrice(pos);
    r->SettlementPrice = readPrice(pos);
    UDPMD_COPY(r->UpdateTime);
    r->UpdateMillisec = Low32(getFieldAsLong(pos));
    r->BidPrice1 = readPrice(pos);
    r->BidVolume1 = Low32(getFieldAsLong(pos));
    r->AskPrice1 = readPrice(pos);
    r->AskVolume1 = Low32(getFieldAsLong(pos));
    UDPMD_COPY(r->ExchangeID);
    r->UpperLimitPrice = readPrice(pos);
    r->LowerLimitPrice = readPrice(pos);
    r->PreDelta = readPrice(pos);
    r->CurrDelta = readPrice(pos);
    UDPMD_COPY(r->ActionDay);
    return m_bMalformed ? -1 : 0;
}

int CUdpMDPackage::getForQuoteRsp(CMOXForQuoteRspField* r) {
    m_bMalformed = false;
    int pos = 1;
    UDPMD_COPY(r->TradingDay);
    UDPMD_COPY(r->InstrumentID);
    UDPMD_COPY(r->ForQuoteSysID);
    UDPMD_COPY(r->ForQuoteTime);
    UDPMD_COPY(r->ActionDay);
    UDPMD_COPY(r->ExchangeID);
    return m_bMalformed ? -1 : 0;
}

#undef UDPMD_COPY
