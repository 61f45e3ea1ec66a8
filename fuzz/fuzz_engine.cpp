// Feeds arbitrary packages to an engine made by the factory and never started, as the package
// layer hands them on: a package of a subscribed series to that series' subscriber (numbered as
// the next one, or as the input says), every other one to the package intake. So the input
// reaches the intake of every series, the response dispatch into every callback, the handshake,
// verify, authentication and login replies, the multicast group notice, the dissemination moves
// and the depth cache's merge of whole records and increments, with bodies as long as the receive
// side hands on. Records are decoded into full-size structures, so what this catches is a read or
// write past a package's body, a structure or a buffer while a package is taken apart, and any
// fault of the dispatch around it; the callback object reads every record and response
// information it is given whole, so a pointer handed over that is not a whole record shows too.
// As the input's set-up says, the callback object registers a null callback object or releases
// itself from one of its callbacks, so that the callbacks dropped or missed from then on, and
// the counting of a package whose callbacks were missed, are fuzzed as well. Input format:
// EngineFuzzInput.h; seeds: engine_fuzz_seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EngineFuzzInput.h"
#include "QometMoxlUserApi.h"
#include "TempFolder.h"
#include "userapi_ka/QometCallbackSlot.h"
#include "userapi_ka/QometMoxlUserApiImpl.h"

// Where ReadWhole leaves its sum, so that the reads are not optimised away.
volatile unsigned char g_readSink;

namespace {

// Reads every byte of the record, so that the sanitizer sees a record that is not whole.
template <typename T>
void ReadWhole(const T* record) {
    if (record == nullptr) return;
    const volatile unsigned char* bytes = reinterpret_cast<const volatile unsigned char*>(record);
    unsigned char sum = 0;
    for (size_t i = 0; i < sizeof(T); i++) sum = static_cast<unsigned char>(sum + bytes[i]);
    g_readSink = sum;
}

// The application's callback object. It keeps itself in a callback slot of its own, as a facade
// keeps the application's, whose misses the engine counts: a release closes that slot, and every
// callback that finds it closed is missed. Once it has taken the callbacks the set-up says, it
// registers a null callback object with the engine, or releases itself, or both.
class CReadingSpi : public CQometMoxlUserSpi {
public:
    CReadingSpi(CQometMoxlUserApiImpl* engine, uint8_t setup)
        : m_engine(engine), m_setup(setup), m_before(setup >> enginefuzz::kSetupCallbacksShift) {
        m_self.Store(this);
        engine->CountMissesOf(&m_self);
    }

    void OnRspAuthenticate(CQometMoxlRspAuthenticateField* record, CQometMoxlRspInfoField* info,
                           int, bool) override {
        if (!Enter()) return;
        ReadWhole(record);
        ReadWhole(info);
    }
    void OnRspUserLogin(CQometMoxlRspUserLoginField* record, CQometMoxlRspInfoField* info, int,
                        bool) override {
        if (!Enter()) return;
        ReadWhole(record);
        ReadWhole(info);
    }
    void OnRspUserPasswordUpdate(CQometMoxlUserPasswordUpdateField* record,
                                 CQometMoxlRspInfoField* info, int, bool) override {
        if (!Enter()) return;
        ReadWhole(record);
        ReadWhole(info);
    }
    void OnRspVerifyApiKey(CQometMoxlRspInfoField* info, int, bool) override {
        if (!Enter()) return;
        ReadWhole(info);
    }
    void OnRspError(CQometMoxlRspInfoField* info, int, bool) override {
        if (!Enter()) return;
        ReadWhole(info);
    }
    void OnRtnDepthMarketData(CQometMoxlDepthMarketDataField* record) override {
        if (!Enter()) return;
        ReadWhole(record);
    }
#define ENGINEFUZZ_REPLY(Tid, Callback, Record)                                               \
    void Callback(CQometMoxl##Record##Field* record, CQometMoxlRspInfoField* info, int, bool) \
        override {                                                                            \
        if (!Enter()) return;                                                                 \
        ReadWhole(record);                                                                    \
        ReadWhole(info);                                                                      \
    }
#define ENGINEFUZZ_RETURN(Tid, Callback, Record)                \
    void Callback(CQometMoxl##Record##Field* record) override { \
        if (!Enter()) return;                                   \
        ReadWhole(record);                                      \
    }
#define ENGINEFUZZ_SEQRETURN(Tid, Callback, Record)                            \
    void Callback(CQometMoxl##Record##Field* record, unsigned long) override { \
        if (!Enter()) return;                                                  \
        ReadWhole(record);                                                     \
    }
#define ENGINEFUZZ_ERRRETURN(Tid, Callback, Record)                                           \
    void Callback(CQometMoxl##Record##Field* record, CQometMoxlRspInfoField* info) override { \
        if (!Enter()) return;                                                                 \
        ReadWhole(record);                                                                    \
        ReadWhole(info);                                                                      \
    }
    QOMET_REPLY_HANDLERS(ENGINEFUZZ_REPLY)
    QOMET_RETURN_HANDLERS(ENGINEFUZZ_RETURN)
    QOMET_SEQRETURN_HANDLERS(ENGINEFUZZ_SEQRETURN)
    QOMET_ERRRETURN_HANDLERS(ENGINEFUZZ_ERRRETURN)
#undef ENGINEFUZZ_REPLY
#undef ENGINEFUZZ_RETURN
#undef ENGINEFUZZ_SEQRETURN
#undef ENGINEFUZZ_ERRRETURN

private:
    // True when the callback reaches this object (its slot is not closed); then counts it and,
    // at the count the set-up names, does what the set-up says.
    bool Enter() {
        if (m_self.Load() == nullptr) return false;
        if (m_taken++ != m_before) return true;
        if (m_setup & enginefuzz::kSetupStoreNull) m_engine->RegisterSpi(nullptr);
        if (m_setup & enginefuzz::kSetupRelease) m_self.Close();
        return true;
    }

    CQometMoxlUserApiImpl* m_engine;
    const uint8_t m_setup;
    const unsigned m_before;  // callbacks taken before it acts
    unsigned m_taken = 0;
    CQometCallbackSlot<CReadingSpi> m_self;
};

// The package as the package layer hands it on: a buffer of exactly the wire form, the header
// parsed and the window on the body.
void Deliver(CQometMoxlUserApiImpl* engine, const enginefuzz::TPackage& input) {
    const WORD series = static_cast<WORD>((input.control & enginefuzz::kSeriesMask) % 5);
    CQometMoxlUserIntake* intake = engine->GetIntake();
    CQometMoxlUserSubscriber* subscriber =
        series != QOMET_SERIES_NONE ? intake->GetSubscriber(series) : nullptr;
    DWORD sequence = input.sequence;
    if (!(input.control & enginefuzz::kRawSequence))
        sequence = subscriber != nullptr ? subscriber->GetReceivedCount() + 1 : 0;

    // The header's field count: every field whose identifier and length lie inside the body,
    // the last one counted even when its content runs past the body's end.
    unsigned fields = 0;
    for (size_t at = 0; at + 4 <= input.body.size();
         at += 4 + ((input.body[at + 2] << 8) | input.body[at + 3]))
        fields++;
    std::vector<uint8_t> wire;
    wire.push_back(input.version);
    wire.push_back((input.control & enginefuzz::kChainContinued) ? 'C' : 'L');
    enginefuzz::Put(wire, series, 2);
    enginefuzz::Put(wire, input.tid, 4);
    enginefuzz::Put(wire, sequence, 4);
    enginefuzz::Put(wire, fields, 2);
    enginefuzz::Put(wire, static_cast<uint32_t>(input.body.size()), 2);
    enginefuzz::Put(wire, input.requestId, 4);
    wire.insert(wire.end(), input.body.begin(), input.body.end());

    CMOXLPackage package;
    package.ConstructAllocate(static_cast<int>(wire.size()), 0);
    std::memcpy(package.AllocateMax(), wire.data(), wire.size());
    package.Truncate(static_cast<int>(wire.size()));
    if (package.ValidPackage() < 0) std::abort();  // the header written above is always whole
    if (subscriber != nullptr)
        subscriber->HandleMessage(&package);
    else
        intake->HandlePackage(&package, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enginefuzz::CReader reader(data, size);
    const uint8_t setup = reader.Setup();
    // A flow directory of its own for each input, removed with its files afterwards, so that no
    // counts carry over.
    CTempFolder flows;
    // The engine itself, not the interface object the factory hands applications: the packages
    // go straight to its intake.
    CQometMoxlUserApiImpl* engine =
        CQometMoxlUserApiImpl::Create(flows.Path().c_str(), false, false);
    CQometMoxlUserApi* api = engine;
    CReadingSpi spi(engine, setup);
    api->RegisterSpi(&spi);
    if (setup & enginefuzz::kSetupPrivate) api->SubscribePrivateTopic(QOMET_RESUME_FROM_START);
    if (setup & enginefuzz::kSetupPublic) api->SubscribePublicTopic(QOMET_RESUME_FROM_START);
    enginefuzz::TPackage package;
    while (reader.Next(&package)) Deliver(engine, package);
    api->Release();
    return 0;
}
