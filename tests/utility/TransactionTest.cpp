/*
 * Checks how a transaction commits, rolls back and merges resources, using resources that record
 * each call in a shared log. A save point is allocated from a shared static list and counts as one
 * of the transaction's resources. The tests therefore check both the resource counts and that the
 * list returns to its earlier size. Each resource deletes itself in free.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/Transaction.h"

namespace {

// A resource that writes what happens to it into a shared log.
class CLoggedResource : public CResource {
public:
    CLoggedResource(std::vector<std::string>* log, const char* name, int priority,
                    void* target = nullptr, int mergeResult = 0)
        : CResource(target),
          m_log(log),
          m_name(name),
          m_priority(priority),
          m_mergeResult(mergeResult) {}
    void commit() override { m_log->push_back("commit " + m_name); }
    void rollback() override { m_log->push_back("rollback " + m_name); }
    // The transaction calls free after a commit or a rollback, and the object must not be touched
    // after that.
    void free() override {
        m_log->push_back("free " + m_name);
        delete this;
    }
    // Returning nonzero means the later resource was absorbed, so only this one is committed; 0
    // keeps both.
    int merge(CResource* later) override {
        m_log->push_back("merge " + static_cast<CLoggedResource*>(later)->m_name + " into " +
                         m_name);
        return m_mergeResult;
    }
    int getPriority() override { return m_priority; }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
    int m_priority;
    int m_mergeResult;
};

// Keeps the log lines that begin with prefix, in their order.
std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(TransactionTest, CommitsByPriorityGroupThenInOrder) {
    std::vector<std::string> log;
    CTransaction transaction;
    transaction.addResource(new CLoggedResource(&log, "A", 2));
    transaction.addResource(new CLoggedResource(&log, "B", 0));
    transaction.addResource(new CLoggedResource(&log, "C", 1));
    transaction.addResource(new CLoggedResource(&log, "D", 0));
    transaction.addResource(new CLoggedResource(&log, "E", -5));
    transaction.addResource(new CLoggedResource(&log, "F", 9));
    transaction.commit();
    // Priority 0 comes first, then the -5 resource, then priorities 1, 2 and 9. Resources of equal
    // priority commit in the order they were added, as B before D.
    EXPECT_EQ((std::vector<std::string>{"commit B", "commit D", "commit E", "commit C", "commit A",
                                        "commit F"}),
              Only(log, "commit"));
    EXPECT_EQ(6u, Only(log, "free").size());
    EXPECT_EQ(0, transaction.getResourceCount());
}

TEST(TransactionTest, RollsBackToASavePoint) {
    std::vector<std::string> log;
    int stackBefore = CTransactionSavePoint::resourceList.getUsed();
    {
        CTransaction transaction;
        transaction.addResource(new CLoggedResource(&log, "A", 1));
        transaction.addResource(new CLoggedResource(&log, "B", 1));
        CTransactionSavePoint* point = CTransactionSavePoint::alloc(&transaction);
        transaction.addResource(new CLoggedResource(&log, "C", 1));
        transaction.addResource(new CLoggedResource(&log, "D", 1));
        // Resources added after the save point are rolled back and freed, newest first.
        transaction.rollbackToSavePoint(point);
        EXPECT_EQ((std::vector<std::string>{"rollback D", "free D", "rollback C", "free C"}), log);
        // A, B and the save point remain.
        EXPECT_EQ(3, transaction.getResourceCount());
        EXPECT_EQ(1, transaction.getSavePointCount());
        log.clear();
        transaction.commit();
        // Commit releases the save point, so the shared list is back to its size from before the
        // test.
        EXPECT_EQ((std::vector<std::string>{"commit A", "commit B"}), Only(log, "commit"));
        EXPECT_EQ(0, transaction.getSavePointCount());
        EXPECT_EQ(stackBefore, CTransactionSavePoint::resourceList.getUsed());

        // What is left at destruction is rolled back, newest first.
        log.clear();
        transaction.addResource(new CLoggedResource(&log, "G", 1));
        transaction.addResource(new CLoggedResource(&log, "H", 1));
    }
    EXPECT_EQ((std::vector<std::string>{"rollback H", "rollback G"}), Only(log, "rollback"));
}

TEST(TransactionTest, MergesSameTargetOnlyWithASavePoint) {
    int target = 0;
    struct Case {
        bool savePoint;
        int mergeResult;
        std::vector<std::string> commits;
        bool offered;
    };
    // The rows are: no save point, merge accepting, merge refusing. Without a save point no merge
    // is offered and both resources commit. With one, the new resource on the same target is
    // offered to old, and a result of 1 leaves only old to commit.
    const Case cases[] = {
        {false, 1, {"commit old", "commit new"}, false},
        {true, 1, {"commit old"}, true},
        {true, 0, {"commit old", "commit new"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        CTransaction transaction;
        if (c.savePoint) CTransactionSavePoint::alloc(&transaction);
        transaction.addResource(new CLoggedResource(&log, "old", 1, &target, c.mergeResult));
        transaction.addResource(new CLoggedResource(&log, "other", 1, nullptr, 1));
        transaction.addResource(new CLoggedResource(&log, "new", 1, &target));
        transaction.commit();
        std::vector<std::string> commits = Only(log, "commit");
        // Commits come in the order old, other, new, so position 1 belongs to other.
        commits.erase(commits.begin() + 1);  // "commit other"
        EXPECT_EQ(c.commits, commits);
        EXPECT_EQ(c.offered ? 1u : 0u, Only(log, "merge new into old").size());
        // other has a different target, so new is never offered to it.
        EXPECT_EQ(0u, Only(log, "merge new into other").size());
    }
}

TEST(TransactionTest, SavePointsAreReused) {
    CTransaction transaction;
    CTransactionSavePoint* first = CTransactionSavePoint::alloc(&transaction);
    transaction.rollback();
    EXPECT_EQ(0, transaction.getSavePointCount());
    // After a full rollback, the freed save point is handed out again.
    EXPECT_EQ(first, CTransactionSavePoint::alloc(&transaction));
    CTransactionSavePoint* second = CTransactionSavePoint::alloc(&transaction);
    EXPECT_NE(first, second);
    // Rolling back to first keeps first and releases second, which the next alloc returns.
    transaction.rollbackToSavePoint(first);
    EXPECT_EQ(1, transaction.getSavePointCount());
    EXPECT_EQ(second, CTransactionSavePoint::alloc(&transaction));
}

}  // namespace
