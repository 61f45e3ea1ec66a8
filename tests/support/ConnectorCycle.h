// Runs a front connector's next connect cycle at once, for tests that would otherwise wait out
// the delay its timer holds (after a lost session or a failed cycle). The connector handles the
// request on its owner's reactor thread as its timer would; the call waits for that.
#ifndef QOMET_TESTS_SUPPORT_CONNECTORCYCLE_H
#define QOMET_TESTS_SUPPORT_CONNECTORCYCLE_H

#include "channelprotocol/FrontConnector.h"

namespace connector_test {

// Any thread.
inline void CycleNow(CAPISessionFactory* connector) {
    connector->SendEvent(API_EVENT_RETRY, API_RETRY_NOW, nullptr);
}

}  // namespace connector_test

#endif
