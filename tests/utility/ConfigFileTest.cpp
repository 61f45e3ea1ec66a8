/*
 * Checks the rules ParseConfigLine applies to one line of a config file, and the lookups that
 * search such a file for a name. GetConfigString and GetConfigInt treat a missing file or name as
 * fatal, while GetConfigStringNoRaise reports a missing name by returning false. The fatal cases
 * run in a child process so that the process ending and the line it prints can both be checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FatalCapture.h"
#include "TempFolder.h"
#include "utility/ConfigFile.h"

namespace {

struct TLineCase {
    const char* line;
    EConfigLine kind;
    const char* name;
    const char* value;
};

TEST(ConfigFileTest, LineRules) {
    const TLineCase cases[] = {
        {"LogLevel=info\n", EConfigLine::Setting, "LogLevel", "info"},
        {"Key\n", EConfigLine::Setting, "Key", ""},
        {"a=b=c\r\n", EConfigLine::Setting, "a", "b=c"},
        {"=x\n", EConfigLine::Setting, "x", ""},
        {"==a==b\n", EConfigLine::Setting, "a", "=b"},
        {"name = value \n", EConfigLine::Setting, "name ", " value "},
        {"a=\n", EConfigLine::Setting, "a", ""},
        {"k=v\rtail\n", EConfigLine::Setting, "k", "v"},
        {"# comment=1\n", EConfigLine::Skip, nullptr, nullptr},
        {"\r\n", EConfigLine::Skip, nullptr, nullptr},
        {"", EConfigLine::Skip, nullptr, nullptr},
        {"===\n", EConfigLine::Malformed, nullptr, nullptr},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // ParseConfigLine takes a writable line, so each case is copied into a local buffer that
        // is large enough for the longest case.
        char line[64];
        std::strcpy(line, c.line);
        char* name = nullptr;
        char* value = nullptr;
        ASSERT_EQ(c.kind, ParseConfigLine(line, &name, &value));
        if (c.kind != EConfigLine::Setting) continue;
        EXPECT_STREQ(c.name, name);
        EXPECT_STREQ(c.value, value);
    }
}

class ConfigLookupTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text) { return m_folder.Write("app.cfg", text); }
    CTempFolder m_folder;
};

TEST_F(ConfigLookupTest, FindsTheFirstLineOfTheName) {
    // Of the two Port lines, the first one (8080) wins.
    std::string path = Write("# settings\n\nPort=8080\nHost=front\nPort=9090\n");
    char out[16];
    GetConfigString(path.c_str(), "Host", out, sizeof(out));
    EXPECT_STREQ("front", out);
    EXPECT_EQ(8080, GetConfigInt(path.c_str(), "Port"));
    std::strcpy(out, "unchanged");
    // A name that is not found returns false and leaves the buffer as it was.
    EXPECT_FALSE(GetConfigStringNoRaise(path.c_str(), "Missing", out, sizeof(out)));
    EXPECT_STREQ("unchanged", out);
}

// A value as long as the buffer, or longer, is cut to leave room for the terminator.
TEST_F(ConfigLookupTest, ValueOfTheBuffersLengthIsTerminated) {
    std::string path = Write("Exact=12345678\nLong=1234567890abc\n");
    char out[9];
    std::memset(out, 'x', sizeof(out));
    // With len 8, the eight-character value is cut to seven characters plus the terminator.
    GetConfigString(path.c_str(), "Exact", out, 8);
    EXPECT_STREQ("1234567", out);
    EXPECT_EQ('x', out[8]);  // nothing beyond len is written
    std::memset(out, 'x', sizeof(out));
    // With the full nine-byte buffer, the thirteen-character value keeps its first eight
    // characters.
    EXPECT_TRUE(GetConfigStringNoRaise(path.c_str(), "Long", out, sizeof(out)));
    EXPECT_STREQ("12345678", out);
}

TEST_F(ConfigLookupTest, MalformedLineEndsTheQuietSearch) {
    std::string path = Write("A=1\n===\nB=2\n");
    char out[8] = "same";
    EXPECT_TRUE(GetConfigStringNoRaise(path.c_str(), "A", out, sizeof(out)));
    EXPECT_STREQ("1", out);
    std::strcpy(out, "same");
    // The quiet search stops at the malformed line, so B, which comes after it, is reported as not
    // found and the buffer is left unchanged.
    EXPECT_FALSE(GetConfigStringNoRaise(path.c_str(), "B", out, sizeof(out)));
    EXPECT_STREQ("same", out);
}

TEST_F(ConfigLookupTest, FatalLookups) {
    std::string path = Write("A=1\n===\nB=2\n");
    std::string missing = m_folder.File("none.cfg");
    struct TCase {
        std::function<void()> body;
        std::string line;
    };
    char out[8];
    const TCase cases[] = {
        {[&] { GetConfigString(missing.c_str(), "A", out, sizeof(out)); },
         "RuntimeError:config file [" + missing + "] not found"},
        {[&] { GetConfigStringNoRaise(missing.c_str(), "A", out, sizeof(out)); },
         "RuntimeError:config file [" + missing + "] not found"},
        {[&] { GetConfigString(path.c_str(), "B", out, sizeof(out)); },
         "RuntimeError:error in config file:[" + path + "]-[B]"},
        {[&] { GetConfigInt(m_folder.Write("ok.cfg", "A=1\n").c_str(), "C"); },
         "RuntimeError:can not get this config:[" + m_folder.File("ok.cfg") + "]-[C]"},
    };
    for (const TCase& c : cases) {
        // Each lookup runs in a child; the child must die by a signal, and its output must begin
        // with the expected error line.
        TChildOutcome outcome = RunInChild(c.body);
        EXPECT_TRUE(outcome.signaled);
        EXPECT_EQ(0u, outcome.output.rfind(c.line, 0)) << outcome.output;
    }
}

}  // namespace
