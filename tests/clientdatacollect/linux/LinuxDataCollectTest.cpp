/*
 * Checks the Linux collector against a fake host and against the shell. CFakeHost answers each
 * CHostQueries call from public fields. TypicalHost sets a baseline, each row of kHosts changes
 * it, and GetRealSystemInfo must then give the expected '@'-separated record, its length and the
 * mask of missing items. CollectorFormTest uses the keys of FrontKeysTest to decrypt the relay and
 * plain forms that each edition builds, and checks their marker, printed line, header and
 * behaviour when RSA fails. The executeCMD test runs real commands to show what is appended and
 * what is refused.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontKeysTest.h"
#include "clientdatacollect/linux/LinuxDataCollect.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A host described by what its queries answer: the interface list, uname, the drives and the
// output of each shell command (a command missing from the map prints nothing, as a missing or
// refused program does once its output went through grep).
class CFakeHost : public CHostQueries {
public:
    // LocalTime returns this as it stands, so it becomes the record's time item; tm_year counts
    // from 1900 and tm_mon from 0, so TypicalHost's 3 is April.
    std::tm time{};
    // Any nonzero value makes InterfaceList fail and hand back an empty list, as in the "interface
    // list unavailable" row.
    int listResult = 0;
    std::vector<TInterfaceEntry> interfaces;
    bool unameWorks = true;
    std::string node, release;
    bool hasIdentity = false;
    // Copied out whole only when hasIdentity is set; it starts as zeros, so a row writes just the
    // serial bytes it needs.
    Bytes identity = Bytes(kDriveIdentityBytes, 0);
    // -1 models a failed SCSI inquiry and copies nothing; any other value copies the page and is
    // returned as the received count.
    int pageReceived = -1;
    Bytes page = Bytes(kUnitSerialPageBytes, 0);
    std::map<std::string, std::string> outputs;

    std::tm LocalTime() const override { return time; }
    int InterfaceList(std::vector<TInterfaceEntry>* entries) const override {
        *entries = listResult == 0 ? interfaces : std::vector<TInterfaceEntry>{};
        return listResult;
    }
    bool NodeAndRelease(std::string* n, std::string* r) const override {
        if (!unameWorks) return false;
        *n = node;
        *r = release;
        return true;
    }
    bool DriveIdentity(unsigned char* out) const override {
        if (!hasIdentity) return false;
        std::memcpy(out, identity.data(), kDriveIdentityBytes);
        return true;
    }
    int UnitSerialPage(unsigned char* out) const override {
        if (pageReceived >= 0) std::memcpy(out, page.data(), kUnitSerialPageBytes);
        return pageReceived;
    }
    // Lookup is by exact command text; for an unknown command out is left as it was, and snprintf
    // bounds the copy to capacity and terminates it.
    void RunCommand(const char* command, char* out, size_t capacity) const override {
        auto it = outputs.find(command);
        if (it != outputs.end()) std::snprintf(out, capacity, "%s", it->second.c_str());
    }
};

// The address is parsed with inet_pton and kept as s_addr, in network byte order. Only the first 6
// bytes of hardware are copied, so the vector must hold at least 6. Passing queried false models
// an interface whose own query failed.
TInterfaceEntry Interface(const char* name, const char* address, Bytes hardware,
                          bool queried = true) {
    TInterfaceEntry entry;
    entry.name = name;
    entry.queried = queried;
    in_addr a{};
    inet_pton(AF_INET, address, &a);
    entry.address = a.s_addr;
    std::memcpy(entry.hardware, hardware.data(), 6);
    return entry;
}

const Bytes kZeroMac = {0, 0, 0, 0, 0, 0};
// The loopback's hardware address is all zero, so it is never a usable interface.
const TInterfaceEntry kLoopback = Interface("lo", "127.0.0.1", kZeroMac);
const TInterfaceEntry kEth0 = Interface("eth0", "192.0.2.7", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
const TInterfaceEntry kEth1 =
    Interface("eth1", "198.51.100.9", {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01});
const TInterfaceEntry kEth2 =
    Interface("eth2", "203.0.113.1", {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54});

// These must match the collector's command text character for character, because RunCommand finds
// outputs by exact string.
const char* const kCpuCommand = "dmidecode -t 4 | grep ID";
const char* const kBiosCommand = "dmidecode -t 1 | grep \"Serial Number\"";
const char* const kLshwCommand = "lshw -class disk|grep serial";

// The host that every row of the table starts from: one usable interface beside the loopback,
// no drive that answers the ioctls, the disk serial from lshw.
CFakeHost TypicalHost() {
    CFakeHost host;
    host.time.tm_year = 2024 - 1900;
    host.time.tm_mon = 3;
    host.time.tm_mday = 19;
    host.time.tm_hour = 9;
    host.time.tm_min = 30;
    host.time.tm_sec = 5;
    host.interfaces = {kLoopback, kEth0};
    host.node = "trader01";
    host.release = "6.1.0-18-amd64";
    // The processor ID reaches the record as "57060500FFFBEBBF", with its spaces dropped. The lshw
    // serial "S3Z9 NB0K 123456AB7" reaches it as "S3Z9NB0K123456AB": spaces dropped and the 17th
    // character cut.
    host.outputs[kCpuCommand] = "\tID: 57 06 05 00 FF FB EB BF\n";
    host.outputs[kBiosCommand] = "\tSerial Number: CZC1234XYZ\n";
    host.outputs[kLshwCommand] = "          serial: S3Z9 NB0K 123456AB7\n";
    return host;
}

struct HostCase {
    const char* name;
    std::function<void(CFakeHost&)> change;
    // The expected text after the fixed version item and time item that every row shares.
    const char* record;  // behind "2@2024-04-19 09:30:05@"
    int mask;
};

const HostCase kHosts[] = {
    {"one interface", [](CFakeHost&) {},
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ", 0},
    // The walk runs from the kernel list's end: its last usable entry comes first.
    {"two interfaces",
     [](CFakeHost& h) {
         h.interfaces = {kLoopback, kEth0, kEth1};
     },
     "198.51.100.9@192.0.2.7@02005e100001@0a1b2c3d4e5f@trader01@6.1.0@S3Z9NB0K123456AB@"
     "57060500FFFBEBBF@CZC1234XYZ",
     0},
    {"three interfaces keep the last two",
     [](CFakeHost& h) {
         h.interfaces = {kLoopback, kEth0, kEth1, kEth2};
     },
     "203.0.113.1@198.51.100.9@fedcba987654@02005e100001@trader01@6.1.0@S3Z9NB0K123456AB@"
     "57060500FFFBEBBF@CZC1234XYZ",
     0},
    {"only loopback", [](CFakeHost& h) { h.interfaces = {kLoopback}; },
     "@@@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ",
     kMaskAddress | kMaskHardwareAddress},
    {"zero hardware address and 0.0.0.0 skipped",
     [](CFakeHost& h) {
         h.interfaces = {kLoopback, kEth0, Interface("tun0", "10.8.0.1", kZeroMac),
                         Interface("eth3", "0.0.0.0", {2, 0, 0, 0, 0, 9})};
     },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"127.0.0.2 counts",
     [](CFakeHost& h) {
         h.interfaces = {kLoopback, Interface("dummy0", "127.0.0.2", {2, 0, 0, 0, 0, 2})};
     },
     "127.0.0.2@@020000000002@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"interface query fails midway",
     [](CFakeHost& h) {
         // Only eth2 appears in the expected record. The walk from the end takes eth2, then meets
         // eth1 with its failed query, and eth0 is never reported.
         h.interfaces = {kEth0, Interface("eth1", "198.51.100.9", kZeroMac, false), kEth2};
     },
     "203.0.113.1@@fedcba987654@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"interface list unavailable", [](CFakeHost& h) { h.listResult = -1; },
     "@@@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ",
     kMaskAddress | kMaskHardwareAddress},
    {"long host name",
     [](CFakeHost& h) {
         // The expected record cuts the node name to 9 characters ("tradingde") and the release to
         // 5 ("5.15.").
         h.node = "tradingdesk0042";
         h.release = "5.15.0-91-generic";
     },
     "192.0.2.7@@0a1b2c3d4e5f@@tradingde@5.15.@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"uname fails", [](CFakeHost& h) { h.unameWorks = false; },
     "192.0.2.7@@0a1b2c3d4e5f@@@@S3Z9NB0K123456AB@57060500FFFBEBBF@CZC1234XYZ",
     kMaskHostName | kMaskKernelRelease},
    {"To Be Filled By O.E.M.",
     [](CFakeHost& h) { h.outputs[kBiosCommand] = "\tSerial Number: To Be Filled By O.E.M.\n"; },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@57060500FFFBEBBF@To", 0},
    {"dmidecode missing or refused",
     [](CFakeHost& h) {
         // With no output for either command, both items are empty and both mask bits are set.
         h.outputs.erase(kCpuCommand);
         h.outputs.erase(kBiosCommand);
     },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@@",
     kMaskProcessorId | kMaskSystemSerial},
    {"disk serial from the drive identity",
     [](CFakeHost& h) {
         h.hasIdentity = true;
         // The serial sits at bytes 20 to 39 of the identity; the expected item has its leading
         // blanks dropped.
         std::memcpy(h.identity.data() + 20, "     WD-WCC4N1234567", 20);
     },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@WD-WCC4N1234567@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"disk serial from the SCSI page when the identity has none",
     [](CFakeHost& h) {
         // The identity answers, but its serial bytes stay zero, so the serial must come from the
         // SCSI page; 16 characters of it reach the record.
         h.hasIdentity = true;
         h.pageReceived = kUnitSerialPageBytes;
         std::memcpy(h.page.data(), "\x00\x80\x00\x14  ZA1B2C3D  00001234", 24);
     },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@ZA1B2C3D 0000123@57060500FFFBEBBF@CZC1234XYZ", 0},
    {"no disk serial anywhere", [](CFakeHost& h) { h.outputs.erase(kLshwCommand); },
     "192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@@57060500FFFBEBBF@CZC1234XYZ", kMaskDiskSerial},
};

TEST(CollectorTest, RecordOfEachHost) {
    for (const HostCase& c : kHosts) {
        CFakeHost host = TypicalHost();
        c.change(host);
        char out[kRecordBufferBytes];
        // Filling with 0x55 means that a missing terminator would show up in std::string(out).
        std::memset(out, 0x55, sizeof(out));
        // Starting at -1 makes the length check fail if the collector never sets it.
        int length = -1;
        const int mask = CTerminalInfoCollector(host).GetRealSystemInfo(out, length);
        const std::string expected = std::string("2@2024-04-19 09:30:05@") + c.record;
        EXPECT_EQ(expected, std::string(out)) << c.name;
        EXPECT_EQ(static_cast<int>(expected.size()), length) << c.name;
        EXPECT_EQ(c.mask, mask) << c.name;
    }
}

// Every item at its full width gives the longest record, 188 characters.
TEST(CollectorTest, LongestRecord) {
    CFakeHost host = TypicalHost();
    host.interfaces = {Interface("eth0", "255.255.255.254", {1, 2, 3, 4, 5, 6}),
                       Interface("eth1", "255.255.255.253", {1, 2, 3, 4, 5, 7})};
    // Every item is longer than its field, so each one is cut to its full width.
    host.node = std::string(100, 'h');
    host.release = std::string(100, 'r');
    host.outputs[kLshwCommand] = "serial: " + std::string(300, 'd') + "\n";
    host.outputs[kCpuCommand] = "ID: " + std::string(300, 'c') + "\n";
    host.outputs[kBiosCommand] = "Serial Number: " + std::string(300, 'b') + "\n";
    char out[kRecordBufferBytes];
    int length = 0;
    EXPECT_EQ(0, CTerminalInfoCollector(host).GetRealSystemInfo(out, length));
    // Dotted IPv4 addresses take 15 of their items' 39 characters.
    EXPECT_EQ(kMaxRecordLength - 2 * (39 - 15), length);
}

class CollectorFormTest : public FrontKeysTest {
protected:
    // Has the shape of the collector's RSA step and always fails, which drives the relay form down
    // its failure path.
    static int FailingRsa(const unsigned char*, unsigned int, unsigned char*, unsigned int*, int) {
        return -1;
    }
    CFakeHost host_ = TypicalHost();
    const std::string record_ =
        "2@2024-04-19 09:30:05@192.0.2.7@@0a1b2c3d4e5f@@trader01@6.1.0@S3Z9NB0K123456AB@"
        "57060500FFFBEBBF@CZC1234XYZ";
};

// The two editions build the same forms; the relay form's marker tells them apart, and only the
// market-data edition prints its line, once per form, with the record masked.
TEST_F(CollectorFormTest, EditionsDifferInMarkerAndLine) {
    struct Case {
        const TCollectEdition& edition;
        char marker;
        const char* line;
    } cases[] = {
        {kTraderCollectEdition, 'P', ""},
        {kMdCollectEdition, 'T',
         "\n client data : 2@2024-04-19 09:30:05@***@@***@@***@***@***@***@***\n"},
    };
    for (const Case& c : cases) {
        const CTerminalInfoCollector collector(host_);
        // The 8 spare bytes, filled with 0x55, show any write past kRelayFormBytes.
        char relay[kRelayFormBytes + 8];
        std::memset(relay, 0x55, sizeof(relay));
        int length = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, collector.GetSystemInfo(c.edition, relay, length));
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        ASSERT_EQ(kRelayFormBytes, length);
        EXPECT_EQ(0x55, static_cast<unsigned char>(relay[kRelayFormBytes]));

        std::string plain;
        char marker = 0;
        ASSERT_TRUE(DecryptRelaySystemInfo(*front_, reinterpret_cast<unsigned char*>(relay), length,
                                           &plain, &marker));
        EXPECT_EQ(record_, plain);
        EXPECT_EQ(c.marker, marker);

        char form[kFormBytes];
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, collector.GetSystemInfoUnAesEncode(c.edition, form, length));
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        ASSERT_EQ(kFormBytes, length);
        ASSERT_TRUE(
            DecryptSystemInfo(*front_, reinterpret_cast<unsigned char*>(form), length, &plain));
        EXPECT_EQ(record_, plain);

        // The plain record prints nothing in either edition; only the two encoded forms print the
        // line.
        testing::internal::CaptureStdout();
        collector.GetRealSystemInfo(form, length);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
}

TEST_F(CollectorFormTest, MissingItemsShowInTheStatusCharacter) {
    // Clearing every output leaves the processor ID, system serial and disk serial empty, while
    // the interfaces and uname still answer.
    host_.outputs.clear();
    char form[kFormBytes];
    int length = 0;
    EXPECT_EQ(kMaskProcessorId | kMaskSystemSerial | kMaskDiskSerial,
              CTerminalInfoCollector(host_).GetSystemInfoUnAesEncode(kTraderCollectEdition, form,
                                                                     length));
    // After the leading byte and the status character, the header holds the time as year minus
    // 2000 (24), month counted from 1 (4), day, hour, minute and second.
    EXPECT_EQ(Bytes({0x01, '3', 24, 4, 19, 9, 30, 5}), Bytes(form, form + 8));
}

// When the RSA step fails, the relay form is the 8-byte header and its marker, and nothing of the
// caller's buffer behind those 9 bytes is written.
TEST_F(CollectorFormTest, FailedRsaStepKeepsTheRelayFormWithinItsLength) {
    char relay[kRelayFormBytes];
    std::memset(relay, 0x55, sizeof(relay));
    int length = -1;
    EXPECT_EQ(0, CTerminalInfoCollector(host_, FailingRsa)
                     .GetSystemInfo(kTraderCollectEdition, relay, length));
    ASSERT_EQ(kFormHeaderBytes + 1, length);
    // Everything from byte 9 onward must still hold the 0x55 fill.
    EXPECT_EQ(Bytes(kRelayFormBytes - 9, 0x55), Bytes(relay + 9, relay + kRelayFormBytes));
}

// executeCMD appends what the shell command prints and stops reading once more than 512
// characters are held; it runs nothing for a null or empty command, nor for one that does not
// fit its 1024-byte command buffer (cut short, it would be another command).
TEST(ExecuteCommandTest, AppendsTheOutputOfWhatFitsItsBuffers) {
    const std::string fill(1024, '#');
    struct {
        const char* name;
        // std::string cannot hold a null pointer, so "-" stands for one and is mapped to nullptr
        // when the call is made.
        std::string command;  // "-": a null command
        std::string expected;
    } cases[] = {
        {"two lines", "printf 'ab\\ncd\\n'", "xab\ncd\n"},
        {"null", "-", "x"},
        {"empty", "", "x"},
        {"1023 characters", ("printf hi " + fill).substr(0, 1023), "xhi"},
        {"1024 characters", ("printf hi " + fill).substr(0, 1024), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kDmidecodeOutputBytes] = "x";
        executeCMD(c.command == "-" ? nullptr : c.command.c_str(), out);
        EXPECT_EQ(c.expected, out);
    }

    // Lines of 11 characters: the 47th takes the text past 512 and ends the reading.
    char out[kDmidecodeOutputBytes] = {};
    executeCMD("yes 0123456789 | head -n 200", out);
    // Each "0123456789\n" line is 11 characters. After 46 lines the text holds 506, which is not
    // over 512, so reading goes on; the 47th line brings it to 517 and reading stops.
    EXPECT_EQ(47u * 11u, std::strlen(out));
}

}  // namespace
