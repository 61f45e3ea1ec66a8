// The exported collection functions of one edition, end to end on this machine. Built once per
// edition: QOMET_EXPECT_EDITION_WORD, QOMET_EXPECT_MARKER and QOMET_EXPECT_LINE say what that
// edition's version text, relay marker and diagnostic line are.
//
// dmidecode and lshw are replaced by fake programs put first on PATH, so the processor, system and
// disk serial numbers are known. The interfaces, host name and kernel release are this machine's,
// checked against getifaddrs and uname. This machine has no /dev/sda or /dev/hda: the drive
// identity and SCSI inquiry find no drive and the disk serial comes from lshw; on a machine that
// has one, the disk item is only checked to be present. The drive ioctls are not faked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FrontCrypto.h"
#include "FrontKeysTest.h"
#include "QometDataCollectApi.h"

namespace {

std::vector<std::string> Items(const std::string& record) {
    std::vector<std::string> items(1);
    for (char c : record) {
        if (c == '@')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

// This machine's usable IPv4 addresses as the collector sees them (not 0.0.0.0 or 127.0.0.1, a
// hardware address not all zero), each with its interface's hardware address in hex.
std::map<std::string, std::string> UsableAddresses() {
    ifaddrs* list = nullptr;
    std::map<std::string, std::string> hardware, usable;
    if (getifaddrs(&list) != 0) return usable;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        char hex[13] = {};
        for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", ll->sll_addr[i]);
        hardware[a->ifa_name] = hex;
    }
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, ip,
                  sizeof(ip));
        std::string name = a->ifa_name;
        name = name.substr(0, name.find(':'));  // an address label "eth0:1" names eth0
        const std::string mac = hardware[name];
        if (std::strcmp(ip, "0.0.0.0") == 0 || std::strcmp(ip, "127.0.0.1") == 0 || mac.empty() ||
            mac == "000000000000")
            continue;
        usable[ip] = mac;
    }
    freeifaddrs(list);
    return usable;
}

std::time_t ParseTime(const std::string& text) {
    std::tm t{};
    if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t) == nullptr) return -1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class CollectExportsTest : public FrontKeysTest {
protected:
    static void SetUpTestSuite() {
        FrontKeysTest::SetUpTestSuite();
        char dir[] = "/tmp/qomet_collect_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        fakeDir_ = dir;
        WriteProgram("dmidecode",
                     "case \"$2\" in\n"
                     "  4) printf 'Processor Information\\n\\tID: 57 06 05 00 FF FB EB BF\\n' ;;\n"
                     "  1) printf 'System Information\\n\\tSerial Number: FAKESN0001\\n' ;;\n"
                     "esac\n");
        WriteProgram("lshw", "printf '  *-disk\\n       serial: FAKEDISK0001\\n'\n");
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (fakeDir_ + ":" + savedPath_).c_str(), 1);
    }
    static void TearDownTestSuite() {
        setenv("PATH", savedPath_.c_str(), 1);
        std::remove((fakeDir_ + "/dmidecode").c_str());
        std::remove((fakeDir_ + "/lshw").c_str());
        rmdir(fakeDir_.c_str());
        FrontKeysTest::TearDownTestSuite();
    }
    static void WriteProgram(const char* name, const std::string& body) {
        const std::string path = fakeDir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
    }
    static bool HasDrive() {
        return access("/dev/sda", F_OK) == 0 || access("/dev/hda", F_OK) == 0;
    }

    static inline std::string fakeDir_, savedPath_;
};

TEST_F(CollectExportsTest, VersionTextNamesTheEdition) {
    const std::string expected =
        std::string("kelb_") + QOMET_EXPECT_EDITION_WORD + "_1.0_20230419_4066";
    EXPECT_EQ(expected, ZQX_GetDataCollectApiVersion());
    EXPECT_EQ(expected, c_DCstrVersion);
}

TEST_F(CollectExportsTest, PlainRecordOfThisMachine) {
    char record[256];
    int length = 0;
    const std::time_t before = std::time(nullptr);
    testing::internal::CaptureStdout();
    const int mask = ZQX_GetRealSystemInfo(record, length);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(static_cast<int>(std::strlen(record)), length);

    const std::vector<std::string> items = Items(record);
    ASSERT_EQ(11u, items.size()) << record;
    EXPECT_EQ("2", items[0]);
    const std::time_t stamp = ParseTime(items[1]);
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);

    const std::map<std::string, std::string> usable = UsableAddresses();
    int expectedMask = 0;
    if (usable.empty()) {
        EXPECT_EQ("", items[2]);
        expectedMask |= 0x4 | 0x8;
    } else {
        ASSERT_EQ(1u, usable.count(items[2])) << record;
        EXPECT_EQ(usable.at(items[2]), items[4]);
        if (!items[3].empty()) {
            ASSERT_EQ(1u, usable.count(items[3])) << record;
            EXPECT_EQ(usable.at(items[3]), items[5]);
        }
        if (usable.size() == 1) {
            EXPECT_EQ("", items[3]) << record;
        }
    }

    utsname name{};
    ASSERT_EQ(0, uname(&name));
    EXPECT_EQ(std::string(name.nodename).substr(0, 9), items[6]);
    EXPECT_EQ(std::string(name.release).substr(0, 5), items[7]);
    if (!HasDrive())
        EXPECT_EQ("FAKEDISK0001", items[8]);
    else
        EXPECT_FALSE(items[8].empty());
    EXPECT_EQ("57060500FFFBEBBF", items[9]);
    EXPECT_EQ("FAKESN0001", items[10]);
    EXPECT_EQ(expectedMask, mask);
}

// The relay form decrypts to this machine's record (collected again, so only its time may
// differ) and ends in the edition's marker; the edition's line, if any, shows none of the
// identifying items.
TEST_F(CollectExportsTest, RelayFormOfThisMachine) {
    char plain[256];
    int plainLength = 0;
    ZQX_GetRealSystemInfo(plain, plainLength);

    unsigned char relay[265 + 8];
    std::memset(relay, 0x55, sizeof(relay));
    int length = 0;
    testing::internal::CaptureStdout();
    ZQX_GetSystemInfo(reinterpret_cast<char*>(relay), length);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(265, length);
    EXPECT_EQ(QOMET_EXPECT_MARKER, relay[264]);
    EXPECT_EQ(0x55, relay[265]);

    std::string record;
    char marker = 0;
    ASSERT_TRUE(DecryptRelaySystemInfo(*front_, relay, length, &record, &marker));
    EXPECT_EQ(QOMET_EXPECT_MARKER, marker);
    std::vector<std::string> expected = Items(plain), got = Items(record);
    ASSERT_EQ(11u, got.size());
    expected[1] = got[1] = "";
    EXPECT_EQ(expected, got);

    if (QOMET_EXPECT_LINE) {
        EXPECT_EQ(0u, printed.find("\n client data : 2@")) << printed;
        EXPECT_EQ(2, std::count(printed.begin(), printed.end(), '\n')) << printed;  // one line
        for (size_t i = 2; i < got.size(); ++i)
            if (!got[i].empty()) {
                EXPECT_EQ(std::string::npos, printed.find(got[i])) << got[i];
            }
    } else {
        EXPECT_EQ("", printed);
    }

    unsigned char form[264];
    testing::internal::CaptureStdout();
    ZQX_GetSystemInfoUnAesEncode(reinterpret_cast<char*>(form), length);
    EXPECT_EQ(QOMET_EXPECT_LINE, !testing::internal::GetCapturedStdout().empty());
    ASSERT_EQ(264, length);
    EXPECT_EQ(0x01, form[0]);
    ASSERT_TRUE(DecryptSystemInfo(*front_, form, length, &record));
    EXPECT_EQ(11u, Items(record).size());
}

}  // namespace
