// CUdpMDPackage: one text record of the UDP market-data protocol, written and read here and
// nowhere else. The package's window is the record (one datagram). The writers build records at
// the start of the package's buffer; the readers decode the window, so a datagram held elsewhere
// is decoded by pointing a package at it (SetData).
//
// Record kinds, by their first bytes (GetTID):
//   "`0x00003000" <id> "~"   login request (client to server)     0x3000
//   "`0x00003001" <id> "~"   login response (server to client)    0x3001
//   "`" fields "~"          depth market data                    0xF101
//   "#" fields "~"          for-quote response                   0xF102
//   anything else                                                0
// <id> is the 32-bit TCP session identifier in signed decimal ("%d"). The login prefixes are 11
// bytes and are tested first, as both begin with '`' (0x60).
//
// A field is its text followed by '^'; the record ends with '~' (a zero byte or the end of the
// datagram also end it). Field encodings:
//   integer        "%d" of the 32-bit value (signed decimal)
//   floating point the byte 0xFF ("no value") for NaN or values not below the largest finite
//                  double; otherwise "%.3f"
//   text           the characters up to the terminating zero; nothing is escaped, so a text with
//                  '^' or '~', or starting with 0xFF, cannot be carried (the writer refuses it)
//
// Depth market data after '`', 26 fields:
//    1 sequence number (integer, returned apart)  14 SettlementPrice      (float)
//    2 InstrumentID    (text, <= 80)              15 UpdateTime           (text, <= 8)
//    3 LastPrice       (float)                    16 UpdateMillisec       (integer)
//    4 PreSettlementPrice (float)                 17 BidPrice1            (float)
//    5 PreClosePrice   (float)                    18 BidVolume1           (integer)
//    6 PreOpenInterest (float)                    19 AskPrice1            (float)
//    7 OpenPrice       (float)                    20 AskVolume1           (integer)
//    8 HighestPrice    (float)                    21 ExchangeID           (text, <= 8)
//    9 LowestPrice     (float)                    22 UpperLimitPrice      (float)
//   10 Volume          (integer)                  23 LowerLimitPrice      (float)
//   11 Turnover        (float)                    24 PreDelta             (float)
//   12 OpenInterest    (float)                    25 CurrDelta            (float)
//   13 ClosePrice      (float)                    26 ActionDay            (text, <= 8)
// For-quote response after '#', 6 text fields: TradingDay (<= 8), InstrumentID (<= 80),
// ForQuoteSysID (<= 20), ForQuoteTime (<= 8), ActionDay (<= 8), ExchangeID (<= 8).
//
// Bounds: a numeric field holds at most UDPMD_MAX_NUMBER_FIELD characters and a text field at
// most UDPMD_MAX_TEXT_FIELD; a longer field makes the record malformed (the readers return -1
// and the record must be dropped). A text within the bound but longer than its member is cut to
// the member. Missing fields read as empty texts and zeros.
//
// Threads: a package is used by one thread at a time (the session's reactor thread for received
// records).
#ifndef QOMET_UDPMDPROTOCOL_UDPMDPACKAGE_H
#define QOMET_UDPMDPROTOCOL_UDPMDPACKAGE_H

#include "MoxData.h"
#include "QometMoxlDataType.h"
#include "datastruct/Package.h"

// Record kinds as GetTID reports them (the UDP protocol's own numbers, not package TIDs).
const DWORD UDPMD_TID_LOGIN = 0x3000;
const DWORD UDPMD_TID_LOGIN_RSP = 0x3001;
const DWORD UDPMD_TID_DEPTH_MARKET_DATA = 0xF101;
const DWORD UDPMD_TID_FOR_QUOTE_RSP = 0xF102;

const char UDPMD_FIELD_END = '^';
const char UDPMD_RECORD_END = '~';
const char UDPMD_MARKET_DATA_MARK = '`';
const char UDPMD_FOR_QUOTE_MARK = '#';
const unsigned char UDPMD_NO_VALUE = 0xFF;
const int UDPMD_LOGIN_PREFIX_LENGTH = 11;

// The longest numeric and text field the readers take (and the writers write).
const int UDPMD_MAX_NUMBER_FIELD = 63;
const int UDPMD_MAX_TEXT_FIELD = 511;

// The buffer size of CreatePackage.
const int UDPMD_PACKAGE_SIZE = 1024;

class CUdpMDPackage : public CPackage {
public:
    CUdpMDPackage();
    ~CUdpMDPackage() override;

    // The layer above the heartbeat layer takes identifier 2.
    DWORD GetActiveID() override { return 2; }
    int ValidPackage() override { return Length(); }
    int MakePackage() override { return 0; }

    // The record kind of the window (see the header).
    DWORD GetTID();
    // For a login request, the decimal number after its prefix; 0 for any other record.
    DWORD GetTCPSessionID();

    // Writers: each writes its record at the start of the buffer, sets the window to it and
    // returns its length; -1 (window unspecified) when the buffer is too small or a field cannot
    // be carried (a text with '^' or '~' or starting with 0xFF, a number longer than
    // UDPMD_MAX_NUMBER_FIELD characters). REQUIRES: the package holds a buffer.
    int makeUserLogin(const DWORD& sessionId);
    int makeRspUserLogin(const DWORD& sessionId);
    int makeMarketData(const DWORD& sequence, CMOXDepthMarketDataField* record);
    int makeForQuoteRsp(CMOXForQuoteRspField* record);

    // Append one encoded field and its '^' at the end of the window (a zero byte follows in the
    // buffer); 0, or -1 with the window unchanged when the field cannot be written.
    int setLongField(const DWORD& value);
    int setDoubleField(const double& value);
    int setStringField(const char* text);
    // The text up to its zero or maxLength characters, whichever comes first.
    int setStringField(const char* text, int maxLength);

    // Readers. pos counts bytes from the window's start and moves past the field's '^'; at a
    // record end ('~', a zero byte, the window's end) it stays there and the field is empty.
    // A field longer than its bound sets the malformed flag and reads as empty / 0.
    // The text (valid until the next read), "" when empty.
    const char* getFieldAsString(int& pos);
    // 0xFF: the largest 64-bit value; otherwise strtol of the text (0 when empty).
    long long getFieldAsLong(int& pos);
    // 0xFF: the largest finite double; otherwise strtod of the text (0.0 when empty).
    double getFieldAsDouble(int& pos);

    // Decode the window into the record's carried members (the others are not touched: the
    // caller clears the record first). Floating-point values of magnitude below 1e-9 become 0;
    // texts are cut to their member and zero-filled. 0, or -1 when a field was longer than its
    // bound: the record is malformed and must be dropped.
    int getMarketData(DWORD& sequence, CMOXDepthMarketDataField* record);
    int getForQuoteRsp(CMOXForQuoteRspField* record);

    // True once a field read since the last get*Data / getForQuoteRsp exceeded its bound.
    bool IsMalformed() const { return m_bMalformed; }

    // A new package (reference count 1) with a UDPMD_PACKAGE_SIZE-byte buffer after reserve.
    static CUdpMDPackage* CreatePackage(int reserve);

private:
    int makeLogin(const char* prefix, DWORD sessionId);
    // Starts a record of kind mark at the buffer's start; false without room.
    bool beginRecord(char mark);
    // Appends '~' and the zero after it; the record's length, or -1 without room.
    int endRecord();
    // Appends length bytes and '^'; false (nothing written) without room.
    bool appendField(const char* text, int length);
    // The field at pos copied (at most limit characters) into the text work area; its length,
    // or -1 when longer than limit (pos still moves past it).
    int scanField(int& pos, int limit);
    // At the 0xFF marker: moves pos past it and its '^' and returns true.
    bool skipNoValue(int& pos);
    double readPrice(int& pos);

    bool m_bMalformed;
    char m_Text[UDPMD_MAX_TEXT_FIELD + 1];
};

#endif
