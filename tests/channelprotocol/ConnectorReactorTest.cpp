#include <gtest/gtest.h>

#include <functional>

#include "channelprotocol/ConnectorReactor.h"

namespace {

// Queues work for its own thread once its loop has ended, so that the last drain runs it.
class CLastDrainReactor : public CSelectReactor {
public:
    void ExitInstance() override {
        PostTask(nullptr, work);
        CSelectReactor::ExitInstance();
    }
    std::function<void()> work;
};

// A stop of the connector thread made in another reactor's last drain, after that reactor's
// loop has ended, is only posted, as on any reactor thread: the cancelled thread ends by itself
// and the join is left to Finish. Both stop reasons.
TEST(ConnectorReactorTest, StopAndJoinInAReactorsLastDrainLeavesTheJoin) {
    for (unsigned reason : {0u, CEventDispatcher::STOP_REASON_POSTED}) {
        CConnectorReactor connector;
        ASSERT_TRUE(connector.Create());
        CLastDrainReactor reactor;
        bool joined = true;
        reactor.work = [&] {
            connector.StopAndJoin(reason);
            joined = !connector.HasThread();
        };
        ASSERT_TRUE(reactor.Create());
        reactor.Stop(0);
        ASSERT_TRUE(reactor.Join());
        EXPECT_FALSE(joined) << "a reactor thread joined the connector thread, stop " << reason;
        EXPECT_TRUE(connector.IsCancelled());
        connector.Finish();
        EXPECT_FALSE(connector.HasThread());
    }
}

}  // namespace
