// Transactions: a CTransaction collects undoable changes, each a CResource, and either commits
// them in priority groups or rolls them back newest first, optionally only back to a save point.
// Resources of the same non-null target may merge at commit when a save point was taken.
//
// Nothing is locked. Save points come from one process-wide stack, so they are taken and freed
// on one thread, strictly nested.
#ifndef QOMET_UTILITY_TRANSACTION_H
#define QOMET_UTILITY_TRANSACTION_H

#include <vector>

// One undoable change held by a transaction.
class CResource {
public:
    // target identifies the object the resource changes; null never merges.
    explicit CResource(void* target = nullptr) : m_target(target) {}
    virtual ~CResource() = default;
    CResource(const CResource&) = delete;
    CResource& operator=(const CResource&) = delete;

    // Makes the change final.
    virtual void commit() = 0;
    // Undoes the change.
    virtual void rollback() = 0;
    // Releases the resource after commit or rollback; by default it deletes itself.
    virtual void free() { delete this; }
    // Offered a later resource of the same target: 1 when it absorbed it.
    virtual int merge(CResource* later) = 0;
    // Commit group: 0 first, then 1, then 2 (values outside are clamped); 1 by default.
    virtual int getPriority() { return 1; }
    // True for control entries (save points) rather than changes.
    virtual bool isControl() { return false; }

    void* getTarget() const { return m_target; }

protected:
    void* m_target;
};

class CTransactionSavePoint;

class CTransaction : public CResource {
public:
    CTransaction();
    // Rolls back whatever it still holds.
    ~CTransaction() override;

    // Appends a change (owned until it is committed or rolled back, then freed).
    void addResource(CResource* resource);

    // Frees the save points, merges (only while a save point is live), then commits group by
    // group, each in the order added, freeing each resource after its commit. Empties the list.
    void commit() override;
    // Rolls back and frees everything, newest first.
    void rollback() override;
    // A transaction absorbs nothing: 2.
    int merge(CResource* later) override;

    // Rolls back and frees every entry newer than point, newest first; point stays as the
    // newest entry. A point not in the list (or null) rolls back everything.
    virtual void rollbackToSavePoint(CTransactionSavePoint* point);
    // Appends a save point to the list.
    virtual void setSavePoint(CTransactionSavePoint* point);

    int getResourceCount() const { return static_cast<int>(m_resources.size()); }
    int getSavePointCount() const { return m_savePointCount; }

private:
    friend class CTransactionSavePoint;

    std::vector<CResource*> m_resources;  // oldest first
    int m_savePointCount;                 // live save points in the list
};

// A growable stack of reusable objects: the first m_used entries are in use.
template <typename T>
class CMemoryStack {
public:
    CMemoryStack() : m_used(0) {}
    ~CMemoryStack() {
        for (T* item : m_items) delete item;
    }
    CMemoryStack(const CMemoryStack&) = delete;
    CMemoryStack& operator=(const CMemoryStack&) = delete;

    // The next free object, made on demand.
    T* alloc() {
        if (m_used == static_cast<int>(m_items.size())) m_items.push_back(new T);
        return m_items[m_used++];
    }
    // Returns an object in use; the one taken last, when use is nested.
    void free(T* item) {
        for (int i = m_used - 1; i >= 0; i--) {
            if (m_items[i] != item) continue;
            // Keep the objects in use in front, should one be freed out of order.
            m_items[i] = m_items[m_used - 1];
            m_items[m_used - 1] = item;
            m_used--;
            return;
        }
    }
    int getUsed() const { return m_used; }
    int getSize() const { return static_cast<int>(m_items.size()); }

private:
    std::vector<T*> m_items;
    int m_used;
};

// A mark in a transaction's list to which it can be rolled back. Taken from and returned to the
// class-wide stack; never merges.
class CTransactionSavePoint : public CResource {
public:
    CTransactionSavePoint() : m_transaction(nullptr) {}

    // Takes a save point from the stack, binds it to the transaction, appends it there and
    // counts it among the transaction's save points.
    static CTransactionSavePoint* alloc(CTransaction* transaction);

    void commit() override {}
    void rollback() override {}
    // Uncounts it from its transaction and returns it to the stack.
    void free() override;
    int merge(CResource* later) override;
    bool isControl() override { return true; }

    static CMemoryStack<CTransactionSavePoint> resourceList;

private:
    CTransaction* m_transaction;
};

#endif
