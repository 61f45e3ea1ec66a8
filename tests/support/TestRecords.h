// Small hand-declared record types for the codec, field-set and package tests and the fuzzers,
// each with its own descriptor built at load like the catalogue's records.
#ifndef QOMET_TESTS_SUPPORT_TESTRECORDS_H
#define QOMET_TESTS_SUPPORT_TESTRECORDS_H

#include <cstddef>

#include "datastruct/FieldDescribe.h"

// FID 0x1001, stream size 6: WORD at stream 0, int at stream 2 (structure offset 4).
struct CTestDisseminationField {
    WORD SequenceSeries;
    int SequenceNo;

    static void DescribeMembers();
    static CFieldDescribe m_Describe;
};

inline void CTestDisseminationField::DescribeMembers() {
    using F = CTestDisseminationField;
    m_Describe.SetupMember(FT_WORD, offsetof(F, SequenceSeries), 2, "SequenceSeries");
    m_Describe.SetupMember(FT_INT, offsetof(F, SequenceNo), 4, "SequenceNo");
}

inline CFieldDescribe CTestDisseminationField::m_Describe(
    0x1001, sizeof(CTestDisseminationField), "CTestDisseminationField", "dissemination",
    &CTestDisseminationField::DescribeMembers);

// FID 0x0000, stream size 85.
struct CTestRspInfoField {
    int ErrorID;
    char ErrorMsg[81];

    static void DescribeMembers();
    static CFieldDescribe m_Describe;
};

inline void CTestRspInfoField::DescribeMembers() {
    using F = CTestRspInfoField;
    m_Describe.SetupMember(FT_INT, offsetof(F, ErrorID), 4, "ErrorID");
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(F, ErrorMsg), 81, "ErrorMsg");
}

inline CFieldDescribe CTestRspInfoField::m_Describe(0x0000, sizeof(CTestRspInfoField),
                                                    "CTestRspInfoField", "response information",
                                                    &CTestRspInfoField::DescribeMembers);

// FID 0x3002, every type code, a secret member, an alignment gap after Direction.
// Stream:    BrokerID 0..10, Password 11..51, Direction 52, LimitPrice 53..60, Volume 61..64,
//            Ratio 65..68, Port 69..70; stream size 71.
// Structure: BrokerID 0, Password 11, Direction 52, gap 53..55, LimitPrice 56, Volume 64,
//            Ratio 68, Port 72.
struct CTestMixedField {
    char BrokerID[11];
    char Password[41];
    char Direction;
    double LimitPrice;
    int Volume;
    float Ratio;
    WORD Port;

    static void DescribeMembers();
    static CFieldDescribe m_Describe;
};

inline void CTestMixedField::DescribeMembers() {
    using F = CTestMixedField;
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(F, BrokerID), 11, "BrokerID");
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(F, Password), 41, "Password", true);
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(F, Direction), 1, "Direction");
    m_Describe.SetupMember(FT_DOUBLE, offsetof(F, LimitPrice), 8, "LimitPrice");
    m_Describe.SetupMember(FT_INT, offsetof(F, Volume), 4, "Volume");
    m_Describe.SetupMember(FT_FLOAT, offsetof(F, Ratio), 4, "Ratio");
    m_Describe.SetupMember(FT_WORD, offsetof(F, Port), 2, "Port");
}

inline CFieldDescribe CTestMixedField::m_Describe(0x3002, sizeof(CTestMixedField),
                                                  "CTestMixedField", "every member type",
                                                  &CTestMixedField::DescribeMembers);

static_assert(offsetof(CTestMixedField, LimitPrice) == 56, "layout assumed by the tests");
static_assert(offsetof(CTestMixedField, Port) == 72, "layout assumed by the tests");

#endif
