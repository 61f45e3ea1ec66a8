#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

#include "common/FlowNotifyHandler.h"
#include "event/SelectReactor.h"

namespace {

TEST(FlowNotifyHandlerTest, ReadsOneSignalRecordPerPendingSigusr1) {
    // On a thread of its own that blocks SIGUSR1, so that the signal stays pending for the
    // descriptor instead of reaching a handler.
    std::thread([] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr1, nullptr));
        CSelectReactor reactor;  // not started
        CFlowNotifyHandler handler(&reactor);
        int readId = 0, writeId = -5;
        handler.GetIds(&readId, &writeId);
        EXPECT_TRUE(readId > 0 || readId == IO_ID_DESCRIPTOR_0) << "a descriptor: " << readId;
        EXPECT_EQ(0, writeId);
        EXPECT_EQ(0, handler.HandleInput()) << "nothing pending";
        ASSERT_EQ(0, pthread_kill(pthread_self(), SIGUSR1));
        EXPECT_EQ(128, handler.HandleInput());
        EXPECT_EQ(0, handler.HandleInput());
    }).join();
}

}  // namespace
