// The test front's generic answers: for any request of the engine's operation table, the reply a
// front gives (the reply TID of the table, the request's RequestId and series, chain 'L', the
// response information with ErrorID 0 and two records of the reply's record type filled with a
// pattern seeded by the request id, split over two packages where they do not fit in one). The
// table is the engine's own (MoxOperations.h), so a request and its answer always agree with
// what the engine sends and dispatches.
//
// The pattern fill serves tests as well: a record of any catalogue type with every member set
// from the seed, each member to a value that survives the stream form unchanged.
//
// The names of the packages a request may arrive as come from the same table: what the engine
// sends, by an operation or on its own (the handshake), named as the package catalogue names it.
//
// Plain functions of their arguments; any thread.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTANSWERS_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTANSWERS_H

#include <string>
#include <vector>

#include "FrontPackage.h"

class CFieldDescribe;

namespace testfront {

// Records in a table answer.
const int kAnswerRecords = 2;

// Fills the record (describe's structure, GetStructSize() bytes) member by member from seed:
// character arrays with letters and a closing NUL (a one-character flag with a letter), numbers
// with small values exact in their type. Bytes between members are zeroed.
void FillPattern(const CFieldDescribe& describe, void* record, unsigned seed);
// The stream form of the pattern record of seed.
TBytes PatternBytes(const CFieldDescribe& describe, unsigned seed);
// The stream form of a record (describe's structure).
TBytes StreamOf(const CFieldDescribe& describe, const void* record);

// The reply TID of a request TID and the descriptor of the record the reply carries; false for
// a TID the table gives no reply (a request without one, or no request at all).
bool ReplyOf(DWORD requestTid, DWORD* replyTid, const CFieldDescribe** record);

// The table answer to the request, or nothing when ReplyOf knows no reply: one package as above,
// or, for records too large to go together, one package per record, each with the response
// information, chain 'C' on all but the last. Record i (from 0) of the answer has the pattern of
// seed requestId * kAnswerRecords + i. Fits the front's script (TScript) with the client bound
// away.
std::vector<TFrontPackage> TableAnswer(const TFrontPackage& request);

// The catalogue name of a package the engine sends ("ReqOrderInsert" for 0x4000); null for a TID
// the engine never sends.
const char* SentPackageName(DWORD tid);
// A request as a log names it: "ReqOrderInsert (0x4000)", or "0x4abc" for a TID the engine
// never sends.
std::string RequestName(DWORD tid);

}  // namespace testfront

#endif
