// The record codec against a hand-written baseline: encoding and decoding a depth-market-data
// record and an order record through their descriptors, beside a straight-line big-endian copy of
// the same members written out member by member. The codec walks a member table and should stay
// within twice the baseline's time; it allocates nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "MoxData.h"

namespace {

// Straight-line stream writers and readers: each copies one member and returns the next position.
template <size_t N>
inline char* PutText(char* p, const char (&member)[N]) {
    // PutText copies all N bytes of the array, including whatever follows the terminating NUL. A
    // text member's stream width is therefore its declared array size, with no scan for the end of
    // the string.
    std::memcpy(p, member, N);
    return p + N;
}
inline char* PutChar(char* p, char member) {
    *p = member;
    return p + 1;
}
// memcpy moves the bytes into a uint32_t, which avoids any alignment or aliasing trouble with p.
// The swap always reverses the bytes, so on a little-endian host 1000 (0x000003E8, held as E8 03
// 00 00) goes out as 00 00 03 E8.
inline char* PutInt(char* p, int member) {
    uint32_t v;
    std::memcpy(&v, &member, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
    return p + 4;
}
// The double's bit pattern is swapped as a 64-bit integer, with no numeric conversion. The value
// comes back exactly when GetDouble swaps it again.
inline char* PutDouble(char* p, double member) {
    uint64_t v;
    std::memcpy(&v, &member, 8);
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}

// GetText reads a fixed N bytes whatever they hold, so the member's NUL comes from the stream, not
// from this copy.
template <size_t N>
inline const char* GetText(const char* p, char (&member)[N]) {
    std::memcpy(member, p, N);
    return p + N;
}
inline const char* GetChar(const char* p, char& member) {
    member = *p;
    return p + 1;
}
// GetInt undoes PutInt, swapping back to host order before the bytes land in the int.
inline const char* GetInt(const char* p, int& member) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    std::memcpy(&member, &v, 4);
    return p + 4;
}
inline const char* GetDouble(const char* p, double& member) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    std::memcpy(&member, &v, 8);
    return p + 8;
}

// The order of these calls is the stream layout, and HandDecode must read members in exactly this
// order. noinline keeps this a real call, like the codec's, so the compiler cannot fold it into
// the benchmark loop. p is not bounds-checked; the caller's buffer must hold every byte written.
__attribute__((noinline)) void HandEncode(const CMOXDepthMarketDataField& r, char* p) {
    p = PutText(p, r.TradingDay);
    p = PutText(p, r.OldInstrumentID);
    p = PutText(p, r.ExchangeID);
    p = PutText(p, r.OldExchangeInstID);
    p = PutDouble(p, r.LastPrice);
    p = PutDouble(p, r.PreSettlementPrice);
    p = PutDouble(p, r.PreClosePrice);
    p = PutDouble(p, r.PreOpenInterest);
    p = PutDouble(p, r.OpenPrice);
    p = PutDouble(p, r.HighestPrice);
    p = PutDouble(p, r.LowestPrice);
    p = PutInt(p, r.Volume);
    p = PutDouble(p, r.Turnover);
    p = PutDouble(p, r.OpenInterest);
    p = PutDouble(p, r.ClosePrice);
    p = PutDouble(p, r.SettlementPrice);
    p = PutDouble(p, r.UpperLimitPrice);
    p = PutDouble(p, r.LowerLimitPrice);
    p = PutDouble(p, r.PreDelta);
    p = PutDouble(p, r.CurrDelta);
    p = PutText(p, r.UpdateTime);
    p = PutInt(p, r.UpdateMillisec);
    p = PutDouble(p, r.BidPrice1);
    p = PutInt(p, r.BidVolume1);
    p = PutDouble(p, r.AskPrice1);
    p = PutInt(p, r.AskVolume1);
    p = PutDouble(p, r.BidPrice2);
    p = PutInt(p, r.BidVolume2);
    p = PutDouble(p, r.AskPrice2);
    p = PutInt(p, r.AskVolume2);
    p = PutDouble(p, r.BidPrice3);
    p = PutInt(p, r.BidVolume3);
    p = PutDouble(p, r.AskPrice3);
    p = PutInt(p, r.AskVolume3);
    p = PutDouble(p, r.BidPrice4);
    p = PutInt(p, r.BidVolume4);
    p = PutDouble(p, r.AskPrice4);
    p = PutInt(p, r.AskVolume4);
    p = PutDouble(p, r.BidPrice5);
    p = PutInt(p, r.BidVolume5);
    p = PutDouble(p, r.AskPrice5);
    p = PutInt(p, r.AskVolume5);
    p = PutDouble(p, r.AveragePrice);
    p = PutText(p, r.ActionDay);
    p = PutText(p, r.InstrumentID);
    p = PutText(p, r.ExchangeInstID);
    p = PutDouble(p, r.BandingUpperPrice);
    p = PutDouble(p, r.BandingLowerPrice);
}

// HandDecode mirrors HandEncode member for member. Moving one line in either function without the
// other shifts every later member onto the wrong bytes.
__attribute__((noinline)) void HandDecode(CMOXDepthMarketDataField& r, const char* p) {
    p = GetText(p, r.TradingDay);
    p = GetText(p, r.OldInstrumentID);
    p = GetText(p, r.ExchangeID);
    p = GetText(p, r.OldExchangeInstID);
    p = GetDouble(p, r.LastPrice);
    p = GetDouble(p, r.PreSettlementPrice);
    p = GetDouble(p, r.PreClosePrice);
    p = GetDouble(p, r.PreOpenInterest);
    p = GetDouble(p, r.OpenPrice);
    p = GetDouble(p, r.HighestPrice);
    p = GetDouble(p, r.LowestPrice);
    p = GetInt(p, r.Volume);
    p = GetDouble(p, r.Turnover);
    p = GetDouble(p, r.OpenInterest);
    p = GetDouble(p, r.ClosePrice);
    p = GetDouble(p, r.SettlementPrice);
    p = GetDouble(p, r.UpperLimitPrice);
    p = GetDouble(p, r.LowerLimitPrice);
    p = GetDouble(p, r.PreDelta);
    p = GetDouble(p, r.CurrDelta);
    p = GetText(p, r.UpdateTime);
    p = GetInt(p, r.UpdateMillisec);
    p = GetDouble(p, r.BidPrice1);
    p = GetInt(p, r.BidVolume1);
    p = GetDouble(p, r.AskPrice1);
    p = GetInt(p, r.AskVolume1);
    p = GetDouble(p, r.BidPrice2);
    p = GetInt(p, r.BidVolume2);
    p = GetDouble(p, r.AskPrice2);
    p = GetInt(p, r.AskVolume2);
    p = GetDouble(p, r.BidPrice3);
    p = GetInt(p, r.BidVolume3);
    p = GetDouble(p, r.AskPrice3);
    p = GetInt(p, r.AskVolume3);
    p = GetDouble(p, r.BidPrice4);
    p = GetInt(p, r.BidVolume4);
    p = GetDouble(p, r.AskPrice4);
    p = GetInt(p, r.AskVolume4);
    p = GetDouble(p, r.BidPrice5);
    p = GetInt(p, r.BidVolume5);
    p = GetDouble(p, r.AskPrice5);
    p = GetInt(p, r.AskVolume5);
    p = GetDouble(p, r.AveragePrice);
    p = GetText(p, r.ActionDay);
    p = GetText(p, r.InstrumentID);
    p = GetText(p, r.ExchangeInstID);
    p = GetDouble(p, r.BandingUpperPrice);
    p = GetDouble(p, r.BandingLowerPrice);
}

// In the order record, single-char members take one byte each and text arrays take their full
// declared width. Ints and doubles are byte-swapped as in the market-data record.
__attribute__((noinline)) void HandEncode(const CMOXOrderField& r, char* p) {
    p = PutText(p, r.BrokerID);
    p = PutText(p, r.InvestorID);
    p = PutText(p, r.OldInstrumentID);
    p = PutText(p, r.OrderRef);
    p = PutText(p, r.UserID);
    p = PutChar(p, r.OrderPriceType);
    p = PutChar(p, r.Direction);
    p = PutText(p, r.CombOffsetFlag);
    p = PutText(p, r.CombHedgeFlag);
    p = PutDouble(p, r.LimitPrice);
    p = PutInt(p, r.VolumeTotalOriginal);
    p = PutChar(p, r.TimeCondition);
    p = PutText(p, r.GTDDate);
    p = PutChar(p, r.VolumeCondition);
    p = PutInt(p, r.MinVolume);
    p = PutChar(p, r.ContingentCondition);
    p = PutDouble(p, r.StopPrice);
    p = PutChar(p, r.ForceCloseReason);
    p = PutInt(p, r.IsAutoSuspend);
    p = PutText(p, r.BusinessUnit);
    p = PutInt(p, r.RequestID);
    p = PutText(p, r.OrderLocalID);
    p = PutText(p, r.ExchangeID);
    p = PutText(p, r.ParticipantID);
    p = PutText(p, r.ClientID);
    p = PutText(p, r.OldExchangeInstID);
    p = PutText(p, r.TraderID);
    p = PutInt(p, r.InstallID);
    p = PutChar(p, r.OrderSubmitStatus);
    p = PutInt(p, r.NotifySequence);
    p = PutText(p, r.TradingDay);
    p = PutInt(p, r.SettlementID);
    p = PutText(p, r.OrderSysID);
    p = PutChar(p, r.OrderSource);
    p = PutChar(p, r.OrderStatus);
    p = PutChar(p, r.OrderType);
    p = PutInt(p, r.VolumeTraded);
    p = PutInt(p, r.VolumeTotal);
    p = PutText(p, r.InsertDate);
    p = PutText(p, r.InsertTime);
    p = PutText(p, r.ActiveTime);
    p = PutText(p, r.SuspendTime);
    p = PutText(p, r.UpdateTime);
    p = PutText(p, r.CancelTime);
    p = PutText(p, r.ActiveTraderID);
    p = PutText(p, r.ClearingPartID);
    p = PutInt(p, r.SequenceNo);
    p = PutInt(p, r.FrontID);
    p = PutInt(p, r.SessionID);
    p = PutText(p, r.UserProductInfo);
    p = PutText(p, r.StatusMsg);
    p = PutInt(p, r.UserForceClose);
    p = PutText(p, r.ActiveUserID);
    p = PutInt(p, r.BrokerOrderSeq);
    p = PutText(p, r.RelativeOrderSysID);
    p = PutInt(p, r.ZCETotalTradedVolume);
    p = PutInt(p, r.IsSwapOrder);
    p = PutText(p, r.BranchID);
    p = PutText(p, r.InvestUnitID);
    p = PutText(p, r.AccountID);
    p = PutText(p, r.CurrencyID);
    p = PutText(p, r.OldIPAddress);
    p = PutText(p, r.MacAddress);
    p = PutText(p, r.InstrumentID);
    p = PutText(p, r.ExchangeInstID);
    p = PutText(p, r.IPAddress);
    p = PutText(p, r.OrderMemo);
    p = PutInt(p, r.SessionReqSeq);
}

// HandDecode reads the order stream in the same sequence that HandEncode for the order record
// writes it.
__attribute__((noinline)) void HandDecode(CMOXOrderField& r, const char* p) {
    p = GetText(p, r.BrokerID);
    p = GetText(p, r.InvestorID);
    p = GetText(p, r.OldInstrumentID);
    p = GetText(p, r.OrderRef);
    p = GetText(p, r.UserID);
    p = GetChar(p, r.OrderPriceType);
    p = GetChar(p, r.Direction);
    p = GetText(p, r.CombOffsetFlag);
    p = GetText(p, r.CombHedgeFlag);
    p = GetDouble(p, r.LimitPrice);
    p = GetInt(p, r.VolumeTotalOriginal);
    p = GetChar(p, r.TimeCondition);
    p = GetText(p, r.GTDDate);
    p = GetChar(p, r.VolumeCondition);
    p = GetInt(p, r.MinVolume);
    p = GetChar(p, r.ContingentCondition);
    p = GetDouble(p, r.StopPrice);
    p = GetChar(p, r.ForceCloseReason);
    p = GetInt(p, r.IsAutoSuspend);
    p = GetText(p, r.BusinessUnit);
    p = GetInt(p, r.RequestID);
    p = GetText(p, r.OrderLocalID);
    p = GetText(p, r.ExchangeID);
    p = GetText(p, r.ParticipantID);
    p = GetText(p, r.ClientID);
    p = GetText(p, r.OldExchangeInstID);
    p = GetText(p, r.TraderID);
    p = GetInt(p, r.InstallID);
    p = GetChar(p, r.OrderSubmitStatus);
    p = GetInt(p, r.NotifySequence);
    p = GetText(p, r.TradingDay);
    p = GetInt(p, r.SettlementID);
    p = GetText(p, r.OrderSysID);
    p = GetChar(p, r.OrderSource);
    p = GetChar(p, r.OrderStatus);
    p = GetChar(p, r.OrderType);
    p = GetInt(p, r.VolumeTraded);
    p = GetInt(p, r.VolumeTotal);
    p = GetText(p, r.InsertDate);
    p = GetText(p, r.InsertTime);
    p = GetText(p, r.ActiveTime);
    p = GetText(p, r.SuspendTime);
    p = GetText(p, r.UpdateTime);
    p = GetText(p, r.CancelTime);
    p = GetText(p, r.ActiveTraderID);
    p = GetText(p, r.ClearingPartID);
    p = GetInt(p, r.SequenceNo);
    p = GetInt(p, r.FrontID);
    p = GetInt(p, r.SessionID);
    p = GetText(p, r.UserProductInfo);
    p = GetText(p, r.StatusMsg);
    p = GetInt(p, r.UserForceClose);
    p = GetText(p, r.ActiveUserID);
    p = GetInt(p, r.BrokerOrderSeq);
    p = GetText(p, r.RelativeOrderSysID);
    p = GetInt(p, r.ZCETotalTradedVolume);
    p = GetInt(p, r.IsSwapOrder);
    p = GetText(p, r.BranchID);
    p = GetText(p, r.InvestUnitID);
    p = GetText(p, r.AccountID);
    p = GetText(p, r.CurrencyID);
    p = GetText(p, r.OldIPAddress);
    p = GetText(p, r.MacAddress);
    p = GetText(p, r.InstrumentID);
    p = GetText(p, r.ExchangeInstID);
    p = GetText(p, r.IPAddress);
    p = GetText(p, r.OrderMemo);
    p = GetInt(p, r.SessionReqSeq);
}

// A record with every text member filled and distinct numbers, as a front would send it.
template <typename T>
T SampleRecord() {
    T record;
    // Filling every byte with 'a', padding included, makes text members start full and leaves no
    // uninitialised bytes for the encoders to copy.
    std::memset(&record, 'a', sizeof record);
    const CFieldDescribe& d = T::m_Describe;
    char* base = reinterpret_cast<char*>(&record);
    // The loop walks the type's descriptor, so the values land at the struct offsets the codec
    // itself uses.
    for (int i = 0; i < d.GetMemberCount(); i++) {
        const TMemberDesc& m = d.GetMemberDesc(i);
        if (m.nType == FT_INT) {
            // Numbers follow the member index, so each int and double differs from the others.
            // Member 3 would get 1003 as an int or 9.75 (3.25 × 3) as a double; a double at index
            // 0 stays 0.0.
            const int v = 1000 + i;
            std::memcpy(base + m.nStructOffset, &v, sizeof v);
        } else if (m.nType == FT_DOUBLE) {
            const double v = 3.25 * i;
            std::memcpy(base + m.nStructOffset, &v, sizeof v);
        } else if (m.nSize > 1) {
            base[m.nStructOffset + m.nSize - 1] = '\0';
        }
    }
    return record;
}

template <typename T>
void BM_CodecStructToStream(benchmark::State& state) {
    const T record = SampleRecord<T>();
    // The stream buffer is sizeof(T) bytes, so this benchmark relies on the descriptor's stream
    // size not exceeding the struct size.
    char stream[sizeof(T)];
    for (auto _ : state) {
        T::m_Describe.StructToStream(reinterpret_cast<const char*>(&record), stream);
        // The record is const and the stream is never read. DoNotOptimize and ClobberMemory force
        // each encode to happen and be written out, instead of being hoisted out of the loop or
        // dropped.
        benchmark::DoNotOptimize(stream);
        benchmark::ClobberMemory();
    }
    // Throughput counts stream bytes per iteration, so the bytes-per-second figures of the codec
    // and the hand path are on one basis.
    state.SetBytesProcessed(state.iterations() * T::m_Describe.GetStreamSize());
}

template <typename T>
void BM_HandStructToStream(benchmark::State& state) {
    const T record = SampleRecord<T>();
    char stream[sizeof(T)];
    for (auto _ : state) {
        HandEncode(record, stream);
        benchmark::DoNotOptimize(stream);
        benchmark::ClobberMemory();
    }
    // The hand path also reports the descriptor's stream size rather than its own byte count,
    // keeping the pair directly comparable.
    state.SetBytesProcessed(state.iterations() * T::m_Describe.GetStreamSize());
}

template <typename T>
void BM_CodecStreamToStruct(benchmark::State& state) {
    const T source = SampleRecord<T>();
    char stream[sizeof(T)];
    // The codec encodes the stream once, outside the timed loop, so only decoding is measured.
    T::m_Describe.StructToStream(reinterpret_cast<const char*>(&source), stream);
    T record;
    for (auto _ : state) {
        T::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record), stream,
                                     T::m_Describe.GetStreamSize());
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * T::m_Describe.GetStreamSize());
}

template <typename T>
void BM_HandStreamToStruct(benchmark::State& state) {
    const T source = SampleRecord<T>();
    char stream[sizeof(T)];
    // The hand decoder gets its stream from HandEncode, so each decoder reads the layout its own
    // encoder produced.
    HandEncode(source, stream);
    T record;
    for (auto _ : state) {
        // Decoding into the same record every iteration overwrites each member in place.
        HandDecode(record, stream);
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * T::m_Describe.GetStreamSize());
}

// Each operation is registered as a hand baseline followed by the codec on the same type, so the
// two appear next to each other in the output.
BENCHMARK_TEMPLATE(BM_HandStructToStream, CMOXDepthMarketDataField);
BENCHMARK_TEMPLATE(BM_CodecStructToStream, CMOXDepthMarketDataField);
BENCHMARK_TEMPLATE(BM_HandStreamToStruct, CMOXDepthMarketDataField);
BENCHMARK_TEMPLATE(BM_CodecStreamToStruct, CMOXDepthMarketDataField);
BENCHMARK_TEMPLATE(BM_HandStructToStream, CMOXOrderField);
BENCHMARK_TEMPLATE(BM_CodecStructToStream, CMOXOrderField);
BENCHMARK_TEMPLATE(BM_HandStreamToStruct, CMOXOrderField);
BENCHMARK_TEMPLATE(BM_CodecStreamToStruct, CMOXOrderField);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs every template instance registered above in
// registration order.
BENCHMARK_MAIN();
