// Processes that return from main while the library is busy end cleanly, whatever the crypto
// library's and the library's own clean-up at exit would otherwise meet:
// - a release begun inside a callback is still under way: the library's exit waits for it
//   (ReleaseInCallbackProgram.cpp);
// - the library's thread is inside the crypto library for the connection's handshake, held
//   there until the crypto library's clean-up at exit would begin (ExitInHandshakeProgram.cpp).
// The programs (one per library, linked against the shared library) run many times against the
// test front program, several at once, since the windows are narrow.
#include <gtest/gtest.h>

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
    // sanitizer's report ends the process with a failure status).
    std::vector<std::string> FailedRuns(const char* program, int runs) {
        std::vector<std::string> failures(static_cast<size_t>(runs));
        std::vector<std::thread> slots;
        for (int slot = 0; slot < kParallel; slot++) {
            slots.emplace_back([&, slot] {
                for (int run = slot; run < runs; run += kParallel) {
                    CTempFolder flows;
                    std::string output;
                    int status = RunProgram(std::string(program) + " " +
                                                std::to_string(m_port) + " " + flows.Path(),
                                            &output);
                    if (status != 0)
                        failures[static_cast<size_t>(run)] =
                            "status " + std::to_string(status) + ":\n" + output;
                }
            });
        }
        for (std::thread& slot : slots) slot.join();
        return failures;
    }

    void ExpectEveryRunExits(const char* program, int runs) {
        std::vector<std::string> failures = FailedRuns(program, runs);
        for (int run = 0; run < runs; run++)
            EXPECT_EQ("", failures[static_cast<size_t>(run)]) << program << ", run " << run;
    }

private:
    testfront::CExternalProgram m_front;
    int m_port = 0;
};

TEST_F(ExitTest, ProcessReturnsFromMainWhileACallbackReleaseFinishes) {
    for (const char* program : {QOMET_RELEASE_TRADER_PROGRAM, QOMET_RELEASE_MD_PROGRAM})
        ExpectEveryRunExits(program, 50);
}

TEST_F(ExitTest, ProcessReturnsFromMainWhileAHandshakeIsInTheCryptoLibrary) {
    for (const char* program : {QOMET_HANDSHAKE_TRADER_PROGRAM, QOMET_HANDSHAKE_MD_PROGRAM})
        ExpectEveryRunExits(program, 16);
}

}  // namespace
