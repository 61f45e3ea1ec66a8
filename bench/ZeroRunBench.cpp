// The zero-run codec of the compression layer against the byte-at-a-time form it replaced (kept
// as the reference in the test tree): encoding and decoding a 2,000-byte package of real records
// (orders, trades, positions, market data, with the short texts, small integers, prices, zeros
// and unset maximum prices a front sends), and a memcpy of the same bytes for scale. Repetitions
// run interleaved in random order; the program then prints, for encoding, decoding and both, the
// reference's time over the new codec's time for each pair of repetitions, as min/median/max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MoxData.h"
#include "ZeroRunReference.h"
#include "compressprotocol/CompressUtil.h"

namespace {

// Package() cuts the package to this size, and the output buffers are sized from it. Every
// benchmark counts this many bytes per iteration, so decoding throughput also refers to the
// unencoded size, not to the shorter encoded input.
const size_t kPackageBytes = 2000;

typedef std::vector<unsigned char> TBytes;

// A record with the member values of ordinary traffic.
template <typename T>
TBytes EncodedRecord(unsigned seed) {
    // The record is zeroed first, so any bytes the member loop does not write, such as padding,
    // are zero and a given seed always gives the same record.
    T record;
    std::memset(&record, 0, sizeof record);
    const CFieldDescribe& d = T::m_Describe;
    char* base = reinterpret_cast<char*>(&record);
    for (int i = 0; i < d.GetMemberCount(); i++) {
        const TMemberDesc& m = d.GetMemberDesc(i);
        // Stepping by 7 per member gives neighbouring members different values. For example, seed
        // 0 and member 2 give k = 14.
        unsigned k = seed + static_cast<unsigned>(i) * 7;
        char* at = base + m.nStructOffset;
        if (m.nType == FT_INT) {
            // About one int in three is zero (k divisible by 3), and the rest are below 50. For
            // example, k = 21 gives 0 and k = 22 gives 22.
            const int v = k % 3 == 0 ? 0 : static_cast<int>(k % 50);
            std::memcpy(at, &v, sizeof v);
        } else if (m.nType == FT_DOUBLE) {
            // k % 4 picks the value. For example, k = 6 picks DBL_MAX, and k = 5 picks 3567.2 + 5
            // * 0.2 = 3568.2.
            const double values[] = {0.0, 3567.2 + k % 10 * 0.2, DBL_MAX, 3500.0};
            const double v = values[k % 4];
            std::memcpy(at, &v, sizeof v);
        } else if (m.nType == FT_WORD || m.nType == FT_FLOAT) {
            // The whole member is cleared and only its first byte is set, to 0..3.
            std::memset(at, 0, static_cast<size_t>(m.nSize));
            at[0] = static_cast<char>(k % 4);
        } else if (m.nSize == 1) {
            *at = static_cast<char>('0' + k % 4);
        } else {
            // A short identifier or name, the rest of the member zero.
            const char* text = "IF2412au2506SHFE9999000123458A7B";
            // At least one trailing zero stays inside the member, and the copy is capped at 16
            // bytes. The offset k % 16 plus 16 never runs past the 32 characters of text. For
            // example, nSize 31 and k = 9 copy 11 characters starting at offset 9.
            size_t length = std::min<size_t>(static_cast<size_t>(m.nSize - 1), 2 + k % 11);
            std::memcpy(at, text + k % 16, std::min<size_t>(length, 16));
        }
    }
    // Each field is a 4-byte head followed by the record's stream form. The head holds the field
    // ID and the stream size, each as 16 bits with the high byte first; a size of 300, for
    // example, is written as 0x01, 0x2C.
    TBytes field(4 + static_cast<size_t>(d.GetStreamSize()));
    field[0] = static_cast<unsigned char>(d.GetFieldID() >> 8);
    field[1] = static_cast<unsigned char>(d.GetFieldID());
    field[2] = static_cast<unsigned char>(d.GetStreamSize() >> 8);
    field[3] = static_cast<unsigned char>(d.GetStreamSize());
    d.StructToStream(reinterpret_cast<const char*>(&record), reinterpret_cast<char*>(&field[4]));
    return field;
}

// A package header and fields of several record types, cut at 2,000 bytes.
const TBytes& Package() {
    // The package is built once, on the first call. The benchmarks and main all reuse the same
    // bytes.
    static const TBytes package = [] {
        // These 20 fixed bytes open the package and count toward its 2,000 bytes.
        TBytes bytes = {0x34, 'L',  0x00, 0x02, 0x00, 0x00, 0x10, 0x03, 0x00, 0x00,
                        0x01, 0x2C, 0x00, 0x05, 0x07, 0xBC, 0x00, 0x00, 0x00, 0x11};
        // Each round appends one field of each of the five record types for the same seed. Rounds
        // stop once the package holds at least 2,000 bytes, and the resize below cuts the last
        // field short.
        for (unsigned seed = 0; bytes.size() < kPackageBytes; seed++) {
            TBytes fields[] = {EncodedRecord<CMOXOrderField>(seed),
                               EncodedRecord<CMOXTradeField>(seed),
                               EncodedRecord<CMOXDepthMarketDataField>(seed),
                               EncodedRecord<CMOXInvestorPositionField>(seed),
                               EncodedRecord<CMOXRspInfoField>(seed)};
            for (const TBytes& f : fields) bytes.insert(bytes.end(), f.begin(), f.end());
        }
        bytes.resize(kPackageBytes);
        return bytes;
    }();
    return package;
}

const TBytes& Encoded() {
    static const TBytes encoded = [] {
        // The reference encoder produces the decoders' input, so both decoders read the same
        // bytes. On entry, length is the buffer's capacity; on return it is the written size,
        // which the resize keeps.
        TBytes out(2 * kPackageBytes);
        unsigned long length = out.size();
        zerorun_reference::Encode(Package().data(), Package().size(), out.data(), length);
        out.resize(length);
        return out;
    }();
    return encoded;
}

// Both codecs share this form: input and size, output, and a length that goes in as capacity and
// comes out as the written size.
typedef int (*TCodec)(const unsigned char*, unsigned long, unsigned char*, unsigned long&);

void RunCodec(benchmark::State& state, TCodec codec, const TBytes& input) {
    // The buffer is allocated once, outside the timed loop.
    TBytes output(2 * kPackageBytes + 16);
    for (auto _ : state) {
        // This is reset on every iteration because the codec overwrites it with the size it wrote.
        unsigned long length = output.size();
        codec(input.data(), input.size(), output.data(), length);
        // Without these calls the unused results would let the compiler drop or hoist the codec
        // call.
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPackageBytes));
}

void BM_EncodeReference(benchmark::State& state) {
    RunCodec(state, zerorun_reference::Encode, Package());
}
void BM_EncodeBlockwise(benchmark::State& state) {
    RunCodec(state, CompressUtil::Zerocompress, Package());
}
void BM_DecodeReference(benchmark::State& state) {
    RunCodec(state, zerorun_reference::Decode, Encoded());
}
void BM_DecodeBlockwise(benchmark::State& state) {
    RunCodec(state, CompressUtil::Zerodecompress, Encoded());
}
void BM_Memcpy(benchmark::State& state) {
    TBytes output(kPackageBytes);
    for (auto _ : state) {
        std::memcpy(output.data(), Package().data(), kPackageBytes);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPackageBytes));
}

BENCHMARK(BM_EncodeReference);
BENCHMARK(BM_EncodeBlockwise);
BENCHMARK(BM_DecodeReference);
BENCHMARK(BM_DecodeBlockwise);
BENCHMARK(BM_Memcpy);

// Prints as the console does and keeps each repetition's time per benchmark.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Only per-repetition runs are kept, not the aggregate rows. Each vector grows in the order
    // the runs are reported, and PrintRatios pairs repetitions by that index.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

void PrintRatios(const char* what, const std::vector<double>& reference,
                 const std::vector<double>& blockwise) {
    std::vector<double> ratios;
    // Pairs run up to the shorter list, and a zero denominator skips its pair. A ratio above 1
    // means the reference took longer. With 15 pairs, the median is the element at index 7.
    for (size_t i = 0; i < std::min(reference.size(), blockwise.size()); i++)
        if (blockwise[i] > 0) ratios.push_back(reference[i] / blockwise[i]);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "%-8s byte-at-a-time / 16 bytes at a time over %zu pairs: min %.2f median %.2f max %.2f\n",
        what, ratios.size(), ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

// Sums element by element, up to the shorter length, so each sum is one encode-plus-decode
// repetition.
std::vector<double> Sum(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> sum;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) sum.push_back(a[i] + b[i]);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.05";
    bool given = false;
    // Any argument containing "repetitions" turns off all three defaults, including interleaving
    // and the minimum time.
    for (int i = 1; i < argc; i++) given |= std::strstr(argv[i], "repetitions") != nullptr;
    if (!given) {
        // These point into the local strings above, which stay alive through Initialize and the
        // run.
        args.push_back(&repetitions[0]);
        args.push_back(&interleave[0]);
        args.push_back(&minTime[0]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\npackage: %zu bytes, zero-run encoded: %zu bytes\n", Package().size(),
                Encoded().size());
    // operator[] inserts an empty vector for a missing name, so a benchmark filtered out on the
    // command line makes PrintRatios print nothing.
    auto& t = reporter.times;
    PrintRatios("encode", t["BM_EncodeReference"], t["BM_EncodeBlockwise"]);
    PrintRatios("decode", t["BM_DecodeReference"], t["BM_DecodeBlockwise"]);
    PrintRatios("both", Sum(t["BM_EncodeReference"], t["BM_DecodeReference"]),
                Sum(t["BM_EncodeBlockwise"], t["BM_DecodeBlockwise"]));
    benchmark::Shutdown();
    return 0;
}
