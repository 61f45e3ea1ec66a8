/*
 * Keeps a transaction's resources in one vector, oldest first: addResource and setSavePoint
 * append, rollbackToSavePoint pops and undoes from the back, and commit walks it newest first. On
 * that walk commit drops save points, lets an older resource of the same target absorb a newer
 * one, and sorts the rest into priority groups before committing them.
 * CTransactionSavePoint::alloc takes a point from the shared stack and counts it on its
 * transaction, and its free uncounts it.
 */
#include "utility/Transaction.h"

#include <algorithm>

CMemoryStack<CTransactionSavePoint> CTransactionSavePoint::resourceList;

CTransaction::CTransaction() : m_savePointCount(0) {}

CTransaction::~CTransaction() {
    rollback();
}

void CTransaction::addResource(CResource* resource) {
    m_resources.push_back(resource);
}

int CTransaction::merge(CResource* later) {
    (void)later;
    return 2;
}

void CTransaction::setSavePoint(CTransactionSavePoint* point) {
    m_resources.push_back(point);
}

void CTransaction::rollbackToSavePoint(CTransactionSavePoint* point) {
    // Each entry is popped before it is undone and freed, so the vector never holds a freed
    // resource. The point is matched by address and stays in the list.
    while (!m_resources.empty()) {
        CResource* newest = m_resources.back();
        if (newest == point) return;
        m_resources.pop_back();
        newest->rollback();
        newest->free();
    }
}

void CTransaction::rollback() {
    rollbackToSavePoint(nullptr);
    m_savePointCount = 0;
}

void CTransaction::commit() {
    const int kGroups = 3;
    std::vector<CResource*> groups[kGroups];
    for (int i = static_cast<int>(m_resources.size()) - 1; i >= 0; i--) {
        CResource* resource = m_resources[i];
        // Nulled because the entry is freed or moved into a group below. Later steps read only
        // entries older than i, so the inner loop never meets a null.
        m_resources[i] = nullptr;
        if (resource->isControl()) {
            resource->free();
            continue;
        }
        bool merged = false;
        // The count drops as each save point is freed earlier in this walk, so only resources
        // newer than a still-counted point try to merge. With [A, point, B] on one target, B is
        // offered to A, but A, reached after the point, is not.
        if (m_savePointCount > 0 && resource->getTarget() != nullptr) {
            for (int j = i - 1; j >= 0 && !merged; j--) {
                CResource* older = m_resources[j];
                if (older->getTarget() == resource->getTarget() && older->merge(resource) == 1)
                    merged = true;
            }
        }
        if (merged) {
            resource->free();
            continue;
        }
        // Priorities -5 and 7 land in groups 0 and 2.
        int group = std::min(std::max(resource->getPriority(), 0), kGroups - 1);
        groups[group].push_back(resource);
    }
    // The list is emptied and the count reset before any commit runs, so each commit sees an empty
    // transaction.
    m_resources.clear();
    m_savePointCount = 0;
    // Each group was gathered newest first; commit oldest first.
    for (std::vector<CResource*>& group : groups) {
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            (*it)->commit();
            (*it)->free();
        }
    }
}

CTransactionSavePoint* CTransactionSavePoint::alloc(CTransaction* transaction) {
    CTransactionSavePoint* point = resourceList.alloc();
    point->m_transaction = transaction;
    transaction->setSavePoint(point);
    transaction->m_savePointCount++;
    return point;
}

void CTransactionSavePoint::free() {
    if (m_transaction != nullptr && m_transaction->m_savePointCount > 0)
        m_transaction->m_savePointCount--;
    m_transaction = nullptr;
    resourceList.free(this);
}

int CTransactionSavePoint::merge(CResource* later) {
    (void)later;
    return 3;
}
