// Walks arbitrary bytes as a package body: every field with CFieldTypeIterator, the fields of
// each record type with CNamedFieldIterator and GetSingleField, decoding each field with a
// handful of record types. A decoded record must encode back to the bytes it was read from, and
// fields appended with AllocField must walk back as they were written.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "TestRecords.h"
#include "datastruct/FieldDescribe.h"
#include "datastruct/FieldSet.h"
#include "utility/Logger.h"

namespace {

struct CFuzzPriceField {
    double Bid[3];
    int Volume[3];
    char Flag;
    static void DescribeMembers();
    static CFieldDescribe m_Describe;
};
void CFuzzPriceField::DescribeMembers() {
    using F = CFuzzPriceField;
    for (int i = 0; i < 3; i++)
        m_Describe.SetupMember(FT_DOUBLE, offsetof(F, Bid) + 8 * i, 8, "Bid");
    for (int i = 0; i < 3; i++)
        m_Describe.SetupMember(FT_INT, offsetof(F, Volume) + 4 * i, 4, "Volume");
    m_Describe.SetupMember(FT_CHAR_ARRAY, offsetof(F, Flag), 1, "Flag");
}
CFieldDescribe CFuzzPriceField::m_Describe(0x0012, sizeof(CFuzzPriceField), "CFuzzPriceField",
                                           "prices", &CFuzzPriceField::DescribeMembers);

const CFieldDescribe* const kDescribes[] = {
    &CTestDisseminationField::m_Describe,
    &CTestRspInfoField::m_Describe,
    &CTestMixedField::m_Describe,
    &CFuzzPriceField::m_Describe,
};

// Formats every line (so the dump's reads are exercised) and throws the text away.
class CNullLogger : public CLogger {
public:
    using CLogger::output;
    void output(int, const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
    }
};

// Bytes of the stream form covered by the members wholly within length.
int ReceivedPrefix(const CFieldDescribe* d, int length) {
    int end = 0;
    for (int i = 0; i < d->GetMemberCount(); i++) {
        const TMemberDesc& m = d->GetMemberDesc(i);
        if (m.nStreamOffset + m.nSize > length) break;
        end = m.nStreamOffset + m.nSize;
    }
    return end;
}

void CheckRoundTrip(const CFieldDescribe* d, const char* body, int length, const char* record) {
    alignas(8) char stream[256];
    d->StructToStream(record, stream);
    int prefix = ReceivedPrefix(d, length);
    if (std::memcmp(stream, body, prefix) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    CNullLogger logger;

    int fields = 0;
    for (CFieldTypeIterator it(begin, end); !it.IsEnd(); it.Next()) {
        if (it.GetStream() < begin || it.GetStream() + it.GetFieldLength() > end) __builtin_trap();
        fields++;
        for (const CFieldDescribe* d : kDescribes) {
            alignas(8) char record[128];
            std::memset(record, 0x5A, sizeof(record));
            if (it.Retrieve(d, record) != d->GetStreamSize()) __builtin_trap();
            CheckRoundTrip(d, it.GetStream(), it.GetFieldLength(), record);
            if (it.GetFieldID() == d->GetFieldID()) FIELD_DEBUG(record, d, &logger);
        }
    }

    for (const CFieldDescribe* d : kDescribes) {
        int named = 0;
        for (CNamedFieldIterator it(begin, end, d); !it.IsEnd(); it.Next()) {
            if (it.GetFieldID() != d->GetFieldID()) __builtin_trap();
            alignas(8) char record[128];
            it.Retrieve(record);
            named++;
        }
        if (named > fields) __builtin_trap();

        CFieldSet set;
        set.SetData(const_cast<char*>(begin), static_cast<int>(size));
        alignas(8) char record[128];
        int got = set.GetSingleField(d, record);
        if ((got != 0) != (named > 0)) __builtin_trap();
    }

    // Append fields of the lengths the input names to a small field set until one is refused,
    // then walk them back.
    if (size >= 1) {
        CFieldSet set;
        set.ConstructAllocate(data[0], 0);
        set.AllocateMax();
        set.Truncate(0);
        int appended = 0;
        for (size_t i = 1; i + 1 < size; i += 2) {
            WORD fid = data[i];
            WORD length = data[i + 1] % 32;
            char* body = set.AllocField(fid, length);
            if (body == nullptr) break;
            std::memset(body, 0x33, length);
            appended++;
        }
        if (set.Length() >= data[0] && data[0] > 0) __builtin_trap();
        int walked = 0;
        for (CFieldTypeIterator it(set.Address(), set.GetTail()); !it.IsEnd(); it.Next()) walked++;
        if (walked != appended) __builtin_trap();
    }
    return 0;
}
