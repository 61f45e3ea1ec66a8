// Once a session is up, nothing on the per-package path allocates: every operator new of this
// program is counted while packages flow from a client session to the test front (the client's
// send path and the front's receive path) and from the front's published topic to a client's
// subscriber (the front's publication path and the client's receive path). Both stacks are the
// project's own session classes; the test harness does no allocating work inside the windows.
//
// The one allocation allowed is a reactor's watch list growing to its high-water mark, which
// happens once, the first time a channel waits to be written (on a loaded machine that may be
// inside a window). A per-package allocation would count in the thousands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "ClientSession.h"
#include "TestFront.h"
#include "Wait.h"
#include "event/SelectReactor.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "packageprotocol/MOXLSession.h"
#include "tcpnetwork/TcpNetworkFactory.h"

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// Out of line, so that the compiler never pairs an inlined free with an operator new.
__attribute__((noinline)) void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void* operator new[](size_t size) {
    return operator new(size);
}
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

// Keeps the TCP transport's factory, which registers itself when loaded, in the test program.
CNetworkFactory* g_allocTestTcpTransport = &CTcpNetworkFactory::m_instance;

using testsupport::WaitFor;

namespace {

const int kPackages = 3000;
const int kWarmUp = 100;
// The watch lists of the two reactors growing once: a few vector allocations each.
const long long kOneTimeGrowth = 16;

// Counts what its endpoint hands it and notes the allocation counter when the warm-up ends and
// when the last package arrives. Reactor thread; the counts are atomic for the test thread.
class CCountingSubscriber : public CMOXLSubscriber {
public:
    void SetCommPhaseNo(WORD) override { m_nCount = 0; }
    WORD GetSequenceSeries() override { return 2; }
    DWORD GetReceivedCount() override { return static_cast<DWORD>(m_nCount.load()); }
    void HandleMessage(CMOXLPackage* package) override {
        (void)package;
        int count = m_nCount.load() + 1;
        if (count == kWarmUp) m_nAtWarmUp = g_allocations.load();
        if (count == kPackages) m_nAtEnd = g_allocations.load();
        m_nCount = count;
    }
    std::atomic<int> m_nCount{0};
    std::atomic<long long> m_nAtWarmUp{0};
    std::atomic<long long> m_nAtEnd{0};
};

TEST(StackAllocTest, SendingToTheFrontAllocatesNothingPerPackage) {
    testfront::CTestFront front;
    front.SetRecording(false);
    ASSERT_TRUE(front.Start());
    CCountingSubscriber subscriber;  // outlives the session
    testfront::CClientSession client;
    ASSERT_TRUE(client.Connect(front.GetPort(), &subscriber));
    ASSERT_TRUE(front.WaitForClients(1));
    char body[1500];
    for (size_t i = 0; i < sizeof(body); i++)
        body[i] = static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26);

    long long before = 0;
    for (int i = 0; i < kWarmUp + kPackages; i++) {
        if (i == kWarmUp) {
            ASSERT_TRUE(WaitFor([&] { return front.ReceivedCount() == kWarmUp; }, 60000));
            before = g_allocations.load();
        }
        client.Package()->PreparePackage(0x00001001, MOXL_CHAIN_LAST, MOXL_VERSION);
        client.Package()->RequestId = static_cast<DWORD>(i);
        std::memcpy(client.Package()->AllocField(0x0400, static_cast<WORD>(i % sizeof(body) + 1)),
                    body, static_cast<size_t>(i % sizeof(body) + 1));
        // As the engine publishes: only while nothing waits to be written.
        while (client.Session()->IsChannelWriteBusy()) std::this_thread::yield();
        ASSERT_EQ(0, client.Session()->SendRequestPackage(client.Package()));
    }
    ASSERT_TRUE(WaitFor([&] { return front.ReceivedCount() == kWarmUp + kPackages; }, 60000));
    EXPECT_LE(g_allocations.load() - before, kOneTimeGrowth);
}

TEST(StackAllocTest, ReceivingAPublishedTopicAllocatesNothingPerPackage) {
    testfront::CTestFront front;
    ASSERT_TRUE(front.Start());
    for (int i = 0; i < kPackages; i++) {
        testfront::TFrontPackage package = testfront::MakePackage(0x9001, static_cast<DWORD>(i));
        package.Field(0x0012, testfront::TBytes(static_cast<size_t>(1 + i % 2000),
                                                static_cast<unsigned char>(i % 3 == 0 ? 0 : i)));
        front.Publish(2, package);
    }
    CCountingSubscriber subscriber;  // outlives the session
    testfront::CClientSession client;
    ASSERT_TRUE(client.Connect(front.GetPort(), &subscriber));
    ASSERT_TRUE(WaitFor([&] { return subscriber.m_nCount.load() == kPackages; }, 60000));
    EXPECT_LE(subscriber.m_nAtEnd.load() - subscriber.m_nAtWarmUp.load(), kOneTimeGrowth);
}

}  // namespace
