/*
 * Checks how the factory chain from CNetworkFactory::GetInstance answers locations it cannot
 * serve: every Create call gives nullptr, a socket handed in stays open, and the process goes on.
 * Unknown schemes run through RunInChild, whose outcome supplies the printed lines and the exit
 * status to check. An invalid location is tested in process with stdout captured.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FatalCapture.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"

namespace {

// Each Create call on an unknown scheme is expected to print a line starting with this text.
const char kUnknownLine[] = "RuntimeError:Unknown channel in CServiceName in line ";

// F_GETFD returns -1 for a descriptor that is not open.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A scheme that no factory takes prints the line once per call and yields nothing, and the
// process carries on.
TEST(NetworkFactoryTest, UnknownSchemeYieldsNothingAndTheProcessGoesOn) {
    const char* const locations[] = {"udp://h:1", "xyz://127.0.0.1:41205", "tc://h:1", "localhost",
                                     "SOCKS5://frontsrv:41205/proxysrv:1080"};
    for (const char* location : locations) {
        SCOPED_TRACE(location);
        TChildOutcome out = RunInChild([location] {
            CServiceName name(location);
            CNetworkFactory* chain = CNetworkFactory::GetInstance();
            int sock = socket(AF_INET, SOCK_STREAM, 0);
            // The && chain stops at the first call that returns something, so fewer than four
            // error lines appear and the line checks below fail.
            bool none = chain->CreateChannel(&name) == nullptr &&
                        chain->CreateChannel(&name, sock) == nullptr &&
                        chain->CreateServer(&name) == nullptr &&
                        chain->CreateClient(&name) == nullptr;
            // On failure the socket stays the caller's, still open.
            std::printf("%s %s\n", none ? "none" : "SOMETHING", IsOpen(sock) ? "open" : "CLOSED");
        });
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(0, out.exitStatus);
        // Each of the four error lines must start exactly where the previous one ended; what
        // follows them is the child's own result line.
        size_t at = 0;
        for (int call = 0; call < 4; ++call) {
            EXPECT_EQ(at, out.output.find(kUnknownLine, at)) << out.output;
            at = out.output.find('\n', at) + 1;
        }
        EXPECT_EQ("none open\n", out.output.substr(at));
    }
}

TEST(NetworkFactoryTest, InvalidLocationYieldsNothingAndLeavesTheSocketOpen) {
    testing::internal::CaptureStdout();
    CServiceName name("tcp:/frontsrv:41205");
    std::string parseLine = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(name.IsValid());
    // rfind from position 0 can only match at the start, so this is a starts-with check.
    ASSERT_EQ(0u, parseLine.rfind("RuntimeError:Invalid location", 0)) << parseLine;

    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    CNetworkFactory* chain = CNetworkFactory::GetInstance();
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, chain->CreateChannel(&name));
    EXPECT_EQ(nullptr, chain->CreateChannel(&name, sock));
    EXPECT_EQ(nullptr, chain->CreateChannel(&name, &name));
    EXPECT_EQ(nullptr, chain->CreateClient(&name));
    EXPECT_EQ(nullptr, chain->CreateServer(&name));
    // A null name is refused in the same silent way.
    EXPECT_EQ(nullptr, chain->CreateChannel(nullptr));
    // The error was printed when the location was parsed; nothing more is said.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(IsOpen(sock));
    close(sock);
}

}  // namespace
