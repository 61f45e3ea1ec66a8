// Writes the seed corpus of fuzz_engine (fuzz/corpus/engine) into the directory given: packages
// whose records come from the catalogue's own stream encoding, for every dispatched handler and
// for the engine's own conversation (handshake with a session key under the project's test
// handshake key, verify, authentication, login, dissemination, the multicast group notice, depth
// records and increments with every group an increment carries), for bodies longer than one
// frame carries, and for a callback object that registers a null one or releases itself.
//
//   engine_fuzz_seeds <directory>
#include <cstdio>
#include <string>
#include <vector>

#include "EngineFuzzInput.h"
#include "FrontAnswers.h"
#include "FrontConversation.h"
#include "FrontCrypto.h"
#include "FrontMarketData.h"
#include "userapi_ka/QometMoxlUserSubscriber.h"

namespace {

using enginefuzz::TPackage;
using testfront::TBytes;

struct THandler {
    uint32_t tid;
    const CFieldDescribe* record;
};

std::vector<THandler> Handlers() {
    std::vector<THandler> rows = {
#define SEEDS_ROW(Tid, Callback, Record) {Tid, &CMOX##Record##Field::m_Describe},
        QOMET_REPLY_HANDLERS(SEEDS_ROW) QOMET_RETURN_HANDLERS(SEEDS_ROW)
            QOMET_SEQRETURN_HANDLERS(SEEDS_ROW) QOMET_ERRRETURN_HANDLERS(SEEDS_ROW)
#undef SEEDS_ROW
    };
    return rows;
}

void AddField(std::vector<uint8_t>& body, const CFieldDescribe& describe, const TBytes& bytes) {
    enginefuzz::Put(body, describe.GetFieldID(), 2);
    enginefuzz::Put(body, static_cast<uint32_t>(bytes.size()), 2);
    body.insert(body.end(), bytes.begin(), bytes.end());
}

template <class R>
void AddRecord(std::vector<uint8_t>& body, const R& record) {
    AddField(body, R::m_Describe, testfront::RecordBytes(record));
}

TPackage Package(uint32_t tid, WORD series, uint32_t requestId = 7) {
    TPackage package;
    package.tid = tid;
    package.control = static_cast<uint8_t>(series);
    package.requestId = requestId;
    return package;
}

// The body of a test-front package.
std::vector<uint8_t> BodyOf(const testfront::TFrontPackage& package) {
    std::vector<uint8_t> body;
    for (const testfront::TFrontField& field : package.fields) {
        enginefuzz::Put(body, field.fid, 2);
        enginefuzz::Put(body, static_cast<uint32_t>(field.bytes.size()), 2);
        body.insert(body.end(), field.bytes.begin(), field.bytes.end());
    }
    return body;
}

bool WriteSeed(const std::string& directory, const std::string& name, uint8_t setup,
               const std::vector<TPackage>& packages) {
    std::vector<uint8_t> input = {setup};
    for (const TPackage& package : packages) enginefuzz::Write(input, package);
    FILE* file = std::fopen((directory + "/" + name).c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(input.data(), 1, input.size(), file) == input.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    bool ok = true;

    // Every handler once, on no series, with a pattern record and response information; in
    // files of kPerFile handlers.
    const size_t kPerFile = 60;
    std::vector<THandler> handlers = Handlers();
    for (size_t first = 0; first < handlers.size(); first += kPerFile) {
        std::vector<TPackage> packages;
        for (size_t i = first; i < handlers.size() && i < first + kPerFile; i++) {
            TPackage package = Package(handlers[i].tid, 0, static_cast<uint32_t>(i));
            AddField(package.body, *handlers[i].record,
                     testfront::PatternBytes(*handlers[i].record, 1));
            AddRecord(package.body, testfront::MakeRspInfo(static_cast<int>(i % 3), "info"));
            packages.push_back(package);
        }
        ok &= WriteSeed(directory, "handlers_" + std::to_string(first / kPerFile), 0, packages);
    }

    // The handshake: a session key under the test handshake key, the verify reply, then a reply
    // of too old a version and an error reply.
    CFrontKeys keys;
    std::string error;
    if (!keys.LoadDefault(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        const unsigned char sessionKey[32] = {1, 2,  3,  4,  5,  6,  7,  8,
                                              9, 10, 11, 12, 13, 14, 15, 16};
        CMOXRspApiHandshakeField handshake{};
        if (!MakeRspApiHandshake(keys, sessionKey, 32, 1, &handshake)) return 1;
        TPackage reply = Package(kTidRspApiHandshake, 0);
        AddRecord(reply.body, handshake);
        AddRecord(reply.body, testfront::MakeRspInfo(0));
        TPackage verify = Package(kTidRspVerifyApiKey, 0);
        AddRecord(verify.body, testfront::MakeRspInfo(0));
        TPackage old = reply;
        old.version = 14;
        TPackage refused = Package(kTidRspApiHandshake, 0);
        AddRecord(refused.body, testfront::MakeRspInfo(9, "Unsupported API version"));
        ok &= WriteSeed(directory, "handshake", 0, {reply, verify, old, refused});
    }

    // Authentication on the dialog series: the challenge, then the result.
    {
        CMOXAuthenticationInfoField challenge{};
        for (size_t i = 0; i + 1 < sizeof(challenge.AuthInfo) && i < 128; i++)
            challenge.AuthInfo[i] = static_cast<char>('a' + i % 26);
        TPackage first = Package(kTidRspAuthenticate, QOMET_SERIES_DIALOG);
        AddRecord(first.body, challenge);
        CMOXAuthenticationInfoField result{};
        result.IsResult = 1;
        TPackage second = Package(kTidRspAuthenticate, QOMET_SERIES_DIALOG);
        AddRecord(second.body, result);
        AddRecord(second.body, testfront::MakeRspInfo(0));
        ok &= WriteSeed(directory, "authenticate", 0, {first, second});
    }

    // The login with its query frequency, a new trading day, the dissemination moves of both
    // topics and one record on each.
    {
        CMOXRspUserLoginField login{};
        std::snprintf(login.TradingDay, sizeof(login.TradingDay), "20261214");
        login.SessionID = 5;
        CMOXQueryFreqField freq{};
        freq.QueryFreq = 3;
        freq.MOXPkgFreq = 10;
        TPackage reply = Package(kTidRspUserLogin, 0);
        AddRecord(reply.body, login);
        AddRecord(reply.body, freq);
        AddRecord(reply.body, testfront::MakeRspInfo(0));
        TPackage moves = Package(kTidIntlRtnDissemination, 0);
        for (short series : {2, 3, 9}) {
            CMOXDisseminationField move{};
            move.SequenceSeries = series;
            move.SequenceNo = 4;
            AddRecord(moves.body, move);
        }
        TPackage privateTopic = Package(handlers.back().tid, QOMET_SERIES_PRIVATE);
        AddField(privateTopic.body, *handlers.back().record,
                 testfront::PatternBytes(*handlers.back().record, 2));
        TPackage publicTopic = privateTopic;
        publicTopic.control = QOMET_SERIES_PUBLIC;
        ok &= WriteSeed(directory, "login_topics",
                        enginefuzz::kSetupPrivate | enginefuzz::kSetupPublic,
                        {reply, moves, privateTopic, publicTopic});
    }

    // A reply chain on the dialog series and one on the query series, numbered in turn.
    {
        std::vector<TPackage> packages;
        for (WORD series : {QOMET_SERIES_DIALOG, QOMET_SERIES_QUERY}) {
            for (int i = 0; i < 3; i++) {
                TPackage package = Package(handlers[static_cast<size_t>(i)].tid, series, 11);
                if (i < 2) package.control |= enginefuzz::kChainContinued;
                AddField(package.body, *handlers[static_cast<size_t>(i)].record,
                         testfront::PatternBytes(*handlers[static_cast<size_t>(i)].record, 3));
                AddRecord(package.body, testfront::MakeRspInfo(0));
                packages.push_back(package);
            }
        }
        ok &= WriteSeed(directory, "reply_chains", 0, packages);
    }

    // Whole depth records, increments of a known and of an unknown instrument, and an error.
    {
        TPackage snapshot = Package(kTidRtnDepthMarketData, 0, 0);
        snapshot.body = BodyOf(testfront::MakeDepthSnapshot(
            {testfront::MakeDepthRecord("IF0001", 1), testfront::MakeDepthRecord("IF0002", 2)}));
        TPackage known = Package(kTidIntlRtnDepthMarketData, 0, 0);
        known.body = BodyOf(testfront::MakeDepthIncrement("IF0001", 3));
        TPackage unknown = Package(kTidIntlRtnDepthMarketData, 0, 0);
        unknown.body = BodyOf(testfront::MakeDepthIncrement("IF0003", 4));
        TPackage failure = Package(kTidRspError, 0);
        AddRecord(failure.body, testfront::MakeRspInfo(22, "no such order"));
        ok &= WriteSeed(directory, "depth", 0, {snapshot, known, unknown, failure});
    }

    // The multicast group notice, on no series as the front sends it.
    {
        CMOXMulticastGroupInfoField group{};
        std::snprintf(group.GroupIP, sizeof(group.GroupIP), "239.3.41.1");
        group.GroupPort = 41001;
        std::snprintf(group.SourceIP, sizeof(group.SourceIP), "127.0.0.1");
        TPackage notice = Package(kTidNtfMulticastGroupInfo, 0, 0);
        AddRecord(notice.body, group);
        ok &= WriteSeed(directory, "multicast_group", 0, {notice});
    }

    // A whole depth record, then an increment of it carrying every group an increment may carry,
    // the update time (which names the instrument) first.
    {
        TPackage snapshot = Package(kTidRtnDepthMarketData, 0, 0);
        snapshot.body =
            BodyOf(testfront::MakeDepthSnapshot({testfront::MakeDepthRecord("IF0001", 1)}));
        CMOXMarketDataUpdateTimeField time{};
        std::snprintf(time.InstrumentID, sizeof(time.InstrumentID), "IF0001");
        std::snprintf(time.UpdateTime, sizeof(time.UpdateTime), "09:00:01");
        TPackage increment = Package(kTidIntlRtnDepthMarketData, 0, 0);
        AddRecord(increment.body, time);
        unsigned seed = 5;
#define SEEDS_GROUP(Stem)                                               \
    if (CMOX##Stem##Field::kFid != CMOXMarketDataUpdateTimeField::kFid) \
        AddField(increment.body, CMOX##Stem##Field::m_Describe,         \
                 testfront::PatternBytes(CMOX##Stem##Field::m_Describe, seed++));
        QOMET_PACKAGE_RECORDS_IntlRtnDepthMarketData(SEEDS_GROUP)
#undef SEEDS_GROUP
            ok &= WriteSeed(directory, "depth_groups", 0, {snapshot, increment});
    }

    // Bodies longer than one frame carries, as a decompressed package brings them: 40 whole
    // depth records in one package, and a reply of 40 records on the query series.
    {
        std::vector<CMOXDepthMarketDataField> records;
        for (int i = 0; i < 40; i++)
            records.push_back(testfront::MakeDepthRecord("IF" + std::to_string(1000 + i), i + 1));
        TPackage snapshot = Package(kTidRtnDepthMarketData, 0, 0);
        snapshot.body = BodyOf(testfront::MakeDepthSnapshot(records));
        TPackage reply = Package(handlers.front().tid, QOMET_SERIES_QUERY, 12);
        for (unsigned i = 0; i < 40; i++)
            AddField(reply.body, *handlers.front().record,
                     testfront::PatternBytes(*handlers.front().record, 10 + i));
        AddRecord(reply.body, testfront::MakeRspInfo(0));
        ok &= WriteSeed(directory, "large_bodies", 0, {snapshot, reply});
    }

    // Notices on the private topic whose callback object registers a null one in its second
    // callback, and the same with one that releases itself there: the third notice's callback is
    // dropped (and the notice counted) in the first, missed (and the notice not counted) in the
    // second.
    {
        std::vector<TPackage> notices;
        for (unsigned i = 0; i < 3; i++) {
            TPackage notice = Package(handlers.back().tid, QOMET_SERIES_PRIVATE);
            AddField(notice.body, *handlers.back().record,
                     testfront::PatternBytes(*handlers.back().record, 20 + i));
            notices.push_back(notice);
        }
        const uint8_t afterOne = 1 << enginefuzz::kSetupCallbacksShift;  // acts in the second
        ok &=
            WriteSeed(directory, "callbacks_null",
                      enginefuzz::kSetupPrivate | enginefuzz::kSetupStoreNull | afterOne, notices);
        ok &= WriteSeed(directory, "callbacks_released",
                        enginefuzz::kSetupPrivate | enginefuzz::kSetupRelease | afterOne, notices);
    }

    if (!ok) std::fprintf(stderr, "could not write every seed into %s\n", directory.c_str());
    return ok ? 0 : 1;
}
