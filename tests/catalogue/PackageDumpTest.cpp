/*
 * Checks the debug dump that MOXL_DEBUG_BODY writes for a package body. CBody fills a field set
 * with serialized records, and Dump runs the macro against a recording logger and returns the
 * captured text for comparison. The package definition found by TID decides which records are
 * printed, and with which record type a FID is decoded. Unlisted records and a last field whose
 * header claims more bytes than remain are left out, and every line must be logged at level 7.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "MoxData.h"
#include "RecordingLogger.h"
#include "catalogue/MoxPackageDesc.h"
#include "datastruct/FieldSet.h"
#include "utility/Logger.h"

namespace {

// A field set with room for a few records.
class CBody : public CFieldSet {
public:
    // Reserves a 4096-byte buffer, takes all of it and truncates back to zero length, so the set
    // starts empty with room for the fields that Add appends.
    CBody() {
        ConstructAllocate(4096, 0);
        AllocateMax();
        Truncate(0);
    }
    // Appends the record as a field of its full stream size, or of the first length bytes.
    template <class T>
    char* Add(const T& record, int length = -1) {
        // The record type's static describe serializes the struct and also supplies the FID and
        // the full stream size; a shorter length copies only the stream's prefix, so trailing
        // members are absent from the field.
        const CFieldDescribe& d = T::m_Describe;
        char stream[4096];
        d.StructToStream(reinterpret_cast<const char*>(&record), stream);
        int n = length < 0 ? d.GetStreamSize() : length;
        char* body = AllocField(d.GetFieldID(), static_cast<WORD>(n));
        memcpy(body, stream, n);
        return body;
    }
};

// Runs one dump into a fresh recording logger and fails the test if any captured line was logged
// at a level other than 7.
std::string Dump(unsigned int tid, CBody& body) {
    CRecordingLogger logger;
    MOXL_DEBUG_BODY(tid, &body, &logger);
    EXPECT_TRUE(logger.AllAtLevel(7));
    return logger.text;
}

// Every dump begins with kStart, but kEnd follows only when a definition was found for the TID, as
// the unknown-TID case below expects.
const char kStart[] = "\tMOXL PACKAGE CONTENT START\n";
const char kEnd[] = "\tMOXL PACKAGE CONTENT END\n";

// Both passwords print as six asterisks although each holds ten characters, and the 4-byte RspInfo
// field still prints both of its members.
TEST(PackageDumpTest, PrintsListedRecordsInFieldOrderWithSecretsMasked) {
    CMOXUserPasswordUpdateField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.BrokerID, "9999");
    strcpy(update.UserID, "u01");
    strcpy(update.OldPassword, "old-secret");
    strcpy(update.NewPassword, "new-secret");
    CMOXDisseminationField dissemination;
    memset(&dissemination, 0, sizeof(dissemination));
    dissemination.SequenceSeries = 1;
    dissemination.SequenceNo = 5;
    CMOXRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = 3;
    strcpy(info.ErrorMsg, "bad");
    CMOXRspInfoField shortInfo;
    memset(&shortInfo, 0, sizeof(shortInfo));
    shortInfo.ErrorID = 7;
    strcpy(shortInfo.ErrorMsg, "never sent");

    CBody body;
    body.Add(update);
    body.Add(dissemination);  // not in the reply's definition: skipped
    body.Add(info);
    body.Add(shortInfo, 4);  // ErrorID only: ErrorMsg decodes empty
    // A last header announcing 100 bytes where only 4 follow ends the walk.
    char* truncated = body.Add(info, 4);
    // Rewrites the two bytes directly in front of the returned body, inside this field's header,
    // so its length no longer matches the 4 bytes actually present.
    truncated[-2] = 0;
    truncated[-1] = 100;

    EXPECT_EQ(std::string(kStart) +
                  "\tFIELD [CMOXUserPasswordUpdateField] START\n"
                  "\t\t\t[BrokerID][0][9999]\n"
                  "\t\t\t[UserID][0][u01]\n"
                  "\t\t\t[OldPassword][0][******]\n"
                  "\t\t\t[NewPassword][0][******]\n"
                  "\tFIELD [CMOXUserPasswordUpdateField] END\n"
                  "\tFIELD [CMOXRspInfoField] START\n"
                  "\t\t\t[ErrorID][2][3]\n"
                  "\t\t\t[ErrorMsg][0][bad]\n"
                  "\tFIELD [CMOXRspInfoField] END\n"
                  "\tFIELD [CMOXRspInfoField] START\n"
                  "\t\t\t[ErrorID][2][7]\n"
                  "\t\t\t[ErrorMsg][0][]\n"
                  "\tFIELD [CMOXRspInfoField] END\n" +
                  kEnd,
              Dump(0x300b, body));
}

TEST(PackageDumpTest, DefinitionDecidesWhatIsPrinted) {
    CMOXQrySecAgentTradeInfoField query;
    memset(&query, 0, sizeof(query));
    strcpy(query.BrokerID, "b1");
    strcpy(query.BrokerSecAgentID, "a2");
    CMOXParkedOrderActionField action;
    memset(&action, 0, sizeof(action));
    CMOXRspInfoField info;
    memset(&info, 0, sizeof(info));

    CBody empty;
    CBody queryBody;
    queryBody.Add(query);
    CBody parkedReply;
    parkedReply.Add(action);
    parkedReply.Add(info);

    struct {
        const char* what;
        unsigned int tid;
        CBody* body;
        std::string expected;
    } cases[] = {
        {"unknown TID: no END line", 0x609f, &empty,
         std::string(kStart) + "\tCan't find package define [0x0000609f]\n"},
        {"empty field set", 0x3000, &empty, std::string(kStart) + kEnd},
        // 0x8108 is defined by its later row, the trading-notice query, which lists neither record
        // of the parked-order-action reply.
        {"reply under a shared TID", 0x8108, &parkedReply, std::string(kStart) + kEnd},
        // FID 0x4022 is also the terminal-information record's; this package lists the query.
        {"shared FID", 0x80a9, &queryBody,
         std::string(kStart) +
             "\tFIELD [CMOXQrySecAgentTradeInfoField] START\n"
             "\t\t\t[BrokerID][0][b1]\n"
             "\t\t\t[BrokerSecAgentID][0][a2]\n"
             "\tFIELD [CMOXQrySecAgentTradeInfoField] END\n" +
             kEnd},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.expected, Dump(c.tid, *c.body)) << c.what;
    }
}

// FID 0x4022 belongs to two record types; under TID 0x3024 the field must be decoded as
// CMOXUserSystemInfoField, and the query record's name must not appear.
TEST(PackageDumpTest, SharedFidIsDecodedWithTheRecordThePackageLists) {
    CMOXUserSystemInfoField info;
    memset(&info, 0, sizeof(info));
    CBody body;
    body.Add(info);
    std::string text = Dump(0x3024, body);
    EXPECT_NE(std::string::npos, text.find("\tFIELD [CMOXUserSystemInfoField] START\n"));
    EXPECT_EQ(std::string::npos, text.find("QrySecAgentTradeInfo"));
    // rfind from position 0 checks that the text starts with kStart; the next check places kEnd at
    // the very end.
    EXPECT_EQ(0u, text.rfind(kStart, 0));
    EXPECT_EQ(text.size() - strlen(kEnd), text.rfind(kEnd));
}

}  // namespace
