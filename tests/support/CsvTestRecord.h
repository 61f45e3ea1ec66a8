// A record of every member type, filled from CSV columns of the same names by the CSV tests and
// the CSV fuzzer.
#ifndef QOMET_TESTS_SUPPORT_CSVTESTRECORD_H
#define QOMET_TESTS_SUPPORT_CSVTESTRECORD_H

#include <cstddef>

#include "datastruct/FieldDescribe.h"

struct CCsvTestRecord {
    char Code[4];
    int Volume;
    char Flag;
    double Price;
    short Count;
    float Ratio;

    static void DescribeMembers();
    static CFieldDescribe m_Describe;
};

inline void CCsvTestRecord::DescribeMembers() {
    typedef CCsvTestRecord R;
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(R, Code), 4, "Code");
    m_Describe.SetupMember(FT_INT, offsetof(R, Volume), 4, "Volume");
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(R, Flag), 1, "Flag");
    m_Describe.SetupMember(FT_DOUBLE, offsetof(R, Price), 8, "Price");
    m_Describe.SetupMember(FT_WORD, offsetof(R, Count), 2, "Count");
    m_Describe.SetupMember(FT_FLOAT, offsetof(R, Ratio), 4, "Ratio");
}

inline CFieldDescribe CCsvTestRecord::m_Describe(0x7001, sizeof(CCsvTestRecord), "CCsvTestRecord",
                                                 "csv test record",
                                                 CCsvTestRecord::DescribeMembers);

#endif
