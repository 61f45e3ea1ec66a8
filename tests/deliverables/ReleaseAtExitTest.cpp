// A process that returns from main while a release it began inside a callback is still under
// way: the library's exit waits for that release, so the process ends cleanly, whatever the
// crypto library's and the library's own clean-up at exit would otherwise meet. The programs
// (ReleaseInCallbackProgram.cpp, one per library, linked against the shared library) run many
// times against the test front program, several at once, since the window is narrow.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ExternalProgram.h"
#include "LoopbackService.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace {

const int kRuns = 50;
const int kParallel = 8;

TEST(ReleaseAtExitTest, ProcessReturnsFromMainWhileACallbackReleaseFinishes) {
    testfront::CExternalProgram front;
    ASSERT_TRUE(front.Start({QOMET_TESTFRONT_SERVER, "--port", "0"}));
    int port = front.WaitForListeningPort();
    ASSERT_NE(0, port) << front.Log();
    for (const char* program : {QOMET_RELEASE_TRADER_PROGRAM, QOMET_RELEASE_MD_PROGRAM}) {
        // The runs are independent processes: kParallel of them at a time, each slot taking
        // every kParallel-th run. What a failed run printed is kept for the report.
        std::vector<std::string> failures(kRuns);
        std::vector<std::thread> slots;
        for (int slot = 0; slot < kParallel; slot++) {
            slots.emplace_back([&, slot] {
                for (int run = slot; run < kRuns; run += kParallel) {
                    CTempFolder flows;
                    std::string output;
                    int status = RunProgram(
                        std::string(program) + " " + std::to_string(port) + " " + flows.Path(),
                        &output);
                    // A sanitizer's report ends the process with a failure status.
                    if (status != 0)
                        failures[static_cast<size_t>(run)] =
                            "status " + std::to_string(status) + ":\n" + output;
                }
            });
        }
        for (std::thread& slot : slots) slot.join();
        for (int run = 0; run < kRuns; run++)
            EXPECT_EQ("", failures[static_cast<size_t>(run)]) << program << ", run " << run;
    }
}

}  // namespace
