/*
 * Keeps one counter flow per topic id in a hash map guarded by m_lock: RegisterTopic builds the
 * file name outside the lock and inserts a new flow only for an unknown id, GetFlow looks one up,
 * and the destructor deletes them all.
 */
#include "userapi_ka/QometMarketDataFlowManager.h"

#include <cstdio>

#include "utility/FilePath.h"

CQometMarketDataFlowManager::CQometMarketDataFlowManager(const char* flowPath)
    : m_flowPath(flowPath != nullptr ? flowPath : ""), m_flows(QOMET_TOPIC_BUCKETS) {}

CQometMarketDataFlowManager::~CQometMarketDataFlowManager() {
    for (auto& entry : m_flows) delete entry.value;
    m_flows.Clear();
}

bool CQometMarketDataFlowManager::RegisterTopic(unsigned int topicId) {
    // Eight hexadecimal digits and the terminator, e.g. 0x1a2b gives "00001a2b".
    char name[9];
    std::snprintf(name, sizeof(name), "%08x", topicId);
    char fileName[kMaxPathLength];
    if (!CQometUserFlow::FormFileName(fileName, sizeof(fileName), name, m_flowPath.c_str()))
        return false;
    CMutexGuard1 guard(&m_lock);
    // Check and insert share one lock hold, so two threads registering one id create one flow.
    if (m_flows.Find(topicId) != nullptr) return false;
    m_flows.Insert(topicId, new CQometUserFlow(name, m_flowPath.c_str(), true));
    return true;
}

CQometUserFlow* CQometMarketDataFlowManager::GetFlow(unsigned int topicId) {
    CMutexGuard1 guard(&m_lock);
    CQometUserFlow** flow = m_flows.Find(topicId);
    return flow != nullptr ? *flow : nullptr;
}
