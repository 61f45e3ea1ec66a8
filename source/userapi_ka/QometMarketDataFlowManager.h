// CQometMarketDataFlowManager: the counter flows of market-data topics, one CQometUserFlow per
// 32-bit topic id, kept across runs in the counter file "<flow path><topic id as %08x>.con"
// (eight lower-case hexadecimal digits). The engine owns one manager from its construction to its
// destruction; the manager owns every flow it created.
//
// Threads: any thread, one call at a time or several: the topic map is guarded by m_lock. A flow
// returned by GetFlow lives until the manager is destroyed.
#ifndef QOMET_USERAPI_KA_QOMETMARKETDATAFLOWMANAGER_H
#define QOMET_USERAPI_KA_QOMETMARKETDATAFLOWMANAGER_H

#include <string>

#include "datastruct/HashMap.h"
#include "event/Mutex.h"
#include "userapi_ka/QometUserFlow.h"

// Buckets of the topic map.
const int QOMET_TOPIC_BUCKETS = 53;

class CQometMarketDataFlowManager {
public:
    explicit CQometMarketDataFlowManager(const char* flowPath);
    // Deletes every flow (each closes its file).
    ~CQometMarketDataFlowManager();
    CQometMarketDataFlowManager(const CQometMarketDataFlowManager&) = delete;
    CQometMarketDataFlowManager& operator=(const CQometMarketDataFlowManager&) = delete;

    // Creates the counter flow of a topic not yet known, keeping the count and phase of an
    // existing file: true when one was created. False for a known topic, and for one whose
    // file name would not fit a path (refused, never cut).
    bool RegisterTopic(unsigned int topicId);
    // The topic's flow, or null.
    CQometUserFlow* GetFlow(unsigned int topicId);

private:
    // constant after construction
    const std::string m_flowPath;

    // guarded by m_lock
    CHashMap<unsigned int, CQometUserFlow*, HashInt> m_flows;  // values owned
    CMutex m_lock;
};

#endif
