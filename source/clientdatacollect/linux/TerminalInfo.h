// The terminal-information record and its encrypted forms: the eleven items, how each is
// normalised and cut, how the values are taken from command outputs, drive pages and interface
// lists, and the byte layouts of the forms. Nothing here asks the system (HostQueries.h does),
// so every rule can be checked on fixed inputs. Stateless; any thread may call.
//
// Plain record: the items joined by "@" (none behind the last), NUL-terminated, built in a
// zeroed kRecordBufferBytes buffer and at most kMaxRecordLength characters long:
//
//   2 @ time @ ip1 @ ip2 @ mac1 @ mac2 @ host @ release @ disk @ cpu @ bios
//
// 264-byte form:                          265-byte relay form:
//   +0   0x01                               +0    bytes 0..15 of the 264-byte form, enciphered
//   +1   '0' (mask 0) or '3'                      as one AES-128-ECB block (collection key)
//   +2   year - 2000, month, day,           +16   bytes 16..263 of the 264-byte form
//        hour, minute, second (6 bytes)     +264  marker byte, plain ('P' or 'T')
//   +8   RSA-2048 block of the record
#ifndef QOMET_CLIENTDATACOLLECT_LINUX_TERMINALINFO_H
#define QOMET_CLIENTDATACOLLECT_LINUX_TERMINALINFO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "handshake/dataCollectKey.h"

// The record's format version, its first item.
constexpr const char* C_LIN_VER = "2";

constexpr int kRecordBufferBytes = 256;
constexpr int kMaxRecordLength = 188;

// Buffers of the item sources; each source writes at most one character less.
constexpr size_t kTimeItemBytes = 20;
constexpr size_t kAddressItemBytes = 40;
constexpr size_t kHardwareItemBytes = 30;
constexpr size_t kNameItemBytes = 50;  // host name, kernel release, processor, system serial
constexpr size_t kDiskItemBytes = 256;

// Status mask: the bit of an item is set when the item is empty after normalisation. The
// second address and second hardware address have no bit; 0x1 is never set.
constexpr int kMaskTime = 0x2;
constexpr int kMaskAddress = 0x4;
constexpr int kMaskHardwareAddress = 0x8;
constexpr int kMaskHostName = 0x10;
constexpr int kMaskKernelRelease = 0x20;
constexpr int kMaskDiskSerial = 0x40;
constexpr int kMaskProcessorId = 0x80;
constexpr int kMaskSystemSerial = 0x100;

// The raw item buffers as the sources fill them; value-initialise to get the zeroed buffers the
// sources expect.
struct TTerminalItems {
    char time[kTimeItemBytes];
    char ip1[kAddressItemBytes];
    char ip2[kAddressItemBytes];
    char mac1[kHardwareItemBytes];
    char mac2[kHardwareItemBytes];
    char host[kNameItemBytes];
    char release[kNameItemBytes];
    char disk[kDiskItemBytes];
    char cpu[kNameItemBytes];
    char bios[kNameItemBytes];
};

// Normalises the text in the first `scanned` bytes of buffer (it ends at the first NUL): leading
// and trailing blanks dropped, each inner run of blanks made one blank; then cuts it to `cut`
// characters.
std::string NormaliseItem(const char* buffer, size_t scanned, size_t cut);

// Normalises and cuts every item, joins them into record (kRecordBufferBytes, zeroed here) and
// returns the status mask.
int AssembleRecord(const TTerminalItems& items, char* record);

// Writes t as "YYYY-MM-DD HH:MM:SS" into out (kTimeItemBytes).
void FormatLocalTime(const std::tm& t, char* out);

// One entry of the kernel's IPv4 interface list with the outcome of its flag, hardware-address
// and address queries (queried is false when any of the three failed).
struct TInterfaceEntry {
    std::string name;
    bool queried = false;
    uint32_t address = 0;  // IPv4, network byte order
    unsigned char hardware[6] = {};
};

// Picks the first two usable entries, walking the list from its last entry to its first: an entry
// whose address is 0.0.0.0 or 127.0.0.1 or whose hardware address is all zero is skipped. The
// first kept goes to mac1/ip1 (12 lower-case hexadecimal digits, dotted address), the second to
// mac2/ip2. An entry whose queries failed ends the walk with -1, keeping what was found; else 0.
// mac1 and mac2 hold kHardwareItemBytes, ip1 and ip2 kAddressItemBytes.
int SelectInterfaces(const std::vector<TInterfaceEntry>& entries, char* mac1, char* mac2, char* ip1,
                     char* ip2);

// Values taken from command output (text, NUL-terminated): the text behind the first occurrence
// of the label, up to the end of its line. Each writes at most capacity - 1 characters and a NUL;
// out stays untouched when the label is missing.
//   ParseProcessorId:  "ID:" label, every blank of the value left out ("dmidecode -t 4").
//   ParseSystemSerial: "Serial Number:" label and one blank, value up to the first blank
//                      ("dmidecode -t 1").
//   ParseLshwDiskSerial: "serial:" label, every blank left out ("lshw -class disk").
void ParseProcessorId(const char* output, char* out, size_t capacity);
void ParseSystemSerial(const char* output, char* out, size_t capacity);
void ParseLshwDiskSerial(const char* output, char* out, size_t capacity);

// The drive identity block (kDriveIdentityBytes, as HDIO_GET_IDENTITY fills it) carries the
// serial number in its kIdentitySerialBytes bytes at offset kIdentitySerialOffset, NUL-padded or
// not. Copies them, as far as the first NUL, into out (kDiskItemBytes).
constexpr size_t kDriveIdentityBytes = 512;
constexpr size_t kIdentitySerialOffset = 20;
constexpr size_t kIdentitySerialBytes = 20;
void ParseIdentitySerial(const unsigned char* identity, char* out);

// The unit serial number page of a SCSI INQUIRY (vital product data page 0x80), received bytes
// of it at page: byte 3 is the page length, the serial number follows from byte 4. Copies as much
// of it as was received into out (kDiskItemBytes) and NUL-terminates. -1 when fewer than 4 bytes
// came back, else 0.
constexpr size_t kUnitSerialPageBytes = 255;
int ParseUnitSerialPage(const unsigned char* page, size_t received, char* out);

// The form sizes.
constexpr int kFormHeaderBytes = 8;
constexpr int kFormBytes = kFormHeaderBytes + kCollectRsaBytes;  // 264
constexpr int kRelayFormBytes = kFormBytes + 1;                  // 265
constexpr int kRelayWorkBytes = 280;

// The RSA step of the form; RSA_EncodeCollectData in the libraries.
using CollectRsaFunction = int (*)(const unsigned char* in, unsigned int length, unsigned char* out,
                                   unsigned int* outLength, int keyIndex);

// Writes the 264-byte form of record (recordLength characters) into out (kFormBytes): header from
// mask and now, then the RSA block of the record's first kCollectMaxPayload characters at most.
// Returns the form's length: kFormBytes, or kFormHeaderBytes alone when the RSA step fails.
int BuildSystemInfoForm(const char* record, int recordLength, int mask, const std::tm& now,
                        CollectRsaFunction rsa, unsigned char* out);

// Turns the form of formLength bytes (kFormHeaderBytes..kFormBytes) at work (kRelayWorkBytes) into
// the relay form in place: the marker directly behind the form, the first block enciphered.
// Returns the relay form's length, formLength + 1.
int SealRelayForm(unsigned char* work, int formLength, char marker);

// The record as the market-data library's diagnostic line shows it: the format version and the
// time as they are, every other present item replaced by "***", empty items left empty, so the
// line tells which items were collected without showing addresses, names or serial numbers.
std::string MaskRecordForPrint(const char* record);

#endif
