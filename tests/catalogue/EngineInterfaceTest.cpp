// The engine interface is an ABI: applications call CQometMoxlUserApi's operations and the
// library calls CQometMoxlUserSpi's callbacks by virtual-table slot. These tests read each
// function's slot from its member-function pointer and compare it with the operation table, and
// with slots and parameter types stated independently of the table for the operations and
// callbacks that the rest of the system depends on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "EngineInterfaceCxx98.h"
#include "InterfaceSlot.h"
#include "MoxOperations.h"
#include "QometMoxlUserApi.h"

namespace {

#define QOMET_PLUS_ONE(slot, name) +1
constexpr int kDeclaredOperations = 0 QOMET_ENGINE_OPERATIONS(QOMET_PLUS_ONE);
constexpr int kDeclaredCallbacks = 0 QOMET_ENGINE_CALLBACKS(QOMET_PLUS_ONE);
#undef QOMET_PLUS_ONE
static_assert(kEngineOperationCount == 444 && kDeclaredOperations == 444, "444 operations");
static_assert(kEngineCallbackCount == 500 && kDeclaredCallbacks == 500, "500 callbacks");

// A virtual function declared behind an interface's own takes the first slot after them, so its
// slot is the number of slots the interface occupies (a virtual destructor would take two).
struct CApiBehind : CQometMoxlUserApi {
    virtual void Behind() {}
};
struct CSpiBehind : CQometMoxlUserSpi {
    virtual void Behind() {}
};

// Parameter types as the interfaces declare them, for operations and callbacks whose shape is
// not that of a plain request or a plain reply.
template <typename Expected, typename Actual>
constexpr bool kSame = std::is_same<Expected, Actual>::value;
using Api = CQometMoxlUserApi;
using Spi = CQometMoxlUserSpi;
static_assert(
    kSame<CQometMoxlUserApi* (*)(const char*, bool, bool), decltype(&Api::CreateMoxlUserApi)>);
static_assert(kSame<const char* (*)(), decltype(&Api::GetApiVersion)>);
static_assert(kSame<const char* (Api::*)(), decltype(&Api::GetTradingDay)>);
static_assert(kSame<int (Api::*)(char**, int), decltype(&Api::SubscribeMarketData)>);
static_assert(kSame<int (Api::*)(CQometMoxlExchangeField*, int),
                    decltype(&Api::SubscribeMarketDataByExchange)>);
static_assert(kSame<void (Api::*)(QOMET_TE_RESUME_TYPE), decltype(&Api::SubscribePrivateTopic)>);
static_assert(
    kSame<int (Api::*)(CQometMoxlUserSystemInfoField*), decltype(&Api::SubmitUserSystemInfo)>);
static_assert(
    kSame<int (Api::*)(CQometMoxlReqAuthenticateField*, int), decltype(&Api::ReqAuthenticate)>);
static_assert(
    kSame<int (Api::*)(CQometMoxlTransferHeaderField*, CQometMoxlTransferQryDetailReqField*, int),
          decltype(&Api::ReqTransferQryDetail)>);
static_assert(kSame<int (Api::*)(CQometMoxlQryInvestorPositionField*, int),
                    decltype(&Api::ReqQryForceClosePosition)>);
static_assert(kSame<int (Api::*)(CQometMoxlReqOpenAccountField*, int),
                    decltype(&Api::ReqCancelAccountByBank)>);
static_assert(kSame<void (Spi::*)(CQometMoxlRspInfoField*, int, bool), decltype(&Spi::OnRspError)>);
static_assert(
    kSame<void (Spi::*)(CQometMoxlRspInfoField*, int, bool), decltype(&Spi::OnRspVerifyApiKey)>);
static_assert(kSame<void (Spi::*)(int), decltype(&Spi::OnFrontDisconnected)>);
static_assert(
    kSame<void (Spi::*)(CQometMoxlRspAuthenticateField*, CQometMoxlRspInfoField*, int, bool),
          decltype(&Spi::OnRspAuthenticate)>);
static_assert(kSame<void (Spi::*)(CQometMoxlIpAddrParamField*, unsigned long),
                    decltype(&Spi::OnRtnInsIpAddrParam)>);
static_assert(kSame<void (Spi::*)(CQometMoxlInputOrderField*, CQometMoxlRspInfoField*),
                    decltype(&Spi::OnErrRtnOrderInsert)>);
static_assert(
    kSame<void (Spi::*)(CQometMoxlDepthMarketDataField*), decltype(&Spi::OnRtnDepthMarketData)>);
static_assert(kSame<void (Spi::*)(CQometMoxlInstrumentField*, CQometMoxlRspInfoField*, int, bool),
                    decltype(&Spi::OnRspQryClassifiedInstrument)>);

TEST(EngineInterfaceTest, EveryOperationSitsAtItsTableSlot) {
#define QOMET_CHECK_SLOT(slot, name) EXPECT_EQ(slot, SlotOf(&CQometMoxlUserApi::name)) << #name;
    QOMET_ENGINE_OPERATIONS(QOMET_CHECK_SLOT)
#undef QOMET_CHECK_SLOT
    EXPECT_EQ(444, SlotOf(&CApiBehind::Behind));
}

TEST(EngineInterfaceTest, EveryCallbackSitsAtItsTableSlot) {
#define QOMET_CHECK_SLOT(slot, name) EXPECT_EQ(slot, SlotOf(&CQometMoxlUserSpi::name)) << #name;
    QOMET_ENGINE_CALLBACKS(QOMET_CHECK_SLOT)
#undef QOMET_CHECK_SLOT
    EXPECT_EQ(500, SlotOf(&CSpiBehind::Behind));
}

// Slots that the facades, the engine and applications rely on, written down apart from the
// table so that a row moved in the table is caught.
TEST(EngineInterfaceTest, KnownOperationSlots) {
    const TKnownSlot cases[] = {
        {0, SlotOf(&Api::Release), "Release"},
        {8, SlotOf(&Api::RegisterSpi), "RegisterSpi"},
        {9, SlotOf(&Api::SubscribeMarketData), "SubscribeMarketData"},
        {14, SlotOf(&Api::UnSubscribeMarketDataByExchange), "UnSubscribeMarketDataByExchange"},
        {17, SlotOf(&Api::SubmitUserSystemInfo), "SubmitUserSystemInfo"},
        {18, SlotOf(&Api::ReqAuthenticate), "ReqAuthenticate"},
        {19, SlotOf(&Api::ReqUserLogin), "ReqUserLogin"},
        {20, SlotOf(&Api::ReqDataDump), "ReqDataDump"},
        {23, SlotOf(&Api::ReqUserLogout), "ReqUserLogout"},
        {26, SlotOf(&Api::ReqUserPasswordUpdate), "ReqUserPasswordUpdate"},
        {28, SlotOf(&Api::ReqTradingAccountPasswordUpdate), "ReqTradingAccountPasswordUpdate"},
        {35, SlotOf(&Api::ReqOrderInsert), "ReqOrderInsert"},
        {39, SlotOf(&Api::ReqQryMaxOrderVolume), "ReqQryMaxOrderVolume"},
        {44, SlotOf(&Api::ReqTransferQryDetail), "ReqTransferQryDetail"},
        {48, SlotOf(&Api::ReqQryMaxOrderVolumeWithPrice), "ReqQryMaxOrderVolumeWithPrice"},
        {84, SlotOf(&Api::ReqInsInstrumentCommissionRate), "ReqInsInstrumentCommissionRate"},
        {348, SlotOf(&Api::ReqQryMulticastInstrument), "ReqQryMulticastInstrument"},
        {352, SlotOf(&Api::ReqHisQryOrder), "ReqHisQryOrder"},
        {355, SlotOf(&Api::ReqQryContractBank), "ReqQryContractBank"},
        {376, SlotOf(&Api::ReqFromBankToFutureByFuture), "ReqFromBankToFutureByFuture"},
        {377, SlotOf(&Api::ReqFromFutureToBankByFuture), "ReqFromFutureToBankByFuture"},
        {382, SlotOf(&Api::ReqQueryBankAccountMoneyByFuture), "ReqQueryBankAccountMoneyByFuture"},
        {443, SlotOf(&Api::ReqRemoveRiskForbiddenRight), "ReqRemoveRiskForbiddenRight"},
    };
    ExpectSlots(cases);
}

TEST(EngineInterfaceTest, KnownCallbackSlots) {
    const TKnownSlot cases[] = {
        {0, SlotOf(&Spi::OnFrontConnected), "OnFrontConnected"},
        {2, SlotOf(&Spi::OnHeartBeatWarning), "OnHeartBeatWarning"},
        {3, SlotOf(&Spi::OnRspAuthenticate), "OnRspAuthenticate"},
        {4, SlotOf(&Spi::OnRspDataDump), "OnRspDataDump"},
        {7, SlotOf(&Spi::OnRspUserLogin), "OnRspUserLogin"},
        {11, SlotOf(&Spi::OnRspUserPasswordUpdate), "OnRspUserPasswordUpdate"},
        {17, SlotOf(&Spi::OnRspVerifyApiKey), "OnRspVerifyApiKey"},
        {237, SlotOf(&Spi::OnRtnInsIpAddrParam), "OnRtnInsIpAddrParam"},
        {246, SlotOf(&Spi::OnRtnDelLocalAddrConfig), "OnRtnDelLocalAddrConfig"},
        {339, SlotOf(&Spi::OnRspQryMulticastInstrument), "OnRspQryMulticastInstrument"},
        {342, SlotOf(&Spi::OnRspQryExchangeCombAction), "OnRspQryExchangeCombAction"},
        {343, SlotOf(&Spi::OnRspHisQryOrder), "OnRspHisQryOrder"},
        {346, SlotOf(&Spi::OnRspError), "OnRspError"},
        {347, SlotOf(&Spi::OnRspSubMarketData), "OnRspSubMarketData"},
        {352, SlotOf(&Spi::OnRspUnSubForQuoteRsp), "OnRspUnSubForQuoteRsp"},
        {357, SlotOf(&Spi::OnRtnDepthMarketData), "OnRtnDepthMarketData"},
        {359, SlotOf(&Spi::OnRtnBulletin), "OnRtnBulletin"},
        {360, SlotOf(&Spi::OnErrRtnParkedOrder), "OnErrRtnParkedOrder"},
        {374, SlotOf(&Spi::OnRtnForQuoteRsp), "OnRtnForQuoteRsp"},
        {381, SlotOf(&Spi::OnErrRtnCombActionInsert), "OnErrRtnCombActionInsert"},
        {382, SlotOf(&Spi::OnRspQryContractBank), "OnRspQryContractBank"},
        {428, SlotOf(&Spi::OnErrRtnCancelAccountByFuture), "OnErrRtnCancelAccountByFuture"},
        {429, SlotOf(&Spi::OnRspFromBankToFutureByFuture), "OnRspFromBankToFutureByFuture"},
        {499, SlotOf(&Spi::OnRspRemoveRiskForbiddenRight), "OnRspRemoveRiskForbiddenRight"},
    };
    ExpectSlots(cases);
}

// A callback object compiled as C++98 is reached through the slots this C++17 code uses; the
// callbacks it does not override keep their empty bodies.
TEST(EngineInterfaceTest, Cxx98CallbackObjectAnswersAtTheSameSlots) {
    CQometMoxlUserSpi* spi = Cxx98Spi();
    CQometMoxlRspInfoField info = {};
    spi->OnRspError(&info, 7, true);
    spi->OnRspError(nullptr, 5, false);
    spi->OnRtnInsIpAddrParam(nullptr, 0xfffffffful);
    spi->OnFrontDisconnected(0x2001);
    spi->OnRtnDepthMarketData(nullptr);
    spi->OnRspVerifyApiKey(&info, 9, true);

    const TCxx98SpiSeen seen = Cxx98SpiSeen();
    EXPECT_EQ(12, seen.RequestIdSum);
    EXPECT_EQ(0xfffffffful, seen.LastSequence);
    EXPECT_EQ(0x2001, seen.LastReason);
}

}  // namespace
