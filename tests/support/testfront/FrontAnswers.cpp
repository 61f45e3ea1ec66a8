/*
 * Builds generic front replies and package names from the engine's own tables. Two X-macro tables
 * are expanded into arrays that are checked at compile time to be strictly ascending, so lookups
 * can use binary search. ReplyOf finds a request's reply TID and record descriptor. TableAnswer
 * builds on it, using FillPattern and StreamOf through PatternBytes to fill the reply records.
 * SentPackageName and RequestName look names up the same way.
 */
#include "FrontAnswers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "FrontConversation.h"
#include "MoxData.h"
#include "MoxOperations.h"
#include "packageprotocol/MOXLPackage.h"

namespace testfront {

namespace {

struct TAnswerRow {
    DWORD requestTid;
    DWORD replyTid;
    const CFieldDescribe* record;
};

// Each table entry becomes a row of request TID, reply TID and the address of the reply record's
// descriptor.
#define QOMET_ANSWER_ROW(Tid, ReplyTid, Record) {Tid, ReplyTid, &CMOX##Record##Field::m_Describe},
constexpr TAnswerRow kAnswers[] = {QOMET_REQUEST_ANSWERS(QOMET_ANSWER_ROW)};
#undef QOMET_ANSWER_ROW

// Strictly ascending rows are what lower_bound needs, and strictness also rules out two rows with
// one TID.
constexpr bool AscendingByRequest() {
    for (size_t i = 1; i < sizeof kAnswers / sizeof kAnswers[0]; i++)
        if (kAnswers[i - 1].requestTid >= kAnswers[i].requestTid) return false;
    return true;
}
static_assert(AscendingByRequest(), "ReplyOf searches the answers by request TID");

struct TSentRow {
    DWORD tid;
    const char* name;
};

#define QOMET_SENT_ROW(Tid, Package) {Tid, #Package},
constexpr TSentRow kSent[] = {QOMET_SENT_PACKAGES(QOMET_SENT_ROW)};
#undef QOMET_SENT_ROW

constexpr bool AscendingByTid() {
    for (size_t i = 1; i < sizeof kSent / sizeof kSent[0]; i++)
        if (kSent[i - 1].tid >= kSent[i].tid) return false;
    return true;
}
static_assert(AscendingByTid(), "SentPackageName searches the sent packages by TID");

// memcpy writes the value whatever the alignment of the member's offset.
template <typename T>
void Put(char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

void FillPattern(const CFieldDescribe& describe, void* record, unsigned seed) {
    char* base = static_cast<char*>(record);
    // The whole structure is zeroed first, so padding and members of other types stay zero.
    std::memset(base, 0, static_cast<size_t>(describe.GetStructSize()));
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDesc& member = describe.GetMemberDesc(i);
        char* at = base + member.nStructOffset;
        // The base value of member i: seed 0, member 0 gives 1; seed 1, member 2 gives 131 + 14 +
        // 1 = 146.
        unsigned value = seed * 131u + static_cast<unsigned>(i) * 7u + 1u;
        switch (member.nType) {
            case FT_CHAR_ARRAY:
                // nSize - 1 letters leave the last byte as the NUL from the memset. A one-byte
                // member gets max(1, 0) = 1 letter and no NUL.
                for (int k = 0; k < std::max(1, member.nSize - 1); k++)
                    at[k] = static_cast<char>('A' + (value + static_cast<unsigned>(k)) % 26);
                break;
            case FT_WORD:
                Put(at, static_cast<WORD>(value & 0xffff));
                break;
            case FT_INT:
                // Masked to 31 bits so the int is never negative.
                Put(at, static_cast<int>(value & 0x7fffffff));
                break;
            case FT_FLOAT:
                // Multiples of 0.25 below 1024 are exact in a float, so the stream form gives back
                // the same value.
                Put(at, static_cast<float>(value % 4096) * 0.25f);
                break;
            case FT_DOUBLE:
                // Multiples of 0.125 below 125000 are exact in a double.
                Put(at, static_cast<double>(value % 1000000) * 0.125);
                break;
            default:
                break;
        }
    }
}

TBytes StreamOf(const CFieldDescribe& describe, const void* record) {
    TBytes bytes(static_cast<size_t>(describe.GetStreamSize()));
    describe.StructToStream(static_cast<const char*>(record),
                            reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

TBytes PatternBytes(const CFieldDescribe& describe, unsigned seed) {
    std::vector<char> record(static_cast<size_t>(describe.GetStructSize()));
    FillPattern(describe, record.data(), seed);
    return StreamOf(describe, record.data());
}

bool ReplyOf(DWORD requestTid, DWORD* replyTid, const CFieldDescribe** record) {
    const TAnswerRow* end = std::end(kAnswers);
    const TAnswerRow* row =
        std::lower_bound(std::begin(kAnswers), end, requestTid,
                         [](const TAnswerRow& r, DWORD tid) { return r.requestTid < tid; });
    if (row == end || row->requestTid != requestTid) return false;
    *replyTid = row->replyTid;
    *record = row->record;
    return true;
}

std::vector<TFrontPackage> TableAnswer(const TFrontPackage& request) {
    DWORD replyTid = 0;
    const CFieldDescribe* record = nullptr;
    if (!ReplyOf(request.tid, &replyTid, &record)) return {};
    TFrontField info;
    info.fid = CMOXRspInfoField::m_Describe.GetFieldID();
    info.bytes = RecordBytes(MakeRspInfo(0));
    std::vector<TFrontField> records(kAnswerRecords);
    for (int i = 0; i < kAnswerRecords; i++) {
        records[i].fid = record->GetFieldID();
        // For requestId 5, the two records are seeded 10 and 11, so answers to different requests
        // differ.
        records[i].bytes = PatternBytes(*record, request.requestId * kAnswerRecords + i);
    }
    // One package when the records fit together behind the response information, one each
    // otherwise; a field must end before the end of the package's room.
    int together =
        4 + static_cast<int>(info.bytes.size()) + kAnswerRecords * (4 + record->GetStreamSize());
    size_t perPackage = together < MOXL_PACKAGE_ROOM ? records.size() : 1;
    std::vector<TFrontPackage> replies;
    for (size_t at = 0; at < records.size(); at += perPackage) {
        TFrontPackage reply = MakePackage(replyTid, request.requestId);
        reply.series = request.series;
        // With one record per package and 2 records, the package at 0 gets 'C' and the one at 1
        // gets 'L'.
        reply.chain = at + perPackage < records.size() ? 'C' : 'L';
        reply.fields.push_back(info);
        reply.fields.insert(reply.fields.end(), records.begin() + static_cast<long>(at),
                            records.begin() + static_cast<long>(at + perPackage));
        replies.push_back(reply);
    }
    return replies;
}

const char* SentPackageName(DWORD tid) {
    const TSentRow* end = std::end(kSent);
    const TSentRow* row = std::lower_bound(std::begin(kSent), end, tid,
                                           [](const TSentRow& r, DWORD t) { return r.tid < t; });
    // Found only on an exact TID match; lower_bound alone returns the next larger row.
    return row != end && row->tid == tid ? row->name : nullptr;
}

std::string RequestName(DWORD tid) {
    char hex[16];
    // Hexadecimal without padding, as in "0x4000".
    std::snprintf(hex, sizeof(hex), "0x%x", tid);
    const char* name = SentPackageName(tid);
    return name != nullptr ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

}  // namespace testfront
