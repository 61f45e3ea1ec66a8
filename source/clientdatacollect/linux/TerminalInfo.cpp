#include "clientdatacollect/linux/TerminalInfo.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ';
}
bool IsLineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// Appends text and, unless it is the last item, the separator.
void AppendItem(std::string* record, const std::string& text, bool last = false) {
    *record += text;
    if (!last) *record += '@';
}

// Normalises one item, records its mask bit when it came out empty.
std::string Item(const char* buffer, size_t scanned, size_t cut, int bit, int* mask) {
    std::string text = NormaliseItem(buffer, scanned, cut);
    if (text.empty()) *mask |= bit;
    return text;
}

// Copies the rest of the line behind label's first occurrence into out: with dropBlanks every
// blank is left out, otherwise the value stops at the first blank.
void TakeLabelled(const char* output, const char* label, bool dropBlanks, char* out,
                  size_t capacity) {
    if (output == nullptr || capacity == 0) return;
    const char* p = std::strstr(output, label);
    if (p == nullptr) return;
    p += std::strlen(label);
    size_t n = 0;
    for (; !IsLineEnd(*p); ++p) {
        if (IsBlank(*p)) {
            if (dropBlanks) continue;
            break;
        }
        if (n + 1 < capacity) out[n++] = *p;
    }
    out[n] = '\0';
}

}  // namespace

std::string NormaliseItem(const char* buffer, size_t scanned, size_t cut) {
    const size_t end = std::find(buffer, buffer + scanned, '\0') - buffer;
    std::string text;
    bool pendingBlank = false;
    for (size_t i = 0; i < end; ++i) {
        if (IsBlank(buffer[i])) {
            pendingBlank = !text.empty();
            continue;
        }
        if (pendingBlank) text += ' ';
        pendingBlank = false;
        text += buffer[i];
    }
    if (text.size() > cut) text.resize(cut);
    return text;
}

int AssembleRecord(const TTerminalItems& items, char* record) {
    int mask = 0;
    std::string text;
    AppendItem(&text, C_LIN_VER);
    AppendItem(&text, Item(items.time, kTimeItemBytes, 19, kMaskTime, &mask));
    AppendItem(&text, Item(items.ip1, kAddressItemBytes, 39, kMaskAddress, &mask));
    AppendItem(&text, Item(items.ip2, kAddressItemBytes, 39, 0, &mask));
    AppendItem(&text, Item(items.mac1, kHardwareItemBytes, 12, kMaskHardwareAddress, &mask));
    AppendItem(&text, Item(items.mac2, kHardwareItemBytes, 12, 0, &mask));
    AppendItem(&text, Item(items.host, kNameItemBytes, 9, kMaskHostName, &mask));
    AppendItem(&text, Item(items.release, kNameItemBytes, 5, kMaskKernelRelease, &mask));
    AppendItem(&text, Item(items.disk, kDiskItemBytes - 1, 16, kMaskDiskSerial, &mask));
    AppendItem(&text, Item(items.cpu, kNameItemBytes, 16, kMaskProcessorId, &mask));
    AppendItem(&text, Item(items.bios, kNameItemBytes, 10, kMaskSystemSerial, &mask), true);
    static_assert(kMaxRecordLength < kRecordBufferBytes, "the record and its NUL fit the buffer");
    std::memset(record, 0, kRecordBufferBytes);
    std::memcpy(record, text.data(), std::min<size_t>(text.size(), kMaxRecordLength));
    return mask;
}

void FormatLocalTime(const std::tm& t, char* out) {
    // Formatted in full first; a year of more than four digits is then cut with the rest.
    char text[80];
    const int n = std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const size_t length = std::min<size_t>(n < 0 ? 0 : static_cast<size_t>(n), kTimeItemBytes - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

int SelectInterfaces(const std::vector<TInterfaceEntry>& entries, char* mac1, char* mac2, char* ip1,
                     char* ip2) {
    int kept = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->queried) return -1;
        char mac[13];
        const unsigned char* h = it->hardware;
        std::snprintf(mac, sizeof(mac), "%02x%02x%02x%02x%02x%02x", h[0], h[1], h[2], h[3], h[4],
                      h[5]);
        in_addr address;
        address.s_addr = it->address;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, ip, sizeof(ip));
        if (std::strcmp(ip, "0.0.0.0") == 0 || std::strcmp(ip, "127.0.0.1") == 0 ||
            std::strcmp(mac, "000000000000") == 0)
            continue;
        std::snprintf(kept == 0 ? mac1 : mac2, kHardwareItemBytes, "%s", mac);
        std::snprintf(kept == 0 ? ip1 : ip2, kAddressItemBytes, "%s", ip);
        if (++kept == 2) return 0;
    }
    return 0;
}

void ParseProcessorId(const char* output, char* out, size_t capacity) {
    TakeLabelled(output, "ID:", true, out, capacity);
}

void ParseSystemSerial(const char* output, char* out, size_t capacity) {
    // The label is followed by one blank before the value. A line that ends at the label has no
    // value: the end of the line is not stepped over.
    if (output == nullptr) return;
    const char* p = std::strstr(output, "Serial Number:");
    if (p == nullptr) return;
    p += std::strlen("Serial Number:");
    if (!IsLineEnd(*p)) ++p;
    TakeLabelled(p, "", false, out, capacity);
}

void ParseLshwDiskSerial(const char* output, char* out, size_t capacity) {
    TakeLabelled(output, "serial:", true, out, capacity);
}

void ParseIdentitySerial(const unsigned char* identity, char* out) {
    const char* serial = reinterpret_cast<const char*>(identity + kIdentitySerialOffset);
    const size_t n = std::find(serial, serial + kIdentitySerialBytes, '\0') - serial;
    std::memcpy(out, serial, n);
    out[n] = '\0';
}

int ParseUnitSerialPage(const unsigned char* page, size_t received, char* out) {
    if (received < 4) return -1;
    const size_t length = std::min<size_t>(page[3], received - 4);
    static_assert(kUnitSerialPageBytes - 4 < kDiskItemBytes, "a whole page fits the disk item");
    std::memcpy(out, page + 4, length);
    out[length] = '\0';
    return 0;
}

int BuildSystemInfoForm(const char* record, int recordLength, int mask, const std::tm& now,
                        CollectRsaFunction rsa, unsigned char* out) {
    // A record longer than one PKCS #1 v1.5 block can carry is cut to what it takes, so that the
    // RSA step never fails on the record's length.
    const int carried = std::clamp(recordLength, 0, kCollectMaxPayload);
    unsigned char block[kCollectRsaBytes] = {};
    unsigned int blockLength = 0;  // stays 0 when the RSA step fails: the form is the header alone
    if (rsa(reinterpret_cast<const unsigned char*>(record), static_cast<unsigned int>(carried),
            block, &blockLength, 1) != 0 ||
        blockLength > static_cast<unsigned int>(kCollectRsaBytes))
        blockLength = 0;

    out[0] = 0x01;
    out[1] = mask == 0 ? '0' : '3';
    out[2] = static_cast<unsigned char>(now.tm_year + 1900 - 2000);
    out[3] = static_cast<unsigned char>(now.tm_mon + 1);
    out[4] = static_cast<unsigned char>(now.tm_mday);
    out[5] = static_cast<unsigned char>(now.tm_hour);
    out[6] = static_cast<unsigned char>(now.tm_min);
    out[7] = static_cast<unsigned char>(now.tm_sec);
    std::memcpy(out + kFormHeaderBytes, block, blockLength);
    return kFormHeaderBytes + static_cast<int>(blockLength);
}

int SealRelayForm(unsigned char* work, int formLength, char marker) {
    work[formLength] = static_cast<unsigned char>(marker);
    // The collection key is built in; its set-up cannot fail.
    (void)AES_EncodeCollectData(work);
    return formLength + 1;
}

std::string MaskRecordForPrint(const char* record) {
    std::string masked;
    int item = 0;
    const char* start = record;
    for (const char* p = record;; ++p) {
        if (*p != '@' && *p != '\0') continue;
        if (item < 2 || p == start)
            masked.append(start, p);
        else
            masked += "***";
        if (*p == '\0') break;
        masked += '@';
        start = p + 1;
        ++item;
    }
    return masked;
}
