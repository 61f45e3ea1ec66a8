// Processes that return from main while the library is busy end cleanly, whatever the crypto
// library's and the library's own clean-up at exit would otherwise meet:
// - a release begun inside a callback is still under way: the library's exit waits for it
//   (ReleaseInCallbackProgram.cpp);
// - the library's thread is in the crypto library for a connection (the handshake's RSA call, the
//   making of a TLS connection), held there until the exit would free the crypto library's state
//   or the TLS context (ExitInHandshakeProgram.cpp).
// The programs (one per library, linked against the shared library) run many times against the
// test front program, several at once, since the windows are narrow.
// Both rest on how the process starts the crypto library: its first initialisation, made while
// the program loads, leaves out the crypto library's clean-up at exit. That holds for a program
// linking either library and for one built from the core archive, as the tests are
// (FirstCryptoInitProgram.cpp).
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ExternalProgram.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace {

const int kParallel = 8;

class ExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_front.Start({QOMET_TESTFRONT_SERVER, "--port", "0"}));
        m_port = m_front.WaitForListeningPort();
        ASSERT_NE(0, m_port) << m_front.Log();
    }

    // Runs the program runs times against the front, each with a flow folder of its own,
    // kParallel at a time: what each run that did not exit with 0 printed, with its status (a
    // sanitizer's report ends the process with a failure status). The programs take the port,
    // or with a scheme the front's location.
    std::vector<std::string> FailedRuns(const std::string& program, int runs) {
        std::vector<std::string> failures(static_cast<size_t>(runs));
        std::vector<std::thread> slots;
        for (int slot = 0; slot < kParallel; slot++) {
            slots.emplace_back([&, slot] {
                for (int run = slot; run < runs; run += kParallel) {
                    CTempFolder flows;
                    std::string output;
                    int status = RunProgram(program + " " + flows.Path(), &output);
                    if (status != 0)
                        failures[static_cast<size_t>(run)] =
                            "status " + std::to_string(status) + ":\n" + output;
                }
            });
        }
        for (std::thread& slot : slots) slot.join();
        return failures;
    }

    void ExpectEveryRunExits(const std::string& program, int runs) {
        std::vector<std::string> failures = FailedRuns(program, runs);
        for (int run = 0; run < runs; run++)
            EXPECT_EQ("", failures[static_cast<size_t>(run)]) << program << ", run " << run;
    }

    // The front's port, and its location with scheme.
    std::string Port() const { return std::to_string(m_port); }
    std::string Location(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + Port();
    }

private:
    testfront::CExternalProgram m_front;
    int m_port = 0;
};

TEST_F(ExitTest, ProcessReturnsFromMainWhileACallbackReleaseFinishes) {
    for (const char* program : {QOMET_RELEASE_TRADER_PROGRAM, QOMET_RELEASE_MD_PROGRAM})
        ExpectEveryRunExits(std::string(program) + " " + Port(), 50);
}

// The TLS connection is made (and held) on the front's plain port: it is held before a byte of
// it is sent.
TEST_F(ExitTest, ProcessReturnsFromMainWhileAConnectionIsInTheCryptoLibrary) {
    const struct {
        const char* program;
        const char* scheme;
    } rows[] = {{QOMET_HANDSHAKE_TRADER_PROGRAM, "tcp"},
                {QOMET_HANDSHAKE_MD_PROGRAM, "tcp"},
                {QOMET_HANDSHAKE_TRADER_PROGRAM, "ssl"}};
    for (const auto& row : rows)
        ExpectEveryRunExits(std::string(row.program) + " " + Location(row.scheme), 16);
}

// The first initialisation of the crypto library in the process, seen by the program's own
// definition of it: made before main, with the option that leaves out the clean-up at exit.
TEST(CryptoLibraryStart, FirstInitialisationLeavesTheCleanUpToTheProcessEnd) {
    for (const char* program : {QOMET_FIRST_INIT_TRADER_PROGRAM, QOMET_FIRST_INIT_MD_PROGRAM,
                                QOMET_FIRST_INIT_CORE_PROGRAM}) {
        std::string output;
        ASSERT_EQ(0, RunProgram(program, &output)) << program << ":\n" << output;
        const size_t at = output.find("first ");
        ASSERT_NE(std::string::npos, at) << program << ":\n" << output;
        unsigned long long options = 0;
        int beforeMain = 0;
        ASSERT_EQ(2, std::sscanf(output.c_str() + at, "first 0x%llx before-main %d", &options,
                                 &beforeMain))
            << program << ":\n"
            << output;
        EXPECT_NE(0u, options & OPENSSL_INIT_NO_ATEXIT)
            << program << ": first options 0x" << std::hex << options;
        EXPECT_EQ(1, beforeMain) << program;
    }
}

}  // namespace
