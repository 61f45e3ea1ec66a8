/*
 * Implements the collector over m_queries. Each item source asks one host query and hands the raw
 * answer to a TerminalInfo parser, so the system calls and the parsing stay apart.
 * GetRealSystemInfo fills every item into zeroed buffers, joins the record and returns its mask.
 * GetSystemInfoUnAesEncode wraps that record in the RSA form, and GetSystemInfo adds the edition's
 * marker and the AES step, each layer calling the one below it. The free functions at the end run
 * each source on a temporary collector over SystemHostQueries().
 */
#include "clientdatacollect/linux/LinuxDataCollect.h"

#include <cstdio>
#include <cstring>

namespace {

// The shell commands. Fixed strings: nothing from outside reaches them.
constexpr const char* kProcessorCommand = "dmidecode -t 4 | grep ID";
// ParseSystemSerial takes the first "Serial Number:" line that grep passes on.
constexpr const char* kSystemSerialCommand = "dmidecode -t 1 | grep \"Serial Number\"";
constexpr const char* kDiskSerialCommand = "lshw -class disk|grep serial";

// Copies text into out of capacity bytes, cut to capacity - 1 characters.
void CopyCut(const std::string& text, char* out, size_t capacity) {
    // "%s" keeps text from being read as a format and always terminates when capacity is above 0.
    std::snprintf(out, capacity, "%s", text.c_str());
}

}  // namespace

void CTerminalInfoCollector::GetLinuxSysTime(char* out) const {
    FormatLocalTime(m_queries.LocalTime(), out);
}

int CTerminalInfoCollector::GetLocalMacInfo(char* mac1, char* mac2, char* ip1, char* ip2) const {
    std::vector<TInterfaceEntry> entries;
    // SelectInterfaces scans from the last entry and returns -1 at the first entry whose queries
    // failed. Any pair already written stays.
    if (m_queries.InterfaceList(&entries) != 0) return -1;
    return SelectInterfaces(entries, mac1, mac2, ip1, ip2);
}

void CTerminalInfoCollector::GetDeviceNameAndOsVersion(char* host, char* release) const {
    std::string node, kernel;
    // On failure host and release keep their zeroed contents, which AssembleRecord flags in the
    // mask.
    if (!m_queries.NodeAndRelease(&node, &kernel)) return;
    CopyCut(node, host, kNameItemBytes);
    CopyCut(kernel, release, kNameItemBytes);
}

void CTerminalInfoCollector::GetDiskSerial(char* out) const {
    unsigned char identity[kDriveIdentityBytes] = {};
    // Each later source runs only while out is still empty, so out must arrive zeroed. An identity
    // block whose serial field starts with NUL falls through to the SCSI inquiry.
    if (m_queries.DriveIdentity(identity)) ParseIdentitySerial(identity, out);
    if (out[0] == '\0') GetScsiTypeHardDiskID(out);
    if (out[0] == '\0') GetDiskSerialBylshw(out);
}

int CTerminalInfoCollector::GetScsiTypeHardDiskID(char* out) const {
    unsigned char page[kUnitSerialPageBytes] = {};
    const int received = m_queries.UnitSerialPage(page);
    if (received < 0) return -1;
    // received bounds the parse: the length is min(page[3], received - 4).
    return ParseUnitSerialPage(page, static_cast<size_t>(received), out);
}

void CTerminalInfoCollector::GetDiskSerialBylshw(char* out) const {
    char output[kLshwOutputBytes] = {};
    m_queries.RunCommand(kDiskSerialCommand, output, sizeof(output));
    ParseLshwDiskSerial(output, out, kDiskItemBytes);
}

void CTerminalInfoCollector::GetCpuSerial(char* out) const {
    char output[kDmidecodeOutputBytes] = {};
    m_queries.RunCommand(kProcessorCommand, output, sizeof(output));
    // Blanks are dropped, so "ID: AB CD" yields "ABCD".
    ParseProcessorId(output, out, kNameItemBytes);
}

void CTerminalInfoCollector::GetBIOSSerial(char* out) const {
    char output[kDmidecodeOutputBytes] = {};
    m_queries.RunCommand(kSystemSerialCommand, output, sizeof(output));
    // The value stops at its first blank, so only a serial's first word is kept.
    ParseSystemSerial(output, out, kNameItemBytes);
}

int CTerminalInfoCollector::GetRealSystemInfo(char* out, int& length) const {
    TTerminalItems items{};
    GetLinuxSysTime(items.time);
    // The return value is ignored; empty items are marked later through the mask.
    GetLocalMacInfo(items.mac1, items.mac2, items.ip1, items.ip2);  // what was found counts
    GetDeviceNameAndOsVersion(items.host, items.release);
    GetDiskSerial(items.disk);
    GetCpuSerial(items.cpu);
    GetBIOSSerial(items.bios);

    char record[kRecordBufferBytes];
    const int mask = AssembleRecord(items, record);
    length = static_cast<int>(std::strlen(record));
    // The copy includes the NUL; out must hold kRecordBufferBytes.
    std::memcpy(out, record, static_cast<size_t>(length) + 1);
    return mask;
}

int CTerminalInfoCollector::GetSystemInfoUnAesEncode(const TCollectEdition& edition, char* out,
                                                     int& length) const {
    char record[kRecordBufferBytes] = {};
    int recordLength = 0;
    const int mask = GetRealSystemInfo(record, recordLength);
    // MaskRecordForPrint shows the first two items and prints "***" for each non-empty later one.
    if (edition.printsRecord)
        std::printf("\n client data : %s\n", MaskRecordForPrint(record).c_str());

    unsigned char form[kFormBytes] = {};
    // The clock is read again for the header, so across a second boundary it can differ from the
    // record's time.
    length = BuildSystemInfoForm(record, recordLength, mask, m_queries.LocalTime(), m_rsa, form);
    std::memcpy(out, form, static_cast<size_t>(length));
    return mask;
}

int CTerminalInfoCollector::GetSystemInfo(const TCollectEdition& edition, char* out,
                                          int& length) const {
    // Sized to kRelayWorkBytes to leave room for the marker byte that SealRelayForm appends at
    // formLength and then encrypts in place.
    unsigned char work[kRelayWorkBytes] = {};
    int formLength = 0;
    const int mask = GetSystemInfoUnAesEncode(edition, reinterpret_cast<char*>(work), formLength);
    length = SealRelayForm(work, formLength, edition.marker);
    std::memcpy(out, work, static_cast<size_t>(length));
    return mask;
}

void GetLinuxSysTime(char* out) {
    // Each wrapper builds a collector that holds only a reference and the default RSA function.
    CTerminalInfoCollector(SystemHostQueries()).GetLinuxSysTime(out);
}

int getLocalMacInfo(char* mac1, char* mac2, char* ip1, char* ip2) {
    return CTerminalInfoCollector(SystemHostQueries()).GetLocalMacInfo(mac1, mac2, ip1, ip2);
}

void GetDeviceNameAndOsVersion(char* host, char* release) {
    CTerminalInfoCollector(SystemHostQueries()).GetDeviceNameAndOsVersion(host, release);
}

void GetCpuSerial(char* out) {
    CTerminalInfoCollector(SystemHostQueries()).GetCpuSerial(out);
}

void GetBIOSSerial(char* out) {
    CTerminalInfoCollector(SystemHostQueries()).GetBIOSSerial(out);
}

void GetDiskSerialBylshw(char* out) {
    CTerminalInfoCollector(SystemHostQueries()).GetDiskSerialBylshw(out);
}

int GetScsiTypeHardDiskID(char* out) {
    return CTerminalInfoCollector(SystemHostQueries()).GetScsiTypeHardDiskID(out);
}
