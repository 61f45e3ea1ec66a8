/*
 * Table tests for CServiceName parsing. Each well-formed location must parse silently into scheme,
 * host, port, path, proxy parts and the IPv6 flag, with empty strings and zero for the parts it
 * lacks. Each malformed one must print exactly one error line, be invalid, and keep only its
 * location text. The factory is also asked for a channel on every malformed name, to check that it
 * returns nullptr and adds nothing to the output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "network/NetworkFactory.h"
#include "network/ServiceName.h"

namespace {

// Expected getter results for one location; the proxy fields are filled only for lowercase socks
// schemes.
struct TParsed {
    const char* location;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* proxyType;
    const char* proxyHost;
    int proxyPort;
    const char* user;
    const char* password;
    bool ipv6;
};

TEST(ServiceNameTest, ParsesEveryForm) {
    // A port takes the leading digits ("12ab" gives 12, "abc" gives 0), and the path is whatever
    // follows the first slash after the host, without that slash. For IPv6 schemes the port comes
    // after the last colon, so "fe80::1:41205" splits into host fe80::1 and port 41205. For socks
    // schemes the path is also read as user:password@host:port: the user ends at the first colon,
    // so "u:p:q" gives user u and password p:q, and "/rest" stays in the path only.
    const TParsed cases[] = {
        {"tcp://127.0.0.1:41205", "tcp", "127.0.0.1", 41205, "", "", "", 0, "", "", false},
        {"tcp://frontsrv", "tcp", "frontsrv", 0, "", "", "", 0, "", "", false},
        {"tcp://frontsrv/x/y", "tcp", "frontsrv", 0, "x/y", "", "", 0, "", "", false},
        {"tcp://10.0.0.1:abc", "tcp", "10.0.0.1", 0, "", "", "", 0, "", "", false},
        {"tcp://10.0.0.1:12ab/p", "tcp", "10.0.0.1", 12, "p", "", "", 0, "", "", false},
        {"tcp://h:", "tcp", "h", 0, "", "", "", 0, "", "", false},
        {"tcp://:41205", "tcp", "", 41205, "", "", "", 0, "", "", false},
        {"tcp://h:65535", "tcp", "h", 65535, "", "", "", 0, "", "", false},
        {"udpp://10.0.0.1:41213", "udpp", "10.0.0.1", 41213, "", "", "", 0, "", "", false},
        {"tcp6://fe80::1:41205", "tcp6", "fe80::1", 41205, "", "", "", 0, "", "", true},
        {"ssl6://::1:41205/x", "ssl6", "::1", 41205, "", "", "", 0, "", "", true},
        {"tcp6://::1:0", "tcp6", "::1", 0, "", "", "", 0, "", "", true},
        // Only "tcp6" and "ssl6" are IPv6 schemes; the comparison takes the whole scheme.
        {"tcp66://h:1", "tcp66", "h", 1, "", "", "", 0, "", "", false},
        {"localhost", "localhost", "", 0, "", "", "", 0, "", "", false},
        {"socks5://frontsrv:41205/alice:s3cret@proxysrv:1080", "socks5", "frontsrv", 41205,
         "alice:s3cret@proxysrv:1080", "socks5", "proxysrv", 1080, "alice", "s3cret", false},
        {"socks4a://frontsrv:41205/proxysrv:1080", "socks4a", "frontsrv", 41205, "proxysrv:1080",
         "socks4a", "proxysrv", 1080, "", "", false},
        {"socks4://frontsrv:41205/bob@proxysrv:1080", "socks4", "frontsrv", 41205,
         "bob@proxysrv:1080", "socks4", "proxysrv", 1080, "bob", "", false},
        {"socks5://10.0.0.7:41205/u:p:q@10.0.0.9:1080/rest", "socks5", "10.0.0.7", 41205,
         "u:p:q@10.0.0.9:1080/rest", "socks5", "10.0.0.9", 1080, "u", "p:q", false},
        // Scheme comparisons are case-sensitive: this is no proxy location.
        {"SOCKS5://frontsrv:41205/proxysrv:1080", "SOCKS5", "frontsrv", 41205, "proxysrv:1080", "",
         "", 0, "", "", false},
    };
    for (const TParsed& c : cases) {
        testing::internal::CaptureStdout();
        CServiceName name(c.location);
        std::string printed = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.location);
        // A valid location prints nothing.
        EXPECT_EQ("", printed);
        EXPECT_TRUE(name.IsValid());
        // The location reads back exactly as given.
        EXPECT_STREQ(c.location, name.GetLocation());
        EXPECT_STREQ(c.scheme, name.GetScheme());
        EXPECT_STREQ(c.host, name.GetHost());
        EXPECT_EQ(c.port, name.GetPort());
        EXPECT_STREQ(c.path, name.GetPath());
        EXPECT_STREQ(c.proxyType, name.GetProxyType());
        EXPECT_STREQ(c.proxyHost, name.GetProxyHost());
        EXPECT_EQ(c.proxyPort, name.GetProxyPort());
        EXPECT_STREQ(c.user, name.GetProxyUser());
        EXPECT_STREQ(c.password, name.GetProxyPassword());
        EXPECT_EQ(c.ipv6, name.IsIPv6());
    }
}

struct TMalformed {
    const char* location;
    const char* line;  // start of the printed error line
};

// A malformed location prints its error line, is marked invalid, keeps nothing usable and
// yields no channel; the process goes on.
TEST(ServiceNameTest, RejectsMalformedLocations) {
    // Empty and null locations share one error, and a tcp6 name without a port fails as an IPv6
    // name. Unknown socks types fail on the type. A proxy part fails as a proxy if it lacks a
    // port, has port 0 or 65536, has a non-numeric port, or uses a slash for the colon. Ports
    // above 65535, negative or too long for any integer fail as ports.
    const TMalformed cases[] = {
        {"", "DesignError:empty location for service name in line "},
        {nullptr, "DesignError:empty location for service name in line "},
        {"tcp:/frontsrv:41205", "RuntimeError:Invalid location in line "},
        {"tcp:", "RuntimeError:Invalid location in line "},
        {"frontsrv:41205", "RuntimeError:Invalid location in line "},
        {"tcp6://frontsrv", "DesignError:Invalid ipv6 service name in line "},
        {"socks6://frontsrv:41205/proxysrv:1080", "RuntimeError:Invalid proxy type in line "},
        {"socksx://frontsrv:41205/proxysrv:1080", "RuntimeError:Invalid proxy type in line "},
        {"socks5://frontsrv:41205/alice:pw@proxysrv", "RuntimeError:Invalid proxy in line "},
        {"socks5://frontsrv:41205", "RuntimeError:Invalid proxy in line "},
        {"socks4://frontsrv:41205/proxysrv:0", "RuntimeError:Invalid proxy in line "},
        {"socks4://frontsrv:41205/proxysrv:http", "RuntimeError:Invalid proxy in line "},
        {"socks4://frontsrv:41205/proxysrv/1080", "RuntimeError:Invalid proxy in line "},
        {"socks5://frontsrv:41205/proxysrv:65536", "RuntimeError:Invalid proxy in line "},
        // A port that does not fit 16 bits would name another port.
        {"tcp://127.0.0.1:65536", "RuntimeError:Invalid port in line "},
        {"tcp://127.0.0.1:107377", "RuntimeError:Invalid port in line "},
        {"tcp://127.0.0.1:-1", "RuntimeError:Invalid port in line "},
        {"tcp://127.0.0.1:99999999999999999999999", "RuntimeError:Invalid port in line "},
        {"tcp6://::1:70000", "RuntimeError:Invalid port in line "},
    };
    for (const TMalformed& c : cases) {
        SCOPED_TRACE(c.location != nullptr ? c.location : "(null)");
        testing::internal::CaptureStdout();
        CServiceName name(c.location);
        // The factory is asked even for invalid names, to show that it adds no line and returns
        // nullptr.
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0u, printed.rfind(c.line, 0)) << printed;
        // The error line ends with the source file name, and exactly one newline means a single
        // line was printed in all.
        EXPECT_NE(std::string::npos, printed.find("ServiceName.cpp\n")) << printed;
        EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
        EXPECT_FALSE(name.IsValid());
        EXPECT_EQ(nullptr, channel);
        // A null location reads back as an empty string, and every parsed part is reset to empty
        // or zero.
        EXPECT_STREQ(c.location != nullptr ? c.location : "", name.GetLocation());
        EXPECT_STREQ("", name.GetHost());
        EXPECT_EQ(0, name.GetPort());
        EXPECT_STREQ("", name.GetPath());
        EXPECT_STREQ("", name.GetProxyType());
        EXPECT_STREQ("", name.GetProxyHost());
        EXPECT_EQ(0, name.GetProxyPort());
        EXPECT_FALSE(name.IsIPv6());
    }
}

}  // namespace
