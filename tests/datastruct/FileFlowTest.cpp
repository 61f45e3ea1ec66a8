// The file flow, the counter flow, the cached file flow and the index package flow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FatalCapture.h"
#include "TempFolder.h"
#include "datastruct/CachedFileFlow.h"
#include "datastruct/CounterFlow.h"
#include "datastruct/Date.h"
#include "datastruct/FileFlow.h"
#include "datastruct/IndexPackageFlow.h"

namespace {

// Reads a file's bytes whole; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A fresh directory per test; its path ends with '/'.
class FileFlowTest : public ::testing::Test {
protected:
    // Appends records 0..count-1, record i holding i % 7 + 1 bytes of the letter 'a' + i % 26.
    static void Fill(CFlow& flow, int from, int count) {
        // Append must return i, so Fill only continues a flow whose count equals from.
        for (int i = from; i < count; i++) {
            std::string record(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
            ASSERT_EQ(i, flow.Append(&record[0], static_cast<int>(record.size())));
        }
    }
    static std::string Record(CReadOnlyFlow& flow, int id) {
        char buffer[64];
        int length = flow.Get(id, buffer, sizeof(buffer));
        return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
    }
    std::string Path(const char* file) const { return m_dir + file; }

    CTempFolder m_folder;
    // Members are initialised in declaration order, so m_folder exists before its path is read
    // into m_dir.
    const std::string m_dir = m_folder.Path();
};

TEST_F(FileFlowTest, WritesTheContentAndIndexLayouts) {
    CFileFlow flow("F", m_dir.c_str(), false);
    // A new flow starts with a 2-byte index head holding phase 0 and an empty content file.
    EXPECT_EQ(std::string("\x00\x00", 2), ReadAll(Path("F.id")));
    EXPECT_EQ("", ReadAll(Path("F.con")));
    EXPECT_EQ(0, flow.Append(const_cast<char*>("abc"), 3));
    EXPECT_EQ(1, flow.Append(const_cast<char*>("12345"), 5));
    // Each record in F.con is a 4-byte big-endian length followed by its bytes: 4 + 3 for "abc"
    // and 4 + 5 for "12345".
    EXPECT_EQ(std::string("\x00\x00\x00\x03"
                          "abc"
                          "\x00\x00\x00\x05"
                          "12345",
                          16),
              ReadAll(Path("F.con")));
    EXPECT_EQ("12345", Record(flow, 1));
    EXPECT_EQ("abc", Record(flow, 0));
    EXPECT_EQ("<none>", Record(flow, 2));

    Fill(flow, 2, 100);
    std::string index = ReadAll(Path("F.id"));
    // After 100 records the index gains one 16-byte entry behind its 2-byte head.
    ASSERT_EQ(18u, index.size());
    // Records 0 and 1 take 16 bytes; records 2..99 take 4 + (i % 7 + 1) each.
    long long offset = 16;
    for (int i = 2; i < 100; i++) offset += 4 + i % 7 + 1;
    std::string entry(16, '\0');
    // The entry's first 8 bytes hold, big-endian, the content offset where record 100 starts and
    // the other 8 are zero; records 0 and 1 give 16 and records 2..99 bring it to 800.
    for (int b = 0; b < 8; b++) entry[7 - b] = static_cast<char>((offset >> (8 * b)) & 0xff);
    EXPECT_EQ(entry, index.substr(2));
    EXPECT_EQ(offset, flow.GetContentSize());
}

TEST_F(FileFlowTest, ReopensWithItsRecords) {
    {
        CFileFlow flow("F", m_dir.c_str(), false);
        Fill(flow, 0, 250);
    }
    // With true the flow opens its existing files and takes up their 250 records.
    CFileFlow flow("F", m_dir.c_str(), true);
    EXPECT_EQ(250, flow.GetCount());
    // 250 records make two whole hundreds, so 2 + 2 * 16 = 34 index bytes.
    EXPECT_EQ(34u, ReadAll(Path("F.id")).size());
    // Sequential and random reads agree.
    for (int id : {0, 1, 2, 99, 100, 101, 249, 150, 7})
        EXPECT_EQ(std::string(static_cast<size_t>(id % 7 + 1), static_cast<char>('a' + id % 26)),
                  Record(flow, id))
            << id;
    // Appending continues from the reopened count.
    EXPECT_EQ(250, flow.Append(const_cast<char*>("x"), 1));
}

TEST_F(FileFlowTest, ReopeningAfterACrashKeepsTheWholeRecords) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& dir);
        int count;
    };
    // Each case damages a fresh 250-record flow. Losing 3 content bytes cuts record 249 (5 bytes),
    // leaving 249; a trailing length without its record, or half a length, is dropped and all 250
    // stay; a lost or half-written index entry is rebuilt; content cut to 100 bytes leaves index
    // entries past its end, and only the consistency of the result is checked.
    const Case cases[] = {
        {"content lost its last 3 bytes",
         [](const std::string& dir) {
             std::string con = ReadAll(dir + "F.con");
             WriteAll(dir + "F.con", con.substr(0, con.size() - 3));
         },
         249},
        {"a length without its record",
         [](const std::string& dir) {
             WriteAll(dir + "F.con", ReadAll(dir + "F.con") + std::string("\x00\x00\x00\x09", 4));
         },
         250},
        {"half a length",
         [](const std::string& dir) {
             WriteAll(dir + "F.con", ReadAll(dir + "F.con") + std::string("\x00\x00", 2));
         },
         250},
        {"index entry of record 200 lost",
         [](const std::string& dir) {
             WriteAll(dir + "F.id", ReadAll(dir + "F.id").substr(0, 18));
         },
         250},
        {"index entry cut short",
         [](const std::string& dir) {
             WriteAll(dir + "F.id", ReadAll(dir + "F.id").substr(0, 26));
         },
         250},
        {"index entry beyond the content",
         [](const std::string& dir) {
             std::string con = ReadAll(dir + "F.con");
             WriteAll(dir + "F.con", con.substr(0, 100));
         },
         -1},
    };
    for (const Case& c : cases) {
        // Removing the previous case's F.* files makes each case start from an empty folder.
        for (const std::string& name : m_folder.Files())
            if (name.rfind("F.", 0) == 0) std::remove(Path(name.c_str()).c_str());
        {
            CFileFlow flow("F", m_dir.c_str(), false);
            Fill(flow, 0, 250);
        }
        c.damage(m_dir);
        // Stdout is captured so the repair message can be checked.
        testing::internal::CaptureStdout();
        CFileFlow flow("F", m_dir.c_str(), true);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, said.find("repaired")) << c.what << ": " << said;
        if (c.count >= 0) {
            EXPECT_EQ(c.count, flow.GetCount()) << c.what;
        }
        int count = flow.GetCount();
        // A repaired index holds one 16-byte entry per whole hundred records, and the content file
        // is exactly as long as the flow reports.
        EXPECT_EQ(static_cast<size_t>(2 + 16 * (count / 100)), ReadAll(Path("F.id")).size())
            << c.what;
        EXPECT_EQ(static_cast<size_t>(flow.GetContentSize()), ReadAll(Path("F.con")).size())
            << c.what;
        for (int id = 0; id < count; id++)
            ASSERT_EQ(
                std::string(static_cast<size_t>(id % 7 + 1), static_cast<char>('a' + id % 26)),
                Record(flow, id))
                << c.what << " record " << id;
        // The repaired flow goes on from its last whole record.
        EXPECT_EQ(count, flow.Append(const_cast<char*>("next"), 4)) << c.what;
        EXPECT_EQ("next", Record(flow, count)) << c.what;
    }
}

TEST_F(FileFlowTest, CutsBackToAGivenCount) {
    {
        CFileFlow flow("F", m_dir.c_str(), false);
        Fill(flow, 0, 250);
    }
    long long end = 0;
    // end is the content size of the first 120 records, each 4 + i % 7 + 1 bytes.
    for (int i = 0; i < 120; i++) end += 4 + i % 7 + 1;
    // The fourth argument reopens the flow cut to 120 records; the files shrink to match, keeping
    // only the entry for record 100.
    CFileFlow flow("F", m_dir.c_str(), true, 120);
    EXPECT_EQ(120, flow.GetCount());
    EXPECT_EQ(18u, ReadAll(Path("F.id")).size());
    EXPECT_EQ(static_cast<size_t>(end), ReadAll(Path("F.con")).size());
    // Record 118 has 118 % 7 + 1 = 7 bytes of 'a' + 118 % 26 = 'o'.
    EXPECT_EQ(std::string(7, 'o'), Record(flow, 118));  // read ahead of the cut
    // Truncate(50) drops records 50 onward, so 119 is gone and Fill can append from 50 again.
    ASSERT_TRUE(flow.Truncate(50));
    EXPECT_EQ("<none>", Record(flow, 119));
    Fill(flow, 50, 60);
    // Record 54 has 54 % 7 + 1 = 6 bytes of 'a' + 2 = 'c'.
    EXPECT_EQ(std::string(6, 'c'), Record(flow, 54));

    // Only 60 records exist, so asking to reuse 61 is a runtime error that ends the process; it
    // runs in a child.
    TChildOutcome out = RunInChild([&] { CFileFlow again("F", m_dir.c_str(), true, 61); });
    EXPECT_NE(std::string::npos, out.output.find("RuntimeError:Reuse Length > Flow Length"))
        << out.output;
}

TEST_F(FileFlowTest, NewPhaseBacksUpADatedPair) {
    // The phase is a day number, here 2024-03-15, which fits in a WORD.
    WORD day = static_cast<WORD>(CDate::DateToLong("20240315"));
    {
        CFileFlow flow("F", m_dir.c_str(), false);
        flow.SetCommPhaseNo(7);  // before 2000: no backup
        Fill(flow, 0, 3);
        // A new phase empties the flow; the 3 records of phase 7 leave no backup.
        flow.SetCommPhaseNo(day);
        EXPECT_EQ(0, flow.GetCount());
        Fill(flow, 0, 5);
        // Leaving the dated phase copies its files into a folder named 20240315 before the flow is
        // emptied.
        flow.SetCommPhaseNo(static_cast<WORD>(day + 1));
        EXPECT_EQ(0, flow.GetCount());
        EXPECT_EQ(static_cast<WORD>(day + 1), flow.GetCommPhaseNo());
    }
    EXPECT_FALSE(Exists(Path("00071980/F.id")));
    // The backup holds the 5 records: five 4-byte lengths plus 1 to 5 bytes.
    EXPECT_EQ(5 * 4 + 1 + 2 + 3 + 4 + 5, static_cast<int>(ReadAll(Path("20240315/F.con")).size()));
    std::string backedUpIndex = ReadAll(Path("20240315/F.id"));
    ASSERT_EQ(2u, backedUpIndex.size());
    // The backed-up index is only its 2-byte head, the old phase, big-endian.
    EXPECT_EQ(day, (static_cast<unsigned char>(backedUpIndex[0]) << 8) |
                       static_cast<unsigned char>(backedUpIndex[1]));
    EXPECT_EQ("", ReadAll(Path("F.con")));
    // Reopening takes the phase from the index head.
    CFileFlow reopened("F", m_dir.c_str(), true);
    EXPECT_EQ(static_cast<WORD>(day + 1), reopened.GetCommPhaseNo());
}

TEST_F(FileFlowTest, ShortBufferIsFatalAfterTwoLines) {
    CFileFlow flow("F", m_dir.c_str(), false);
    flow.Append(const_cast<char*>("abcd"), 4);
    // Reading the 4-byte record into 3 bytes prints the id, record size, buffer length, offset and
    // file size, then a runtime error ends the process, so it runs in a child.
    TChildOutcome out = RunInChild([&] {
        char buffer[3];
        flow.Get(0, buffer, sizeof(buffer));
    });
    EXPECT_TRUE(out.signaled);
    // File size 8 is the record's 4-byte length plus its 4 bytes.
    EXPECT_EQ(0u, out.output.rfind("id 00000000 ,dwsize 00000004, len 00000003\n"
                                   "offset 0, file size 8 \n"
                                   "RuntimeError:Insufficient buffer length while reading CFlow",
                                   0))
        << out.output;
}

TEST_F(FileFlowTest, CounterFlowKeepsCountAndPhase) {
    {
        CCounterFlow flow("C", m_dir.c_str(), false);
        flow.SetCommPhaseNo(0x1234);
        // A counter flow keeps counts, not records, so Append needs no data and returns the
        // running id.
        for (int i = 0; i < 7; i++) EXPECT_EQ(i, flow.Append(nullptr, 0));
    }
    // C.con is 6 bytes: the 2-byte phase then the 4-byte count, both big-endian.
    EXPECT_EQ(std::string("\x12\x34\x00\x00\x00\x07", 6), ReadAll(Path("C.con")));
    CCounterFlow flow("C", m_dir.c_str(), true);
    EXPECT_EQ(7, flow.GetCount());
    EXPECT_EQ(0x1234, flow.GetCommPhaseNo());
    EXPECT_TRUE(flow.SetCount(300));
    // 300 is 0x12C.
    EXPECT_EQ(std::string("\x12\x34\x00\x00\x01\x2c", 6), ReadAll(Path("C.con")));
    flow.SetCommPhaseNo(0x1235);
    // A new phase resets the count.
    EXPECT_EQ(0, flow.GetCount());
    // A numeric name becomes eight lowercase hex digits, 0x2a giving 0000002a.
    CCounterFlow byId(0x2a, m_dir.c_str(), false);
    EXPECT_TRUE(Exists(Path("0000002a.con")));
}

// A reader of a counter flow is always at its end (nothing is kept to read): it is told so with
// -1, at every position up to the count and after new counts, and never reaches the flow's Get.
TEST_F(FileFlowTest, ReaderAtTheEndOfACounterFlowReadsNothing) {
    CCounterFlow flow("C", m_dir.c_str(), false);
    for (int i = 0; i < 3; i++) flow.Append(nullptr, 0);
    CFlowReader reader;
    // The reader starts at 3, the flow's count.
    reader.AttachFlow(&flow, 3);
    char buffer[16];
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    reader.SetId(0, CFlowReader::FROM_END);
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    EXPECT_EQ(3, reader.GetId());
    // A new phase restarts the reader at 0, which is the end of the emptied count.
    flow.SetCommPhaseNo(7);
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
    EXPECT_EQ(0, reader.GetId());
}

TEST_F(FileFlowTest, CounterFlowCutShortByACrash) {
    // Three bytes: a whole phase, 5, and one byte of the count.
    WriteAll(Path("C.con"), std::string("\x00\x05\x00", 3));
    testing::internal::CaptureStdout();
    CCounterFlow flow("C", m_dir.c_str(), true);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, said.find("count restarts at 0")) << said;
    EXPECT_EQ(5, flow.GetCommPhaseNo());
    // The count restarts at 0 and the file is rewritten at its full 6 bytes.
    EXPECT_EQ(std::string("\x00\x05\x00\x00\x00\x00", 6), ReadAll(Path("C.con")));
}

TEST_F(FileFlowTest, CounterFlowReportsAFailedWrite) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writes through a link to /dev/full fail for lack of space, so every store of the count
    // fails.
    ASSERT_EQ(0, symlink("/dev/full", Path("C.con").c_str()));
    CCounterFlow flow("C", m_dir.c_str(), true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, flow.Append(nullptr, 0));
    EXPECT_EQ(-1, flow.Append(nullptr, 0));
    EXPECT_FALSE(flow.Truncate(5));
    std::string said = testing::internal::GetCapturedStdout();
    // Three failed writes print one line, naming the first count that could not be stored.
    EXPECT_EQ("can not write counter file " + Path("C.con") + ": count 1 not stored\n", said);
    // Truncate reported false, yet the flow's count reads 5 afterwards.
    EXPECT_EQ(5, flow.GetCount());
}

TEST_F(FileFlowTest, CachedFileFlowWritesThroughAndReloads) {
    {
        // The first flow starts fresh; the second reopens with a count of 20.
        CCachedFileFlow flow("T", m_dir.c_str(), false, 10, 4096, true, -1);
        Fill(flow, 0, 30);
        flow.FlushUnderFlow();
        // After FlushUnderFlow the file flow underneath holds all 30 records.
        EXPECT_EQ(30, flow.GetFileFlow()->GetCount());
    }
    std::string log = ReadAll(Path("T.timestamp"));
    ASSERT_FALSE(log.empty());
    int hh, mm, ss, ms, id;
    // Each .timestamp line is hours, minutes, seconds, milliseconds and a record id; the first
    // names record 0.
    EXPECT_EQ(5, std::sscanf(log.c_str(), "%d:%d:%d:%d , %d\n", &hh, &mm, &ss, &ms, &id)) << log;
    EXPECT_EQ(0, id);

    CCachedFileFlow flow("T", m_dir.c_str(), true, 10, 4096, false, 20);
    // Reopening with 20 keeps only the first 20 of the 30 stored records.
    EXPECT_EQ(20, flow.GetCount());
    EXPECT_EQ(std::string(4, 'd'), Record(flow, 3));  // below the cache: from the file
    // Record 19 has 19 % 7 + 1 = 6 bytes of 'a' + 19 = 't'.
    EXPECT_EQ(std::string(6, 't'), Record(flow, 19));
    // Attaching another under flow to a cached file flow is a design error that ends the process,
    // so it runs in a child.
    TChildOutcome out = RunInChild([&] {
        CFileFlow other("O", m_dir.c_str(), false);
        flow.AttachUnderFlow(&other);
    });
    EXPECT_NE(std::string::npos,
              out.output.find("DesignError:CCachedFileFlow can't attach under flow"));
}

TEST_F(FileFlowTest, IndexPackageFlowSelectsRecords) {
    CFileFlow under("U", m_dir.c_str(), false);
    Fill(under, 0, 10);
    CIndexPackageFlow flow(4);
    flow.AttachUnderFlow(&under);
    // Each Append stores an index into the under flow and returns a new id; the ids 0 and 1 sum to
    // 1.
    EXPECT_EQ(1, flow.Append(7) + flow.Append(2));
    // Record 0 reads through to under record 7, whose text begins with 'h'; record 1 to under
    // record 2, "ccc".
    EXPECT_EQ(std::string(1, 'h'), Record(flow, 0).substr(0, 1));
    EXPECT_EQ("ccc", Record(flow, 1));
    EXPECT_EQ("<none>", Record(flow, 2));
    EXPECT_TRUE(flow.Truncate1(4));
    EXPECT_EQ(0u, flow.GetPackageIndex(3));
    EXPECT_TRUE(flow.Truncate(1));
    EXPECT_EQ(1, flow.GetCount());
    // A new phase empties the index flow.
    flow.SetCommPhaseNo(3);
    EXPECT_EQ(0, flow.GetCount());
    // Detaching hands back the under flow, after which nothing can be read.
    EXPECT_EQ(&under, flow.DeatchUnderFlow());
    EXPECT_EQ("<none>", Record(flow, 0));
}

}  // namespace
