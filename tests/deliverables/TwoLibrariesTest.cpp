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

}  // namespace
