// Alone in its executable: the first session of the process.
#include <gtest/gtest.h>

#include <ctime>

#include "FakeChannel.h"
#include "channelprotocol/Session.h"
#include "event/SelectReactor.h"

TEST(SessionIdTest, FirstSessionOfTheProcessAddsOne) {
    CSelectReactor reactor;
    std::time_t before = std::time(nullptr);
    CSession session(&reactor, new CFakeChannel(), 64);
    if (std::time(nullptr) != before) GTEST_SKIP() << "the second changed during construction";
    EXPECT_EQ(session.GetSessionID(), static_cast<DWORD>(before) * 65536u + 1u);
}
