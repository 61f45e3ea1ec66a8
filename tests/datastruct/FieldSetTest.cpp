/*
 * Checks the field set body: a run of fields, each a 4-byte header of big-endian 16-bit field ID
 * and body length followed by that many body bytes. CFieldTypeIterator walks every field and
 * CNamedFieldIterator only those whose ID matches one describe. Both stop at the first header or
 * body that does not fit in the given bytes, and Retrieve decodes the current body through a
 * CFieldDescribe. CFieldSet's AllocField appends a header and returns room for the body, and
 * GetSingleField decodes the first field of a type. Walks run over buffers cut to exactly their
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestRecords.h"
#include "datastruct/FieldSet.h"

namespace {

// Builds a string from byte values, each cut to char.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A field header, big-endian identifier and length.
std::string Header(int fid, int length) {
    // Splits each 16-bit value into high and low bytes, e.g. ID 0x1001 with length 6 gives 10 01
    // 00 06.
    return Bytes({fid >> 8, fid & 0xff, length >> 8, length & 0xff});
}

std::string Field(int fid, const std::string& body) {
    return Header(fid, static_cast<int>(body.size())) + body;
}

// Dissemination stream forms (series, number 5).
std::string Dissemination(int series) {
    // The series fills only the low byte, so it stays below 256; the number 5 follows as 00 00 00
    // 05.
    return Bytes({0, series, 0, 0, 0, 5});
}

// One field as a walk saw it, the body offset measured from the start of the walked bytes.
struct TSeen {
    WORD fid;
    WORD length;
    long offset;  // of the body within the walked bytes
    bool operator==(const TSeen& o) const {
        return fid == o.fid && length == o.length && offset == o.offset;
    }
};

std::ostream& operator<<(std::ostream& os, const TSeen& s) {
    return os << "{" << s.fid << "," << s.length << "," << s.offset << "}";
}

// Records every field until IsEnd, then calls Next once more to show a finished iterator does not
// move again.
template <class Iterator>
std::vector<TSeen> Walk(Iterator it, const char* begin) {
    std::vector<TSeen> seen;
    for (; !it.IsEnd(); it.Next())
        seen.push_back({it.GetFieldID(), it.GetFieldLength(), it.GetStream() - begin});
    // An ended walk stays ended.
    it.Next();
    EXPECT_TRUE(it.IsEnd());
    return seen;
}

TEST(FieldSetTest, IteratorsStopCleanlyOnEveryBodyShape) {
    const std::string rsp(85, '\0');
    struct Case {
        const char* name;
        std::string body;
        std::vector<TSeen> all;    // CFieldTypeIterator
        std::vector<TSeen> named;  // CNamedFieldIterator of FID 0x1001
    };
    // Offsets follow from 4-byte headers: in "0x1001, 0x0000, 0x1001" bodies start at 4, 14 and
    // 103 (10 + 4, then 14 + 85 + 4). In the truncated case the second header announces 11 bytes
    // while only the 10 bytes of the next field remain, so the walk stops and the dissemination
    // inside is never seen; length 0xFFFF over 100 bytes yields nothing.
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"3 bytes", Bytes({0x10, 0x01, 0x00}), {}, {}},
        {"one field and 2 stray bytes",
         Field(0x1001, Dissemination(1)) + Bytes({0, 0}),
         {{0x1001, 6, 4}},
         {{0x1001, 6, 4}}},
        {"0x1001, 0x0000, 0x1001",
         Field(0x1001, Dissemination(1)) + Field(0x0000, rsp) + Field(0x1001, Dissemination(3)),
         {{0x1001, 6, 4}, {0x0000, 85, 14}, {0x1001, 6, 103}},
         {{0x1001, 6, 4}, {0x1001, 6, 103}}},
        {"announced length past the end",
         Field(0x1001, Dissemination(1)) + Header(0x1001, 10) + "abc",
         {{0x1001, 6, 4}},
         {{0x1001, 6, 4}}},
        {"field behind a truncated one is never reached",
         Field(0x0000, "") + Header(0x0000, 11) + Field(0x1001, Dissemination(1)),
         {{0x0000, 0, 4}},
         {}},
        {"zero-length fields",
         Field(0x1001, "") + Field(0x0000, "wxyz") + Field(0x1001, ""),
         {{0x1001, 0, 4}, {0x0000, 4, 8}, {0x1001, 0, 16}},
         {{0x1001, 0, 4}, {0x1001, 0, 16}}},
        {"length 0xFFFF", Header(0xFFFF, 0xFFFF) + std::string(100, 'x'), {}, {}},
    };
    for (const Case& c : cases) {
        // Exactly the body's bytes on the heap, so a read past the end is caught.
        std::vector<char> body(c.body.begin(), c.body.end());
        const char* begin = body.data();
        const char* end = begin + body.size();
        // The named walk must equal the full walk with other IDs removed, offsets unchanged.
        EXPECT_EQ(c.all, Walk(CFieldTypeIterator(begin, end), begin)) << c.name;
        EXPECT_EQ(
            c.named,
            Walk(CNamedFieldIterator(begin, end, &CTestDisseminationField::m_Describe), begin))
            << c.name;
    }
}

TEST(FieldSetTest, RetrieveDecodesTheCurrentField) {
    // The third field carries only the first 2 of the 6 dissemination bytes, so its series decodes
    // to 3 and its number is zeroed.
    const std::string body = Field(0x1001, Dissemination(1)) + Field(0x0000, "") +
                             Field(0x1001, Dissemination(3).substr(0, 2));
    CNamedFieldIterator it(body.data(), body.data() + body.size(),
                           &CTestDisseminationField::m_Describe);
    struct Expect {
        WORD series;
        int number;
    };
    const Expect expected[] = {{1, 5}, {3, 0}};  // the short second one ends zero
    for (const Expect& e : expected) {
        ASSERT_FALSE(it.IsEnd());
        CTestDisseminationField f{99, 99};
        // Retrieve returns the describe's stream size, 6, even for the 2-byte field.
        EXPECT_EQ(6, it.Retrieve(&f));
        EXPECT_EQ(e.series, f.SequenceSeries);
        EXPECT_EQ(e.number, f.SequenceNo);
        it.Next();
    }
    EXPECT_TRUE(it.IsEnd());
    CTestDisseminationField untouched{7, 7};
    // Past the end Retrieve returns 0 and leaves the record as it was.
    EXPECT_EQ(0, it.Retrieve(&untouched));
    EXPECT_EQ(7, untouched.SequenceNo);

    // A zero-length field zero-fills the whole record, from its first member.
    CFieldTypeIterator all(body.data(), body.data() + body.size());
    // One Next moves from the first field to the empty 0x0000 field.
    all.Next();
    ASSERT_EQ(0x0000, all.GetFieldID());
    CTestMixedField mixed;
    std::memset(&mixed, 0xAA, sizeof(mixed));
    // This Retrieve takes the describe to use; a zero-length body decoded with the 71-byte mixed
    // describe still reports 71.
    EXPECT_EQ(71, all.Retrieve(&CTestMixedField::m_Describe, &mixed));
    EXPECT_EQ(std::string(sizeof(mixed), '\0'),
              std::string(reinterpret_cast<const char*>(&mixed), sizeof(mixed)));
}

// A field set with room for capacity body bytes and an empty body.
void Prepare(CFieldSet& set, int capacity) {
    set.ConstructAllocate(capacity, 0);
    set.AllocateMax();
    set.Truncate(0);
}

TEST(FieldSetTest, AllocFieldWritesHeaderAndRefusesAnExactFit) {
    struct Case {
        int capacity;
        WORD length;
        bool fits;
    };
    // A field needs 4 header bytes plus its body and is refused when that exactly equals the room:
    // capacity 10 refuses 4 + 6 and 11 takes it, capacity 4 refuses an empty field and 5 takes it,
    // and 3 cannot hold even a header.
    const Case cases[] = {
        {10, 6, false}, {11, 6, true}, {4, 0, false}, {5, 0, true}, {3, 0, false}};
    for (const Case& c : cases) {
        CFieldSet set;
        Prepare(set, c.capacity);
        char* body = set.AllocField(0x1001, c.length);
        EXPECT_EQ(c.fits, body != nullptr) << c.capacity << " " << c.length;
        if (c.fits) {
            EXPECT_EQ(set.Address() + 4, body);
            EXPECT_EQ(4 + c.length, set.Length());
            EXPECT_EQ(Header(0x1001, c.length), std::string(set.Address(), 4));
        } else {
            // On refusal nothing is appended and no header byte reaches the buffer.
            EXPECT_EQ(0, set.Length());
            EXPECT_EQ(std::string(c.capacity, '\0'),
                      std::string(set.GetPackageBuffer()->Data(), c.capacity));
        }
    }

    // A set that never allocated a buffer has no room at all.
    CFieldSet none;
    EXPECT_EQ(nullptr, none.AllocField(0x1001, 0));
    // A window over memory outside the buffer has nothing to grow into.
    char outside[64] = {};
    CFieldSet external;
    external.SetData(outside, 0);
    EXPECT_EQ(nullptr, external.AllocField(0x1001, 6));
}

TEST(FieldSetTest, EncodedFieldsMatchHandWrittenBytes) {
    CFieldSet set;
    Prepare(set, 64);
    const CFieldDescribe& d = CTestDisseminationField::m_Describe;
    const CTestDisseminationField records[] = {{1, 5}, {2, -1}};
    for (const CTestDisseminationField& r : records) {
        // Each record gets a header of its describe's ID and stream size, then its body is encoded
        // into the returned room, so the two fields sit back to back.
        char* body = set.AllocField(d.GetFieldID(), static_cast<WORD>(d.GetStreamSize()));
        ASSERT_NE(nullptr, body);
        d.StructToStream(reinterpret_cast<const char*>(&r), body);
    }
    EXPECT_EQ(Bytes({0x10, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,  //
                     0x10, 0x01, 0x00, 0x06, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}),
              std::string(set.Address(), set.Length()));
}

TEST(FieldSetTest, GetSingleFieldTakesTheFirstOfItsType) {
    std::string body = Field(0x0000, std::string(85, '\0')) + Field(0x1001, Dissemination(1)) +
                       Field(0x1001, Dissemination(2));
    CFieldSet set;
    set.SetData(&body[0], static_cast<int>(body.size()));
    CTestDisseminationField f{9, 9};
    // The 0x0000 field is passed over and only the first 0x1001 field, series 1 rather than the
    // later 2, is decoded; the result is the stream size.
    EXPECT_EQ(6, set.GetSingleField(&CTestDisseminationField::m_Describe, &f));
    EXPECT_EQ(1, f.SequenceSeries);
    EXPECT_EQ(5, f.SequenceNo);

    std::string other = Field(0x0000, std::string(85, '\0'));
    set.SetData(&other[0], static_cast<int>(other.size()));
    CTestDisseminationField untouched{9, 9};
    // With no field of the describe's ID the result is 0 and the record keeps its values.
    EXPECT_EQ(0, set.GetSingleField(&CTestDisseminationField::m_Describe, &untouched));
    EXPECT_EQ(9, untouched.SequenceSeries);
    EXPECT_EQ(9, untouched.SequenceNo);

    CFieldSet empty;
    EXPECT_EQ(0, empty.GetSingleField(&CTestDisseminationField::m_Describe, &untouched));
}

TEST(FieldSetTest, EveryTruncatedBodyStopsCleanly) {
    // Four fields ending at bytes 10, 85, 174 and 180; the last is a short dissemination.
    const std::string full = Field(0x1001, Dissemination(1)) + Field(0x3002, std::string(71, 'm')) +
                             Field(0x0000, std::string(85, 'r')) +
                             Field(0x1001, Dissemination(2).substr(0, 2));
    // Field ends are 4 + 6 = 10, then + 4 + 71 = 85, + 4 + 85 = 174 and + 4 + 2 = 180.
    const int fieldEnds[] = {10, 85, 174, 180};
    const bool isDissemination[] = {true, false, false, true};
    ASSERT_EQ(180u, full.size());
    for (size_t cut = 0; cut <= full.size(); cut++) {
        // Exactly cut bytes on the heap, so a read past the end is caught.
        std::unique_ptr<char[]> bytes(new char[cut > 0 ? cut : 1]);
        std::memcpy(bytes.get(), full.data(), cut);
        const char* begin = bytes.get();
        const char* end = begin + cut;
        // complete counts the fields whose end lies within cut, exactly those a walk must see;
        // completeNamed counts the dissemination ones among them.
        size_t complete = 0, completeNamed = 0;
        for (int i = 0; i < 4; i++) {
            if (static_cast<size_t>(fieldEnds[i]) > cut) break;
            complete++;
            if (isDissemination[i]) completeNamed++;
        }

        size_t count = 0;
        for (CFieldTypeIterator it(begin, end); !it.IsEnd(); it.Next()) {
            alignas(8) char scratch[128];  // room for every test record
            // Each field is decoded with the describe of its ID: 0x1001 dissemination, 0x3002
            // mixed, any other the response-info record.
            const CFieldDescribe* d = &CTestRspInfoField::m_Describe;
            if (it.GetFieldID() == 0x1001) d = &CTestDisseminationField::m_Describe;
            if (it.GetFieldID() == 0x3002) d = &CTestMixedField::m_Describe;
            ASSERT_LE(d->GetStructSize(), static_cast<int>(sizeof(scratch)));
            // The short last dissemination counts as complete because its header announces only 2
            // bytes, and Retrieve still returns the full stream size.
            EXPECT_EQ(d->GetStreamSize(), it.Retrieve(d, scratch));
            count++;
        }
        EXPECT_EQ(complete, count) << "cut " << cut;

        size_t named = 0;
        CNamedFieldIterator it(begin, end, &CTestRspInfoField::m_Describe);
        for (; !it.IsEnd(); it.Next()) {
            CTestRspInfoField info;
            EXPECT_EQ(85, it.Retrieve(&info));
            named++;
        }
        // The response-info field is third, ending at 174, so it is seen only once complete
        // reaches 3.
        EXPECT_EQ(complete >= 3 ? 1u : 0u, named) << "cut " << cut;

        CFieldSet set;
        set.SetData(bytes.get(), static_cast<int>(cut));
        CTestDisseminationField f{0, 0};
        // From a cut of 10 the first dissemination is whole, and GetSingleField returns 6 from
        // then on.
        EXPECT_EQ(completeNamed > 0 ? 6 : 0,
                  set.GetSingleField(&CTestDisseminationField::m_Describe, &f))
            << "cut " << cut;
    }
}

}  // namespace
