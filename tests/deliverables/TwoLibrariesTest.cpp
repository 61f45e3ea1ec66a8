// Both client libraries loaded into one process, as an application that trades and takes market
// data does. They export the same collection names with different behaviour; each library's
// functions must stay its own: the relay marker ('P' trading, 'T' market data), the collector's
// edition word and the market-data library's masked diagnostic line. Both return the same
// build-identification string.
//
// The libraries are opened with RTLD_GLOBAL, the trading library first, so that its definitions
// come first in the process's global scope and would win any reference the market-data library
// left open to interposition.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <string>

namespace {

using CollectFn = int (*)(char*, int&);
using TextFn = const char* (*)();

struct Library {
    void* handle = nullptr;

    explicit Library(const char* path) { handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

    template <typename T>
    T Find(const char* name) const {
        return reinterpret_cast<T>(dlsym(handle, name));
    }
};

class TwoLibrariesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trader = new Library(QOMET_TRADER_LIBRARY);
        md = new Library(QOMET_MD_LIBRARY);
    }
    static Library* trader;
    static Library* md;
};
Library* TwoLibrariesTest::trader = nullptr;
Library* TwoLibrariesTest::md = nullptr;

TEST_F(TwoLibrariesTest, BothLoad) {
    ASSERT_NE(trader->handle, nullptr) << dlerror();
    ASSERT_NE(md->handle, nullptr) << dlerror();
}

TEST_F(TwoLibrariesTest, EachRelayFormCarriesItsOwnMarker) {
    ASSERT_TRUE(trader->handle && md->handle);
    const auto traderCollect = trader->Find<CollectFn>("_Z17ZQX_GetSystemInfoPcRi");
    const auto mdCollect = md->Find<CollectFn>("_Z17ZQX_GetSystemInfoPcRi");
    ASSERT_TRUE(traderCollect && mdCollect);
    ASSERT_NE(reinterpret_cast<void*>(traderCollect), reinterpret_cast<void*>(mdCollect));

    char form[265] = {};
    int length = 0;
    traderCollect(form, length);
    ASSERT_EQ(length, 265);
    EXPECT_EQ(form[264], 'P');

    length = 0;
    testing::internal::CaptureStdout();
    mdCollect(form, length);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(length, 265);
    EXPECT_EQ(form[264], 'T');

    // The market-data library prints its line once, with the record masked: the host name
    // (an item of the record) does not appear.
    EXPECT_EQ(printed.rfind("\n client data : ", 0), 0u) << printed;
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    if (std::string(host.nodename).size() >= 4) {
        EXPECT_EQ(printed.find(host.nodename), std::string::npos) << printed;
    }
}

TEST_F(TwoLibrariesTest, TheTradingLibraryPrintsNothing) {
    ASSERT_TRUE(trader->handle);
    const auto collect = trader->Find<CollectFn>("_Z28ZQX_GetSystemInfoUnAesEncodePcRi");
    ASSERT_TRUE(collect);
    char form[264] = {};
    int length = 0;
    testing::internal::CaptureStdout();
    collect(form, length);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(length, 264);
}

TEST_F(TwoLibrariesTest, CollectorVersionsDifferInTheEditionWordOnly) {
    ASSERT_TRUE(trader->handle && md->handle);
    const auto traderVersion = trader->Find<TextFn>("_Z28ZQX_GetDataCollectApiVersionv");
    const auto mdVersion = md->Find<TextFn>("_Z28ZQX_GetDataCollectApiVersionv");
    const auto traderData = trader->Find<const char**>("c_DCstrVersion");
    const auto mdData = md->Find<const char**>("c_DCstrVersion");
    ASSERT_TRUE(traderVersion && mdVersion && traderData && mdData);

    const std::regex form("kelb_(pro|tst)_\\d+\\.\\d+_\\d{8}_\\d{4}");
    std::string t = traderVersion(), m = mdVersion();
    ASSERT_TRUE(std::regex_match(t, form)) << t;
    ASSERT_TRUE(std::regex_match(m, form)) << m;
    EXPECT_EQ(t.substr(5, 3), "pro");
    EXPECT_EQ(m.substr(5, 3), "tst");
    EXPECT_EQ(t.substr(8), m.substr(8));
    EXPECT_EQ(t, *traderData);
    EXPECT_EQ(m, *mdData);
}

TEST_F(TwoLibrariesTest, BothReturnOneBuildIdentification) {
    ASSERT_TRUE(trader->handle && md->handle);
    const char* name = "_ZN17CQometMoxlUserApi13GetApiVersionEv";
    const auto traderVersion = trader->Find<TextFn>(name);
    const auto mdVersion = md->Find<TextFn>(name);
    ASSERT_TRUE(traderVersion && mdVersion);
    const std::string t = traderVersion();
    EXPECT_TRUE(
        std::regex_match(t, std::regex("v\\d+\\.\\d+\\.\\d+_\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{4}")))
        << t;
    EXPECT_EQ(t, mdVersion());
    EXPECT_EQ(t, *trader->Find<const char**>("version"));
}

// Both export the collector's item sources under their own signatures, the foundation's string
// memory and the scheme names of their transports (the TLS one in the trading library only).
TEST_F(TwoLibrariesTest, EachExportsTheItemSourcesAndTheSchemeNames) {
    ASSERT_TRUE(trader->handle && md->handle);
    using TimeFn = void (*)(char*);
    using HostFn = void (*)(char*, char*);
    using CommandFn = void (*)(const char*, char*);
    using OpenFn = int (*)(const char*);
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    for (Library* library : {trader, md}) {
        SCOPED_TRACE(library == trader ? "trading" : "market data");
        const auto time = library->Find<TimeFn>("_Z15GetLinuxSysTimePc");
        const auto names = library->Find<HostFn>("_Z25GetDeviceNameAndOsVersionPcS_");
        const auto command = library->Find<CommandFn>("_Z10executeCMDPKcPc");
        const auto openScsi = library->Find<OpenFn>("_Z16open_scsi_devicePKc");
        ASSERT_TRUE(time && names && command && openScsi);
        for (const char* name :
             {"_Z15getLocalMacInfoPcS_S_S_", "_Z12GetCpuSerialPc", "_Z13GetBIOSSerialPc",
              "_Z19GetDiskSerialBylshwPc", "_Z7scsi_ioiPhhiS_PjS_S0_",
              "_Z31scsi_inquiry_unit_serial_numberiPc", "_Z21GetScsiTypeHardDiskIDPc",
              "stringMemory"})
            EXPECT_NE(nullptr, library->Find<void*>(name)) << name;

        char now[20] = {};
        time(now);
        EXPECT_TRUE(std::regex_match(now, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
            << now;
        char node[50] = {}, release[50] = {};
        names(node, release);
        EXPECT_EQ(std::string(host.nodename).substr(0, 49), node);
        EXPECT_EQ(std::string(host.release).substr(0, 49), release);
        char out[1024] = {};
        command("echo collected", out);
        EXPECT_STREQ("collected\n", out);
        EXPECT_EQ(-1, openScsi("/nonexistent/sg"));

        const auto tcp = library->Find<const char**>("TCP_NETWORK_NAME");
        const auto socks = library->Find<const char**>("SOCKS_NETWORK_NAME");
        ASSERT_TRUE(tcp && socks);
        EXPECT_STREQ("tcp", *tcp);
        EXPECT_STREQ("socks", *socks);
    }
    const auto ssl = trader->Find<const char**>("SSL_NETWORK_NAME");
    ASSERT_TRUE(ssl);
    EXPECT_STREQ("ssl", *ssl);
    EXPECT_EQ(nullptr, md->Find<const char**>("SSL_NETWORK_NAME"));
}

}  // namespace
