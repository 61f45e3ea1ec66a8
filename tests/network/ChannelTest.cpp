/*
 * Tests CChannel's public wrapper around a transport. A fake transport returns results the test
 * sets and counts how often each Imp method is reached. The tests check three things: Read and
 * Write pass results through, Disconnect shuts everything off exactly once, and the traffic log
 * holds one record per operation. ReadRecords decodes the log back from a temporary file as
 * 16-byte big-endian headers, each followed by its data, and the log test compares those records
 * with a table of expected types and payloads.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "network/Channel.h"

namespace {

// A transport whose results the test sets, counting how often each operation is reached.
class CFakeChannel : public CChannel {
public:
    // The 7 is the id that the log test expects in every record.
    CFakeChannel() : CChannel(CT_STREAM, 7) {}

    const char* GetRemoteName() override { return "10.0.0.5"; }

    int readResult = 5;
    int writeResult = 3;
    int reads = 0;
    int writes = 0;
    int disconnects = 0;

protected:
    int ReadImp(int size, char* buffer) override {
        ++reads;
        // Copies at most readResult bytes of "hello", so with the default of 5 the whole word
        // arrives; zero and negative results copy nothing.
        if (readResult > 0) std::memcpy(buffer, "hello", std::min(size, readResult));
        return readResult;
    }
    int WriteImp(int, const char*) override {
        ++writes;
        return writeResult;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override {
        ++disconnects;
        return false;
    }
    bool CheckConnectionImp() override { return true; }
};

// Disconnect returns the transport's false result. After it, Read and Write give -1 and Available,
// CheckConnection and IsConnected give false without reaching the fake, and a second Disconnect
// does not call DisconnectImp again.
TEST(ChannelTest, DisconnectedChannelRefusesEverythingAndClosesOnce) {
    CFakeChannel channel;
    EXPECT_TRUE(channel.Available());
    EXPECT_TRUE(channel.CheckConnection());
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.disconnects);

    char buffer[8];
    EXPECT_EQ(-1, channel.Read(sizeof(buffer), buffer));
    EXPECT_EQ(-1, channel.Write(3, "abc"));
    EXPECT_FALSE(channel.Available());
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.disconnects);
    EXPECT_EQ(0, channel.reads);
    EXPECT_EQ(0, channel.writes);
}

TEST(ChannelTest, ReadAndWritePassTheTransportResultThrough) {
    CFakeChannel channel;
    char buffer[8];
    // Zero and -1 come back unchanged, just like a byte count, and neither of them closes the
    // channel.
    for (int result : {5, 0, -1}) {
        channel.readResult = result;
        channel.writeResult = result;
        EXPECT_EQ(result, channel.Read(sizeof(buffer), buffer));
        EXPECT_EQ(result, channel.Write(5, "abcde"));
    }
    EXPECT_TRUE(channel.IsConnected());  // -1 is the caller's to act on
}

struct TRecord {
    unsigned id;
    unsigned seconds;
    unsigned type;
    std::string data;
    unsigned reserved;
};

// The clock the log records use (time() may lag it by a tick).
unsigned WallSeconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<unsigned>(now.tv_sec);
}

// Reads from the start of the stream: bytes 0-3 give the id, 4-7 the seconds, 10-11 the type,
// 12-13 the data length and 14-15 the reserved field; bytes 8-9 are not read. A header whose data
// is cut short ends the list without that record.
std::vector<TRecord> ReadRecords(FILE* stream) {
    std::vector<TRecord> records;
    std::rewind(stream);
    unsigned char h[16];
    while (std::fread(h, sizeof(h), 1, stream) == 1) {
        TRecord r;
        r.id = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        r.seconds = (unsigned(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        r.type = (h[10] << 8) | h[11];
        unsigned length = (h[12] << 8) | h[13];
        r.reserved = (h[14] << 8) | h[15];
        r.data.resize(length);
        if (length != 0 && std::fread(&r.data[0], length, 1, stream) != 1) break;
        records.push_back(r);
    }
    return records;
}

TEST(ChannelTest, TrafficLogWritesOneRecordPerOperation) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(nullptr, stream);
    // before and after bracket every record's timestamp, read with the same clock the log uses.
    unsigned before = WallSeconds();
    CFakeChannel channel;
    char buffer[8];
    // Attaching the stream is expected to write the first record, type 0, before any operation.
    channel.SetLogFile(stream);
    channel.Read(sizeof(buffer), buffer);  // 5 bytes
    channel.readResult = 0;
    channel.Read(sizeof(buffer), buffer);
    channel.readResult = -1;
    channel.Read(sizeof(buffer), buffer);
    // The write record is expected to hold only the 3 accepted bytes, not the 6 offered.
    channel.Write(6, "abcdef");  // 3 accepted
    channel.writeResult = -1;
    channel.Write(6, "abcdef");
    channel.Disconnect();
    // The Read and Write refused after Disconnect still get records, types 6 and 7.
    channel.Read(sizeof(buffer), buffer);
    channel.Write(6, "abcdef");
    unsigned after = WallSeconds();

    const struct {
        unsigned type;
        std::string data;
    } expected[] = {
        {0, std::string("10.0.0.5", 9)},  // remote name with its terminating zero
        {1, "hello"},
        {1, ""},
        {3, ""},
        {2, "abc"},
        {4, ""},
        {5, ""},
        {6, ""},
        {7, ""},
    };
    std::vector<TRecord> records = ReadRecords(stream);
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(7u, records[i].id);
        EXPECT_LE(before, records[i].seconds);
        EXPECT_GE(after, records[i].seconds);
        EXPECT_EQ(expected[i].type, records[i].type);
        EXPECT_EQ(expected[i].data, records[i].data);
        EXPECT_EQ(0u, records[i].reserved);
    }

    // Without a stream nothing more is written.
    long size = std::ftell(stream);
    channel.SetLogFile(nullptr);
    channel.Read(sizeof(buffer), buffer);
    // ReadRecords left the position at the end of the file, so seeking to the end after the
    // unlogged read must give the same length.
    std::fseek(stream, 0, SEEK_END);
    EXPECT_EQ(size, std::ftell(stream));
    std::fclose(stream);
}

}  // namespace
