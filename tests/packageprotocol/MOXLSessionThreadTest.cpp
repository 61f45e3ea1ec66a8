// Direct sends from several application threads while the reactor thread publishes a flow that
// another thread appends to, all through one session over a real socket with a small send
// buffer: every frame must arrive whole, each flow in flow order, each sender's packages in the
// order it sent them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "MOXLTestSupport.h"
#include "datastruct/CachedFlow.h"
#include "event/SelectReactor.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpChannel.h"

using fakes::TBytes;
using moxltest::Package;

namespace {

const int kRecords = 300;
const int kSenders = 3;
const int kSendsEach = 200;
const DWORD kSenderTid = 0x5000;

TEST(MOXLSessionThreadTest, ConcurrentDirectSendsAndPublicationArriveWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

    CSelectReactor reactor;
    CCachedFlow dialog(false, 0, 8192);
    auto* session = new CMOXLSession(&reactor, new CTcpChannel(fds[0]));
    session->Publish(&dialog, 1, 0);
    reactor.RegisterIO(session);
    ASSERT_TRUE(reactor.Create());

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRecords; i++) {
            TBytes record = Package(0, 0, 0x1001, 40, 0x33, static_cast<DWORD>(i));
            dialog.Append(record.data(), static_cast<int>(record.size()));
        }
    });
    for (int s = 0; s < kSenders; s++) {
        threads.emplace_back([session, s] {
            CMOXLPackage* package = session->CreatePackage();
            for (int i = 0; i < kSendsEach; i++) {
                package->PreparePackage(kSenderTid + static_cast<DWORD>(s), MOXL_CHAIN_LAST,
                                        MOXL_VERSION);
                package->RequestId = static_cast<DWORD>(i);
                char* body = package->AllocField(0x0001, static_cast<WORD>(8 + i % 200));
                std::memset(body, 0x44, static_cast<size_t>(8 + i % 200));
                EXPECT_EQ(session->SendRequestPackage(package), 0);
            }
            package->Release();
        });
    }

    // Read what arrives until every package is there (bounded).
    const size_t expected = kRecords + kSenders * kSendsEach;
    TBytes stream;
    std::vector<TBytes> packages;
    bool whole = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (packages.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fds[1], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        unsigned char buffer[65536];
        ssize_t n = read(fds[1], buffer, sizeof(buffer));
        if (n <= 0) break;
        stream.insert(stream.end(), buffer, buffer + n);
        packages = moxltest::PackagesIn(stream, &whole);
    }
    for (std::thread& thread : threads) thread.join();
    reactor.Stop(0);
    reactor.Join();
    delete session;
    close(fds[1]);

    ASSERT_EQ(packages.size(), expected);
    EXPECT_TRUE(whole);  // the stream ends on a frame boundary after the last package
    std::vector<DWORD> published;
    std::map<DWORD, std::vector<DWORD>> direct;
    for (const TBytes& package : packages) {
        if (moxltest::SeriesOf(package) == 1) {
            EXPECT_EQ(moxltest::RequestIdOf(package) + 1, moxltest::SequenceOf(package));
            published.push_back(moxltest::SequenceOf(package));
        } else {
            direct[moxltest::GetBE(package, 4, 4)].push_back(moxltest::RequestIdOf(package));
        }
    }
    ASSERT_EQ(published.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; i++) EXPECT_EQ(published[static_cast<size_t>(i)], i + 1u);
    ASSERT_EQ(direct.size(), static_cast<size_t>(kSenders));
    for (const auto& sender : direct) {
        ASSERT_EQ(sender.second.size(), static_cast<size_t>(kSendsEach));
        for (int i = 0; i < kSendsEach; i++)
            EXPECT_EQ(sender.second[static_cast<size_t>(i)], static_cast<DWORD>(i));
    }
}

}  // namespace
