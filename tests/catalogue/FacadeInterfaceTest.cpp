// The trading and market-data interfaces are ABIs like the engine's: applications call the
// facades' operations and the libraries call the applications' callbacks by virtual-table slot.
// These tests read each function's slot from its member-function pointer and compare it with the
// operation table's facade columns, and with slots stated independently of the table; parameter
// types are checked against the engine's, whose operations and callbacks the facades mirror.
#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "FacadeInterfaceCxx98.h"
#include "InterfaceSlot.h"
#include "MoxFacades.h"
#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "QometMoxlUserApi.h"

namespace {

using Trader = CQometMoxlTraderApi;
using TraderSpi = CQometMoxlTraderSpi;
using Md = CQometMoxlMdApi;
using MdSpi = CQometMoxlMdSpi;
using Api = CQometMoxlUserApi;
using Spi = CQometMoxlUserSpi;

// Each row of a table list expands to "+1", so "0 LIST(QOMET_PLUS_ONE)" becomes 0+1+1+… and counts
// the rows at compile time. Both the count constant and the rows must reach the fixed number, so
// adding a row without updating the constant, or the other way round, stops compilation.
#define QOMET_PLUS_ONE(...) +1
// Trading operations come from two lists, the shared one and the facade's own, and only together
// do they make 127. 127 is also the slot CTraderBehind::Behind must take in the test below.
static_assert(kTraderOperationCount == 127 && 0 QOMET_TRADER_OPERATIONS(QOMET_PLUS_ONE)
                                                      QOMET_TRADER_OWN_OPERATIONS(QOMET_PLUS_ONE) ==
                                                  127,
              "127 trading operations");
// The 157 callback rows are slots 0 to 156, which puts OnRspQryCombLeg, at 156, last.
static_assert(kTraderCallbackCount == 157 && 0 QOMET_TRADER_CALLBACKS(QOMET_PLUS_ONE) == 157,
              "157 trading callbacks");
// The market-data counts, 15 and 13, reappear as the slots of CMdBehind::Behind and
// CMdSpiBehind::Behind.
static_assert(kMdOperationCount == 15 && 0 QOMET_MD_OPERATIONS(QOMET_PLUS_ONE) == 15,
              "15 market-data operations");
static_assert(kMdCallbackCount == 13 && 0 QOMET_MD_CALLBACKS(QOMET_PLUS_ONE) == 13,
              "13 market-data callbacks");
#undef QOMET_PLUS_ONE

// The function type of a member function, without its class.
template <typename T>
struct TShape;
// Only a non-const member-function pointer with a plain parameter list matches this
// specialization. Any other shape reaches the declared but undefined primary template and fails to
// compile, rather than comparing as different.
template <typename C, typename R, typename... A>
struct TShape<R (C::*)(A...)> {
    using type = R(A...);
};
// The class is stripped before comparing, so a facade function and the engine function of the same
// name compare equal when their return and parameter types agree, even though their member-pointer
// types never could.
template <typename Facade, typename Engine>
constexpr bool kSameShape =
    std::is_same<typename TShape<Facade>::type, typename TShape<Engine>::type>::value;

// Every facade operation and callback has the parameter types of the engine's of the same name;
// RegisterSpi takes the facade's callback interface instead.
#define QOMET_SAME_OPERATION(F, slot, name, engineSlot)                   \
    static_assert(kSameShape<decltype(&F::name), decltype(&Api::name)> || \
                      std::string_view(#name) == "RegisterSpi",           \
                  #name);
// Callbacks get no RegisterSpi-style exemption: every row of a callback list must match the engine
// callback of the same name exactly, and a name the engine lacks fails to compile.
#define QOMET_SAME_CALLBACK(F, slot, name, engineSlot) \
    static_assert(kSameShape<decltype(&F::name), decltype(&Spi::name)>, #name);
// These wrappers fix the facade class, so each table row, passed as (slot, name, engineSlot),
// expands to one static_assert. Both slot columns go unused here.
#define QOMET_TRADER_SAME(...) QOMET_SAME_OPERATION(Trader, __VA_ARGS__)
#define QOMET_TRADER_SPI_SAME(...) QOMET_SAME_CALLBACK(TraderSpi, __VA_ARGS__)
#define QOMET_MD_SAME(...) QOMET_SAME_OPERATION(Md, __VA_ARGS__)
#define QOMET_MD_SPI_SAME(...) QOMET_SAME_CALLBACK(MdSpi, __VA_ARGS__)
// Only the shared trading list is compared with the engine; the rows of
// QOMET_TRADER_OWN_OPERATIONS are not checked against it here.
QOMET_TRADER_OPERATIONS(QOMET_TRADER_SAME)
QOMET_TRADER_CALLBACKS(QOMET_TRADER_SPI_SAME)
QOMET_MD_OPERATIONS(QOMET_MD_SAME)
QOMET_MD_CALLBACKS(QOMET_MD_SPI_SAME)

static_assert(
    std::is_same<Trader* (*)(const char*), decltype(&Trader::CreateMoxlTraderApi)>::value);
// Factory and version functions are static, so their addresses are plain function pointers rather
// than member pointers. The market-data factory takes two bool flags after its text argument,
// which the trading one lacks.
static_assert(
    std::is_same<Md* (*)(const char*, bool, bool), decltype(&Md::CreateMoxlMdApi)>::value);
static_assert(std::is_same<const char* (*)(), decltype(&Trader::GetApiVersion)>::value);
static_assert(std::is_same<const char* (*)(), decltype(&Md::GetApiVersion)>::value);
// Each RegisterSpi takes its own facade's callback interface, which is why QOMET_SAME_OPERATION
// lets RegisterSpi differ from the engine.
static_assert(std::is_same<void (Trader::*)(TraderSpi*), decltype(&Trader::RegisterSpi)>::value);
static_assert(std::is_same<void (Md::*)(MdSpi*), decltype(&Md::RegisterSpi)>::value);
static_assert(std::is_same<int (Trader::*)(CQometMoxlUserSystemInfoField*),
                           decltype(&Trader::RegisterUserSystemInfo)>::value);

// Callbacks a facade does not offer are not declared at all.
template <typename T, typename = void>
struct THasDepthMarketData : std::false_type {};
// std::void_t of the member's address is well-formed only when the class declares that member, and
// then this specialization wins. Otherwise substitution fails quietly and the false primary
// applies.
template <typename T>
struct THasDepthMarketData<T, std::void_t<decltype(&T::OnRtnDepthMarketData)>> : std::true_type {};
template <typename T, typename = void>
struct THasSubByExchange : std::false_type {};
template <typename T>
struct THasSubByExchange<T, std::void_t<decltype(&T::OnRspSubMarketDataByExchange)>>
    : std::true_type {};
// Depth market data reaches only market-data callbacks. The trading callback interface must not
// declare it, not even with an empty body.
static_assert(!THasDepthMarketData<TraderSpi>::value && THasDepthMarketData<MdSpi>::value);
static_assert(!THasSubByExchange<MdSpi>::value && !THasSubByExchange<TraderSpi>::value);

// A virtual function declared behind an interface's own takes the slot after them.
struct CTraderBehind : Trader {
    // A virtual function added in a derived class gets the first slot after all of the base's, so
    // its slot equals the number of slots the interface holds. Any unlisted virtual in the
    // interface, a destructor included, would push it past the asserted count.
    virtual void Behind() {}
};
struct CTraderSpiBehind : TraderSpi {
    virtual void Behind() {}
};
struct CMdBehind : Md {
    virtual void Behind() {}
};
struct CMdSpiBehind : MdSpi {
    virtual void Behind() {}
};

// Slots are compared here with the table's own facade columns. The two Known tests below compare
// them with numbers written down apart from the table.
TEST(FacadeInterfaceTest, EveryEntrySitsAtItsTableSlot) {
// Extra arguments such as the engine slot are swallowed by "...". SlotOf yields -1 for a
// non-virtual function or one needing a this-adjustment, so such a row fails here rather than
// being skipped.
#define QOMET_CHECK(Class, slot, name, ...) EXPECT_EQ(slot, SlotOf(&Class::name)) << #name;
#define QOMET_CHECK_TRADER(...) QOMET_CHECK(Trader, __VA_ARGS__)
#define QOMET_CHECK_TRADER_SPI(...) QOMET_CHECK(TraderSpi, __VA_ARGS__)
#define QOMET_CHECK_MD(...) QOMET_CHECK(Md, __VA_ARGS__)
#define QOMET_CHECK_MD_SPI(...) QOMET_CHECK(MdSpi, __VA_ARGS__)
    QOMET_TRADER_OPERATIONS(QOMET_CHECK_TRADER)
    QOMET_TRADER_OWN_OPERATIONS(QOMET_CHECK_TRADER)
    QOMET_TRADER_CALLBACKS(QOMET_CHECK_TRADER_SPI)
    QOMET_MD_OPERATIONS(QOMET_CHECK_MD)
    QOMET_MD_CALLBACKS(QOMET_CHECK_MD_SPI)
    EXPECT_EQ(127, SlotOf(&CTraderBehind::Behind));
    // 157, 15 and 13 follow the same rule as 127: one past each interface's last slot.
    EXPECT_EQ(157, SlotOf(&CTraderSpiBehind::Behind));
    EXPECT_EQ(15, SlotOf(&CMdBehind::Behind));
    EXPECT_EQ(13, SlotOf(&CMdSpiBehind::Behind));
}

// The trading interface's slots that differ from the engine's order, its ends and a few in
// between, written down apart from the table.
TEST(FacadeInterfaceTest, KnownTradingSlots) {
    // Trader and TraderSpi are numbered independently, each from 0, so Release and
    // OnFrontConnected both sit at 0; the same holds for the market-data pair below.
    const TKnownSlot cases[] = {
        {0, SlotOf(&Trader::Release), "Release"},
        {8, SlotOf(&Trader::RegisterSpi), "RegisterSpi"},
        {9, SlotOf(&Trader::SubscribePrivateTopic), "SubscribePrivateTopic"},
        {10, SlotOf(&Trader::SubscribePublicTopic), "SubscribePublicTopic"},
        {11, SlotOf(&Trader::ReqAuthenticate), "ReqAuthenticate"},
        {12, SlotOf(&Trader::RegisterUserSystemInfo), "RegisterUserSystemInfo"},
        {13, SlotOf(&Trader::SubmitUserSystemInfo), "SubmitUserSystemInfo"},
        {14, SlotOf(&Trader::ReqUserLogin), "ReqUserLogin"},
        {15, SlotOf(&Trader::ReqUserLogout), "ReqUserLogout"},
        {24, SlotOf(&Trader::ReqOrderInsert), "ReqOrderInsert"},
        {27, SlotOf(&Trader::ReqOrderAction), "ReqOrderAction"},
        {93, SlotOf(&Trader::ReqFromBankToFutureByFuture), "ReqFromBankToFutureByFuture"},
        {126, SlotOf(&Trader::ReqQryCombLeg), "ReqQryCombLeg"},
        {0, SlotOf(&TraderSpi::OnFrontConnected), "OnFrontConnected"},
        {3, SlotOf(&TraderSpi::OnRspAuthenticate), "OnRspAuthenticate"},
        {4, SlotOf(&TraderSpi::OnRspUserLogin), "OnRspUserLogin"},
        {11, SlotOf(&TraderSpi::OnRspOrderInsert), "OnRspOrderInsert"},
        {73, SlotOf(&TraderSpi::OnRspError), "OnRspError"},
        {74, SlotOf(&TraderSpi::OnRtnOrder), "OnRtnOrder"},
        {89, SlotOf(&TraderSpi::OnRtnForQuoteRsp), "OnRtnForQuoteRsp"},
        {104, SlotOf(&TraderSpi::OnRtnFromBankToFutureByBank), "OnRtnFromBankToFutureByBank"},
        {156, SlotOf(&TraderSpi::OnRspQryCombLeg), "OnRspQryCombLeg"},
    };
    // ExpectSlots reports each mismatch separately, tagged with the function's name, and goes on
    // with the remaining rows.
    ExpectSlots(cases);
}

// The market-data interface in full.
TEST(FacadeInterfaceTest, KnownMarketDataSlots) {
    // The market-data interfaces are small enough to list every slot, 0 to 14 and 0 to 12,
    // matching the counts asserted at the top of the file.
    const TKnownSlot cases[] = {
        {0, SlotOf(&Md::Release), "Release"},
        {1, SlotOf(&Md::Init), "Init"},
        {2, SlotOf(&Md::Join), "Join"},
        {3, SlotOf(&Md::GetTradingDay), "GetTradingDay"},
        {4, SlotOf(&Md::RegisterFront), "RegisterFront"},
        {5, SlotOf(&Md::RegisterNameServer), "RegisterNameServer"},
        {6, SlotOf(&Md::RegisterUlkaUserInfo), "RegisterUlkaUserInfo"},
        {7, SlotOf(&Md::RegisterSpi), "RegisterSpi"},
        {8, SlotOf(&Md::SubscribeMarketData), "SubscribeMarketData"},
        {9, SlotOf(&Md::UnSubscribeMarketData), "UnSubscribeMarketData"},
        {10, SlotOf(&Md::SubscribeForQuoteRsp), "SubscribeForQuoteRsp"},
        {11, SlotOf(&Md::UnSubscribeForQuoteRsp), "UnSubscribeForQuoteRsp"},
        {12, SlotOf(&Md::ReqUserLogin), "ReqUserLogin"},
        {13, SlotOf(&Md::ReqUserLogout), "ReqUserLogout"},
        {14, SlotOf(&Md::ReqQryMulticastInstrument), "ReqQryMulticastInstrument"},
        {0, SlotOf(&MdSpi::OnFrontConnected), "OnFrontConnected"},
        {1, SlotOf(&MdSpi::OnFrontDisconnected), "OnFrontDisconnected"},
        {2, SlotOf(&MdSpi::OnHeartBeatWarning), "OnHeartBeatWarning"},
        {3, SlotOf(&MdSpi::OnRspUserLogin), "OnRspUserLogin"},
        {4, SlotOf(&MdSpi::OnRspUserLogout), "OnRspUserLogout"},
        {5, SlotOf(&MdSpi::OnRspQryMulticastInstrument), "OnRspQryMulticastInstrument"},
        {6, SlotOf(&MdSpi::OnRspError), "OnRspError"},
        {7, SlotOf(&MdSpi::OnRspSubMarketData), "OnRspSubMarketData"},
        {8, SlotOf(&MdSpi::OnRspUnSubMarketData), "OnRspUnSubMarketData"},
        {9, SlotOf(&MdSpi::OnRspSubForQuoteRsp), "OnRspSubForQuoteRsp"},
        {10, SlotOf(&MdSpi::OnRspUnSubForQuoteRsp), "OnRspUnSubForQuoteRsp"},
        {11, SlotOf(&MdSpi::OnRtnDepthMarketData), "OnRtnDepthMarketData"},
        {12, SlotOf(&MdSpi::OnRtnForQuoteRsp), "OnRtnForQuoteRsp"},
    };
    ExpectSlots(cases);
}

// Callback objects compiled as C++98 are reached through the slots this C++17 code uses; the
// callbacks they do not override keep their empty bodies.
TEST(FacadeInterfaceTest, Cxx98CallbackObjectsAnswerAtTheSameSlots) {
    // The object is defined in the C++98 translation unit; each call below is dispatched through
    // the slot this C++17 unit computes for the function.
    TraderSpi* trader = Cxx98TraderSpi();
    // 7 and then 5 add to 12. OnRtnOrder is not overridden, so the base's empty body runs and adds
    // nothing. A sum of exactly 12 shows that each call reached the intended override and not a
    // neighbouring slot.
    trader->OnRspError(nullptr, 7, true);
    trader->OnRspQryCombLeg(nullptr, nullptr, 5, true);
    trader->OnRtnOrder(nullptr);
    trader->OnFrontDisconnected(0x2001);
    // The counters are namespace-scope objects of the C++98 unit and are never reset, so these
    // expectations assume nothing else in the process has called these callbacks.
    EXPECT_EQ(12, Cxx98TraderSpiSeen().RequestIdSum);
    EXPECT_EQ(0x2001, Cxx98TraderSpiSeen().LastReason);

    MdSpi* md = Cxx98MdSpi();
    // 3 from OnRspError plus 1000 from OnRtnForQuoteRsp gives 1003. OnRtnDepthMarketData keeps the
    // base's empty body and adds nothing.
    md->OnRspError(nullptr, 3, true);
    md->OnRtnForQuoteRsp(nullptr);
    md->OnRtnDepthMarketData(nullptr);
    // A different reason for each interface, 0x1001 here and 0x2001 for trading, shows that each
    // object recorded only its own call.
    md->OnFrontDisconnected(0x1001);
    EXPECT_EQ(1003, Cxx98MdSpiSeen().RequestIdSum);
    EXPECT_EQ(0x1001, Cxx98MdSpiSeen().LastReason);
}

}  // namespace
